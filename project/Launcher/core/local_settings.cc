/*
 * Moves the launcher's records between memory and the JSON files of the save folder, and picks up
 * the gid text. A loader parses the whole file first and then overwrites fields key by key, so an
 * absent or unsuitable key leaves the field as it was. The user settings and the install log
 * demand exact JSON types and are changed inside the guarded Update, while the server switches
 * accept convertible values and go straight into an unguarded member. The JSON loaders catch
 * standard exceptions themselves, so their callers see at most a false.
 */
#include "Launcher/core/local_settings.h"

#include <json/json.h>

#include <exception>

#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/paths.h"

namespace ktn {

namespace {

const char kEnvConfigFile[] = "EnvConfig.json";
const char kInstallLogFile[] = "Log.json";
const char kServerSettingsFile[] = "setting.json";
const char kExtraConfigFile[] = "extra_config.txt";

// Reads and parses a JSON file of the save folder; false for a missing or broken file.
bool ReadJsonFile(const char* name, Json::Value& root) {
  std::string text;
  if (!ReadWholeFile(JoinPath(GetSaveFolder(), name), text)) return false;
  return ParseJson(text, root).Ok();
}

// The strict loaders take a key only when its value has the expected JSON type.
const Json::Value* Member(const Json::Value& root, const char* key) {
  // JsonCpp's find raises an error on an array or a scalar. A file whose root is [1] therefore
  // reads here as one that lacks every key.
  if (!root.isObject()) return nullptr;
  return root.find(key, key + std::char_traits<char>::length(key));
}

void TakeInt32(const Json::Value& root, const char* key, int32_t& field) {
  const Json::Value* v = Member(root, key);
  // isInt checks the range too: 3000000000 does not fit, so the field keeps its value and asInt
  // has no chance to throw.
  if (v && v->isInt()) field = v->asInt();
}

void TakeUInt64(const Json::Value& root, const char* key, uint64_t& field) {
  const Json::Value* v = Member(root, key);
  // A negative number such as -1 fails isUInt64 and leaves the field alone instead of wrapping to
  // a huge value.
  if (v && v->isUInt64()) field = v->asUInt64();
}

void TakeFlag(const Json::Value& root, const char* key, bool& field) {
  const Json::Value* v = Member(root, key);
  // The number 1 is not a bool here, although ConvertFlag below would take it.
  if (v && v->isBool()) field = v->asBool();
}

void TakeText(const Json::Value& root, const char* key, std::string& field) {
  const Json::Value* v = Member(root, key);
  if (v && v->isString()) field = v->asString();
}

// setting.json takes whatever the JSON library can convert to the field's type.
const Json::Value* Present(const Json::Value& root, const char* key) {
  const Json::Value* v = Member(root, key);
  // An explicit null counts as an absent key, so it cannot reset a default.
  return v && !v->isNull() ? v : nullptr;
}

void ConvertText(const Json::Value& root, const char* key, std::string& field) {
  const Json::Value* v = Present(root, key);
  std::string text;
  if (v && JsonScalarToText(*v, text)) field = text;
}

// A single scalar is accepted as a list of one: "a" gives the same result as ["a"]. Array elements
// that have no text form are dropped and the others keep their order.
void ConvertList(const Json::Value& root, const char* key, std::vector<std::string>& field) {
  const Json::Value* v = Present(root, key);
  if (!v) return;
  std::vector<std::string> list;
  std::string text;
  if (v->isArray()) {
    for (const Json::Value& element : *v)
      if (JsonScalarToText(element, text)) list.push_back(text);
  } else if (JsonScalarToText(*v, text)) {
    list.push_back(text);
  }
  // The new list replaces the old one, nothing is appended. An empty array, or a value without a
  // text form, therefore leaves an empty list, whereas ConvertText would keep the earlier value.
  field = std::move(list);
}

void ConvertFlag(const Json::Value& root, const char* key, bool& field) {
  const Json::Value* v = Present(root, key);
  // Any non-zero number becomes true. Strings are kept out because asBool throws on them, which
  // would end the whole load at this key.
  if (v && (v->isBool() || v->isNumeric())) field = v->asBool();
}

void ConvertInt32(const Json::Value& root, const char* key, int32_t& field) {
  const Json::Value* v = Present(root, key);
  // isConvertibleTo guards the range before asInt: 2.7 is cut to 2, true becomes 1, and 3000000000
  // is passed over without an exception.
  if (v && (v->isBool() || v->isNumeric()) && v->isConvertibleTo(Json::intValue))
    field = v->asInt();
}

// Each record's keys, listed once: the loader and the saver both walk this list.
template <typename Visit>
void VisitEnvSettings(EnvSettings& s, Visit&& visit) {
  // The key texts are the file format: renaming one makes the value in existing files unreadable.
  // The record comes by non-const reference because the loader writes through it; the saver passes
  // its own copy.
  visit("languageType", s.languageType);
  visit("gamePath", s.gamePath);
  visit("closeToHide", s.closeToHide);
  visit("downloadLimit", s.downloadLimit);
  visit("downloadSpeed", s.downloadSpeed);
  visit("predlcLimit", s.predlcLimit);
  visit("predlcSpeed", s.predlcSpeed);
  visit("automaticStart", s.automaticStart);
  visit("autoUpdate", s.autoUpdate);
}

template <typename Visit>
void VisitInstallLog(InstallLog& log, Visit&& visit) {
  visit("firstInstall", log.firstInstall);
  visit("downloadSize", log.downloadSize);
  visit("downloadSpeed", log.downloadSpeed);
  visit("downloadTime", log.downloadTime);
  visit("downloadVersion", log.downloadVersion);
}

// The field's type picks the overload and with it the JSON type demanded. The non-const references
// allow no conversion, so a record field of another type fails to compile until an overload is
// added.
struct TakeField {
  const Json::Value& root;
  void operator()(const char* key, int32_t& field) const { TakeInt32(root, key, field); }
  void operator()(const char* key, uint64_t& field) const { TakeUInt64(root, key, field); }
  void operator()(const char* key, bool& field) const { TakeFlag(root, key, field); }
  void operator()(const char* key, std::string& field) const { TakeText(root, key, field); }
};

// Counterpart of TakeField: each value is stored as the JSON type that its strict loader accepts
// again.
struct PutField {
  Json::Value& root;
  void operator()(const char* key, int32_t field) const { root[key] = field; }
  void operator()(const char* key, uint64_t field) const { root[key] = Json::UInt64(field); }
  void operator()(const char* key, bool field) const { root[key] = field; }
  void operator()(const char* key, const std::string& field) const { root[key] = field; }
};

}  // namespace

// True means the file was read and parsed, not that a key was taken: {"languageType":"3"} returns
// true and leaves languageType unchanged.
bool LocalSettings::LoadEnvConfig() {
  try {
    Json::Value root;
    if (!ReadJsonFile(kEnvConfigFile, root)) return false;
    // Reading and parsing are finished before Update is entered, so no file access happens inside
    // it.
    UpdateEnvSettings([&](EnvSettings& s) { VisitEnvSettings(s, TakeField{root}); });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void LocalSettings::SaveEnvConfig() {
  // Works on a snapshot, so the file is written from one consistent copy while other threads may
  // go on changing the settings.
  EnvSettings s = GetEnvSettings();
  // Starts from an empty object, so keys that the visit list does not name are not carried over
  // from the file on disk.
  Json::Value root(Json::objectValue);
  VisitEnvSettings(s, PutField{root});
  WriteJsonFile(JoinPath(GetSaveFolder(), kEnvConfigFile), root);
}

bool LocalSettings::LoadInstallLog() {
  try {
    Json::Value root;
    if (!ReadJsonFile(kInstallLogFile, root)) return false;
    UpdateInstallLog([&](InstallLog& log) { VisitInstallLog(log, TakeField{root}); });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void LocalSettings::SaveInstallLog() {
  InstallLog log = GetInstallLog();
  Json::Value root(Json::objectValue);
  VisitInstallLog(log, PutField{root});
  WriteJsonFile(JoinPath(GetSaveFolder(), kInstallLogFile), root);
}

void LocalSettings::LoadServerSettings() {
  try {
    Json::Value root;
    if (!ReadJsonFile(kServerSettingsFile, root)) return;
    // This record has no guard, so the load must stay in Init, before other threads read it.
    ServerSettings& s = serverSettings;
    ConvertText(root, "GateKey", s.GateKey);
    ConvertList(root, "GateURLs", s.GateURLs);
    ConvertFlag(root, "QaGate", s.QaGate);
    ConvertFlag(root, "DisableAutoEnterGame", s.DisableAutoEnterGame);
    ConvertList(root, "DlcURLs", s.DlcURLs);
    ConvertText(root, "ActivityURL", s.ActivityURL);
    ConvertInt32(root, "RefreshInterval", s.RefreshInterval);
    ConvertInt32(root, "UpdateInterval", s.UpdateInterval);
    ConvertText(root, "TrackURL", s.TrackURL);
  } catch (const std::exception&) {
    // What was converted before the fault stays; the rest keeps its defaults.
  }
}

bool LocalSettings::LoadExtraConfig() {
  try {
    Json::Value root;
    if (!ReadJsonFile(kExtraConfigFile, root)) return false;
    // Despite its .txt name the file is parsed as JSON. Without this key the function still
    // returns true and installPackageType keeps its value.
    TakeText(root, "install_package_type", installPackageType);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void LocalSettings::LoadGid() {
  // Cleared first, so that a reload which finds no file ends with an empty gid and not the
  // previous one.
  gid.clear();
  std::string content;
  // An unset game folder would join onto the root folder.
  const std::string gamePath = GetEnvSettings().gamePath;
  // The launcher's save folder wins; the game's own "save" folder is read when the first read
  // fails. The content is stored untrimmed.
  if (ReadWholeFile(JoinPath(GetSaveFolder(), kGidFileName), content) ||
      (!gamePath.empty() &&
       ReadWholeFile(JoinPath(JoinPath(gamePath, "save"), kGidFileName), content)))
    gid = std::move(content);
}

}  // namespace ktn
