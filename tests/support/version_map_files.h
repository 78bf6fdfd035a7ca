// Version maps as a release publishes them, made from file names and contents.
#pragma once

#include <json/json.h>

#include <string>
#include <utility>
#include <vector>

#include "Launcher/core/json_helpers.h"
#include "support/test_bytes.h"

namespace testing_support {

// Name -> content, in the map's order.
using MapFiles = std::vector<std::pair<std::string, std::string>>;

// The entry of a file in a map or a patch list: its MD5 and its size.
inline Json::Value MapEntry(const std::string& content) {
  Json::Value entry;
  entry["md5"] = Md5Of(content);
  entry["size"] = static_cast<Json::Int64>(content.size());
  return entry;
}

// A game map in the flat form: the version in "version"."md5", each file's entry beside it.
inline std::string GameMap(const std::string& version, const MapFiles& files) {
  Json::Value map(Json::objectValue);
  map["version"]["md5"] = version;
  for (const auto& [name, content] : files) map[name] = MapEntry(content);
  return ktn::JsonToNetworkText(map);
}

// A launcher map: the version in "version", the files' entries under "list".
inline std::string LauncherMap(const std::string& version, const MapFiles& files) {
  Json::Value map(Json::objectValue);
  map["version"] = version;
  for (const auto& [name, content] : files) map["list"][name] = MapEntry(content);
  return ktn::JsonToNetworkText(map);
}

// The gate's "get/urls" reply of a release served from one content host, patches in use.
inline std::string GateUrlsReply(const std::string& cdnUrl) {
  Json::Value others;
  others["PatchOption"] = 2;
  others["DlcAddr"].append(cdnUrl);
  Json::Value reply;
  reply["Others"] = ktn::JsonToNetworkText(others);
  reply["DlcAddr"].append(cdnUrl);
  return ktn::JsonToNetworkText(reply);
}

}  // namespace testing_support
