// The two JSON forms of a version map. The list form ({"version", "list": {path: {"md5",
// "size"}}}) is what the release tool writes; the flat form maps paths directly and keeps
// the version text in the "md5" of its member "version".
#pragma once

#include <json/json.h>

#include <optional>
#include <string>
#include <string_view>

#include "Launcher/core/version_map.h"
#include "Platform/base/result.h"

namespace ktn {

// The list form of a map and its version text; sizes are JSON integers.
Json::Value VersionMapToJson(const VersionMap& map, const std::string& version);

// Empties the map, then reads either form: the entries of "list" when it is present and not
// null, otherwise the members of the value itself. Every entry but "version" (whose "md5" is
// the flat form's version text) needs an "md5" of 32 lower-case hex digits and a "size"
// that is a whole number from 0 to the 64-bit maximum; a size of 0 goes only with the empty
// file's md5. Paths are read with "\" as "/" (NameFromList). A source or entry that is not
// an object, an entry without these, a path that is not a safe relative name, or two paths
// that name one file give a failure (kErrorInvalidData, the message naming the reason) with
// an empty map. A null value gives an empty map.
platform::Result VersionMapFromJson(const Json::Value& value, VersionMap& map);

// Reads a map text as the release tool writes it straight into the map, without building a
// JSON document: one object, either of a text "version" and an object "list" of the entries
// (the list form), or of the entries themselves with the entry "version" among them (the flat
// form). Entries come in strictly rising name order, each an object of at most an "md5" text
// and a whole-number "size"; texts are printable ASCII without escapes, blanks are JSON's,
// and nothing follows the object. Success: the map as the JSON reader with VersionMapFromJson
// would give it, and the version text (the flat form's: the "md5" of its entry "version");
// a failure: such a text that VersionMapFromJson refuses, with its failure, an empty map and
// the version untouched; nothing: any other text, the map and version untouched (the JSON
// reader decides). With map null only the form is read, for the version, and a text of the
// form is never a failure.
std::optional<platform::Result> ReadPlainVersionMap(std::string_view text, VersionMap* map,
                                                    std::string& version);

}  // namespace ktn
