#include "Launcher/core/version_map_json.h"

#include <iterator>

#include "Launcher/core/json_helpers.h"
#include "Launcher/core/name_checks.h"

namespace ktn {

namespace {

constexpr char kVersionEntryName[] = "version";
constexpr char kEmptyFileMd5[] = "d41d8cd98f00b204e9800998ecf8427e";

// Names from a hostile map may hold control characters; keep them out of error texts.
std::string Printable(const std::string& name) {
  std::string text = name;
  for (char& c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return text;
}

bool Fail(VersionMap& map, std::string* error, const std::string& reason) {
  map.clear();
  if (error) *error = reason;
  return false;
}

}  // namespace

Json::Value VersionMapToJson(const VersionMap& map, const std::string& version) {
  Json::Value root(Json::objectValue);
  root["version"] = version;
  Json::Value& list = root["list"] = Json::Value(Json::objectValue);
  for (const auto& [name, entry] : map) {
    Json::Value& member = list[name];
    member["md5"] = entry.md5;
    member["size"] = static_cast<Json::Int64>(entry.size);
  }
  return root;
}

bool VersionMapFromJson(const Json::Value& value, VersionMap& map, std::string* error) {
  map.clear();
  if (value.isNull()) return true;
  if (!value.isObject()) return Fail(map, error, "version map is not a JSON object");
  const Json::Value* source = &value;
  if (value.isMember("list") && !value["list"].isNull()) {
    source = &value["list"];
    if (!source->isObject()) return Fail(map, error, "version map \"list\" is not an object");
  }
  for (auto it = source->begin(); it != source->end(); ++it) {
    const std::string name = NameFromList(it.name());
    const Json::Value& item = *it;
    // "a\\b" and "a/b" name one file: which entry counts would be left to chance. The
    // members come in name order, so a name after the last one is new without a search.
    const bool last = map.empty() || std::prev(map.end())->first < name;
    if (!last && map.count(name)) {
      return Fail(map, error, "version map names \"" + Printable(name) + "\" twice");
    }
    if (!item.isObject() && !item.isNull()) {
      return Fail(map, error, "version map entry \"" + Printable(name) + "\" is not an object");
    }
    FileEntry entry;
    bool sized = false;
    if (item.isObject()) {
      const Json::Value& md5 = item["md5"];
      if (!JsonScalarToText(md5, entry.md5)) {
        return Fail(map, error, "version map entry \"" + Printable(name) + "\" has a bad md5");
      }
      const Json::Value& size = item["size"];
      if (!size.isNull()) {
        if (!size.isInt64() || size.asInt64() < 0) {
          return Fail(map, error, "version map entry \"" + Printable(name) + "\" has a bad size");
        }
        entry.size = size.asInt64();
        sized = true;
      }
    }
    // Every file is checked against its digest and fetched by its size; an entry without
    // them would install whatever arrives, or an empty file without asking at all.
    if (name != kVersionEntryName) {
      if (!IsMd5Text(entry.md5) || !sized) {
        return Fail(map, error,
                    "version map entry \"" + Printable(name) + "\" lacks its md5 or size");
      }
      if (entry.size == 0 && entry.md5 != kEmptyFileMd5) {
        return Fail(map, error,
                    "version map entry \"" + Printable(name) + "\" is empty but has another md5");
      }
    }
    map.emplace_hint(last ? map.end() : map.lower_bound(name), name, std::move(entry));
  }
  std::string badName;
  if (!CheckVersionMapNames(map, badName)) {
    return Fail(map, error, "unsafe file name in version map: \"" + Printable(badName) + "\"");
  }
  return true;
}

}  // namespace ktn
