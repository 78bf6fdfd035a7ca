// The two JSON forms of a version map. The list form ({"version", "list": {path: {"md5",
// "size"}}}) is what the release tool writes; the flat form maps paths directly and keeps
// the version text in the "md5" of its member "version".
#pragma once

#include <json/json.h>

#include <string>

#include "Launcher/core/version_map.h"

// The list form of a map and its version text; sizes are JSON integers.
Json::Value VersionMapToJson(const VersionMap& map, const std::string& version);

// Empties the map, then reads either form: the entries of "list" when it is present and not
// null, otherwise the members of the value itself. An absent "md5" gives an empty text, an
// absent "size" 0. A source or entry that is not an object, an "md5" that is an array or
// object, a "size" that is not a whole number from 0 to the 64-bit maximum, or a path that
// is not a safe relative name gives false with an empty map and, when error is given, the
// reason.
bool VersionMapFromJson(const Json::Value& value, VersionMap& map, std::string* error = nullptr);
