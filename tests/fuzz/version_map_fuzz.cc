// Version maps as they arrive from a server or a file, in both forms. A map that parses holds
// only safe names and checkable entries; written back the way the launcher writes maps and
// parsed again, it is the same map with the same version. The plain reader, which reads the
// release tool's texts without a JSON document, decides as the JSON reader does.
#include <optional>
#include <string>

#include "Launcher/core/json_helpers.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/core/version_map_json.h"
#include "Launcher/engine/states/version_maps.h"
#include "fuzz/fuzz_support.h"

namespace {

bool SameMap(const ktn::VersionMap& a, const ktn::VersionMap& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.md5 != j->second.md5 || i->second.size != j->second.size)
      return false;
  }
  return true;
}

void CheckEntries(const ktn::VersionMap& map) {
  for (const auto& [name, entry] : map) {
    FUZZ_CHECK(ktn::IsSafeRelativeName(name));
    if (name == "version") continue;
    FUZZ_CHECK(ktn::IsMd5Text(entry.md5));
    FUZZ_CHECK(entry.size > 0 ||
               (entry.size == 0 && entry.md5 == "d41d8cd98f00b204e9800998ecf8427e"));
  }
}

// The JSON reader's verdict on a text the plain reader took: the same map and version when it
// read it, a refusal when it found it invalid.
void CheckPlainReaderAgrees(const std::string& text) {
  ktn::VersionMap plain;
  std::string plainVersion;
  const std::optional<platform::Result> read = ktn::ReadPlainVersionMap(text, &plain, plainVersion);
  if (!read) return;
  Json::Value root;
  ktn::VersionMap json;
  const bool parsed = ktn::ParseJson(text, root).Ok() && ktn::VersionMapFromJson(root, json).Ok();
  if (!read->Ok()) {
    FUZZ_CHECK(!parsed);
    FUZZ_CHECK(plain.empty());
    return;
  }
  FUZZ_CHECK(parsed);
  FUZZ_CHECK(SameMap(plain, json));
  std::string jsonVersion;
  const Json::Value& member = root["version"];
  if (member.isString()) {
    jsonVersion = member.asString();
  } else if (member.isObject()) {
    ktn::JsonScalarToText(member["md5"], jsonVersion);
  }
  FUZZ_CHECK(plainVersion == jsonVersion);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckPlainReaderAgrees(text);

  ktn::VersionMap map;
  if (ktn::ParseVersionMap(text, map).Ok()) {
    CheckEntries(map);
    const std::string written =
        ktn::JsonToFileText(ktn::VersionMapToJson(map, ktn::GetVersionMapVersion(map)));
    ktn::VersionMap again;
    FUZZ_CHECK(ktn::ParseVersionMap(written, again).Ok());
    FUZZ_CHECK(SameMap(map, again));
  } else {
    FUZZ_CHECK(map.empty());
  }

  ktn::VersionMap remote;
  std::string version;
  if (ktn::ParseRemoteVersionMap(text, remote, version).Ok()) {
    FUZZ_CHECK(!version.empty());
    FUZZ_CHECK(SameMap(map, remote));
    const std::string written = ktn::JsonToFileText(ktn::VersionMapToJson(remote, version));
    ktn::VersionMap again;
    std::string versionAgain;
    FUZZ_CHECK(ktn::ParseRemoteVersionMap(written, again, versionAgain).Ok());
    FUZZ_CHECK(SameMap(remote, again));
    FUZZ_CHECK(version == versionAgain);
  } else {
    FUZZ_CHECK(remote.empty());
  }
  return 0;
}
