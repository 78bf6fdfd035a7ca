// The loaders and savers of the files in the save folder.
#include <json/json.h>

#include <exception>

#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/paths.h"

namespace ktn {

namespace {

// The loader and the saver of a file share its constant, so both reach the same path in the save
// folder. The last two files are only read here.
const char kEnvConfigFile[] = "EnvConfig.json";
const char kInstallLogFile[] = "Log.json";
const char kServerSettingsFile[] = "setting.json";
const char kExtraConfigFile[] = "extra_config.txt";

// Reads and parses a JSON file of the save folder; false for a missing or broken file.
bool ReadJsonFile(const char* name, Json::Value& root) {
  // The parser's error text is dropped here, so callers learn only that the load failed.
  std::string text, errors;
  if (!ReadWholeFile(JoinPath(GetSaveFolder(), name), text)) return false;
  return ParseJson(text, root, errors);
}

// The strict loaders take a key only when its value has the expected JSON type.
const Json::Value* Member(const Json::Value& root, const char* key) {
  // The library's find accepts only an object or null and raises an error otherwise, so a root
  // that is an array or a plain value is treated as having no keys.
  if (!root.isObject()) return nullptr;
  return root.find(key, key + std::char_traits<char>::length(key));
}

// isInt looks at the value, not at how it is written: 2.0 is taken, while 2.5, "2" and 3000000000
// leave the field as it was.
void TakeInt32(const Json::Value& root, const char* key, int32_t& field) {
  const Json::Value* v = Member(root, key);
  if (v && v->isInt()) field = v->asInt();
}

// A negative number, a fraction or a quoted number leaves the field as it was.
void TakeUInt64(const Json::Value& root, const char* key, uint64_t& field) {
  const Json::Value* v = Member(root, key);
  if (v && v->isUInt64()) field = v->asUInt64();
}

// Only true and false count here; 1 or "true" is ignored, where ConvertFlag would accept the 1.
void TakeFlag(const Json::Value& root, const char* key, bool& field) {
  const Json::Value* v = Member(root, key);
  if (v && v->isBool()) field = v->asBool();
}

void TakeText(const Json::Value& root, const char* key, std::string& field) {
  const Json::Value* v = Member(root, key);
  if (v && v->isString()) field = v->asString();
}

// setting.json takes whatever the JSON library can convert to the field's type.
const Json::Value* Present(const Json::Value& root, const char* key) {
  // A key set to null counts as missing, so the field keeps its default instead of being converted
  // to an empty value.
  const Json::Value* v = Member(root, key);
  return v && !v->isNull() ? v : nullptr;
}

void ConvertText(const Json::Value& root, const char* key, std::string& field) {
  const Json::Value* v = Present(root, key);
  // The conversion goes to a local text first, so a failed one cannot disturb the field.
  std::string text;
  if (v && JsonScalarToText(*v, text)) field = text;
}

// A single value is read as a list of one, and array elements that cannot be converted are
// skipped. Once the key is present and not null, the old list is replaced as a whole, even by an
// empty one; the values are never appended to the defaults.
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
  field = std::move(list);
}

// A number becomes true unless it is zero, so 2 gives true. Strings are kept out because asBool
// raises an error for them.
void ConvertFlag(const Json::Value& root, const char* key, bool& field) {
  const Json::Value* v = Present(root, key);
  if (v && (v->isBool() || v->isNumeric())) field = v->asBool();
}

// true becomes 1 and 2.9 becomes 2. The range check matters: asInt raises an error for a value
// such as 3000000000, and that would end LoadServerSettings before its later keys are read.
void ConvertInt32(const Json::Value& root, const char* key, int32_t& field) {
  const Json::Value* v = Present(root, key);
  if (v && (v->isBool() || v->isNumeric()) && v->isConvertibleTo(Json::intValue))
    field = v->asInt();
}

}  // namespace

// True means that the file was read and parsed, not that every key was found. A key that is
// missing or of the wrong type leaves its setting at the current value.
bool LauncherContext::LoadEnvConfig() {
  try {
    Json::Value root;
    if (!ReadJsonFile(kEnvConfigFile, root)) return false;
    // The file is already parsed at this point, so a missing or broken one never touches the
    // settings.
    UpdateEnvSettings([&](EnvSettings& s) {
      TakeInt32(root, "languageType", s.languageType);
      TakeText(root, "gamePath", s.gamePath);
      TakeFlag(root, "closeToHide", s.closeToHide);
      TakeFlag(root, "downloadLimit", s.downloadLimit);
      TakeInt32(root, "downloadSpeed", s.downloadSpeed);
      TakeFlag(root, "predlcLimit", s.predlcLimit);
      TakeInt32(root, "predlcSpeed", s.predlcSpeed);
      TakeFlag(root, "automaticStart", s.automaticStart);
      TakeFlag(root, "autoUpdate", s.autoUpdate);
    });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The keys and JSON types must match those in LoadEnvConfig, since its strict loaders silently
// skip anything else. The root is built from nothing, so a key of the old file that is not listed
// here is not carried over.
void LauncherContext::SaveEnvConfig() {
  EnvSettings s = GetEnvSettings();
  Json::Value root(Json::objectValue);
  root["languageType"] = s.languageType;
  root["gamePath"] = s.gamePath;
  root["closeToHide"] = s.closeToHide;
  root["downloadLimit"] = s.downloadLimit;
  root["downloadSpeed"] = s.downloadSpeed;
  root["predlcLimit"] = s.predlcLimit;
  root["predlcSpeed"] = s.predlcSpeed;
  root["automaticStart"] = s.automaticStart;
  root["autoUpdate"] = s.autoUpdate;
  WriteJsonFile(JoinPath(GetSaveFolder(), kEnvConfigFile), root);
}

// Follows the same rules as LoadEnvConfig: false leaves the log untouched, and true may still mean
// that some keys were skipped.
bool LauncherContext::LoadInstallLog() {
  try {
    Json::Value root;
    if (!ReadJsonFile(kInstallLogFile, root)) return false;
    UpdateInstallLog([&](InstallLog& log) {
      TakeFlag(root, "firstInstall", log.firstInstall);
      TakeUInt64(root, "downloadSize", log.downloadSize);
      TakeUInt64(root, "downloadSpeed", log.downloadSpeed);
      TakeUInt64(root, "downloadTime", log.downloadTime);
      TakeText(root, "downloadVersion", log.downloadVersion);
    });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void LauncherContext::SaveInstallLog() {
  InstallLog log = GetInstallLog();
  Json::Value root(Json::objectValue);
  root["firstInstall"] = log.firstInstall;
  // The cast names the library's own 64-bit type, so the choice of overload does not depend on
  // which built-in type uint64_t stands for.
  root["downloadSize"] = Json::UInt64(log.downloadSize);
  root["downloadSpeed"] = Json::UInt64(log.downloadSpeed);
  root["downloadTime"] = Json::UInt64(log.downloadTime);
  root["downloadVersion"] = log.downloadVersion;
  WriteJsonFile(JoinPath(GetSaveFolder(), kInstallLogFile), root);
}

// Reports nothing to the caller: after a missing or broken file serverSettings simply stays as it
// was. The values are written straight into it, key by key in this order.
void LauncherContext::LoadServerSettings() {
  try {
    Json::Value root;
    if (!ReadJsonFile(kServerSettingsFile, root)) return;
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

// The content is parsed as JSON in spite of the .txt name. The result is true even when the key is
// absent and installPackageType is unchanged.
bool LauncherContext::LoadExtraConfig() {
  try {
    Json::Value root;
    if (!ReadJsonFile(kExtraConfigFile, root)) return false;
    TakeText(root, "install_package_type", installPackageType);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The old value is cleared first, so gid is empty when neither place has a readable file.
void LauncherContext::LoadGid() {
  gid.clear();
  std::string content;
  // An unset game folder would join onto the root folder.
  const std::string gamePath = GetEnvSettings().gamePath;
  // The save folder comes first, and the game's own save folder is tried only when that read
  // fails. The content is taken as it stands, without trimming line ends.
  if (ReadWholeFile(JoinPath(GetSaveFolder(), kGidFileName), content) ||
      (!gamePath.empty() &&
       ReadWholeFile(JoinPath(JoinPath(gamePath, "save"), kGidFileName), content)))
    gid = std::move(content);
}

}  // namespace ktn
