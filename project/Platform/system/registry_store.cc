#include "Platform/system/registry_store.h"

#include <json/json.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "Platform/base/log.h"
#include "Platform/system/atomic_file.h"
#include "Platform/system/xdg_dirs.h"

namespace platform {

namespace {

// Read-modify-write of the file is serialised within the process.
std::mutex& StoreMutex() {
  static std::mutex mutex;
  return mutex;
}

enum class LoadResult { kLoaded, kMissing, kBroken };

// The store's root object: keys mapping to objects of text values. A missing file is an
// empty store; a file that does not parse, or whose root is not an object, is broken.
LoadResult LoadStore(const std::string& path, Json::Value& root) {
  std::string text;
  if (!ReadRegularFile(path, text)) return LoadResult::kMissing;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
    return LoadResult::kBroken;
  return LoadResult::kLoaded;
}

// A store that does not parse would fail every later change (the fonts at every start), so
// it is moved aside once, kept for inspection, and a fresh store begins. False when it
// cannot be moved.
bool SetBrokenStoreAside(const std::string& path) {
  const std::string aside = path + ".broken";
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    platform::LogError("launcher: the settings store %s does not parse and cannot be moved: %s",
                       path.c_str(), std::strerror(errno));
    return false;
  }
  platform::LogWarning("launcher: the settings store %s did not parse; kept as %s, starting anew",
                       path.c_str(), aside.c_str());
  return true;
}

// The store as it is, about to be changed: a broken one is set aside and the change starts
// from an empty store. False when there is no store to change.
bool LoadStoreForChange(const std::string& path, Json::Value& root) {
  switch (LoadStore(path, root)) {
    case LoadResult::kLoaded:
      return true;
    case LoadResult::kMissing:
      root = Json::Value(Json::objectValue);
      return true;
    case LoadResult::kBroken:
      root = Json::Value(Json::objectValue);
      return SetBrokenStoreAside(path);
  }
  return false;
}

bool SaveStore(const std::string& path, const Json::Value& root) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || !EnsureFolder(path.substr(0, slash))) return false;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  return WriteFileAtomically(path, Json::writeString(builder, root) + "\n");
}

}  // namespace

std::string RegistryStorePath() {
  std::string config = XdgConfigHome();
  if (config.empty()) return "";
  return config + "/ktn-launcher/registry.json";
}

bool ReadRegistryStoreValue(const std::string& key, const std::string& name, std::string& text) {
  try {
    std::string path = RegistryStorePath();
    if (path.empty()) return false;
    std::lock_guard<std::mutex> lock(StoreMutex());
    Json::Value root;
    if (LoadStore(path, root) != LoadResult::kLoaded) return false;
    const Json::Value* values = root.find(key.data(), key.data() + key.size());
    if (!values || !values->isObject()) return false;
    const Json::Value* value = values->find(name.data(), name.data() + name.size());
    if (!value || !value->isString()) return false;
    text = value->asString();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool WriteRegistryStoreValue(const std::string& key, const std::string& name,
                             const std::string& text) {
  try {
    std::string path = RegistryStorePath();
    if (path.empty()) return false;
    std::lock_guard<std::mutex> lock(StoreMutex());
    Json::Value root;
    if (!LoadStoreForChange(path, root)) return false;
    Json::Value& values = root[key];
    if (!values.isObject()) values = Json::Value(Json::objectValue);
    values[name] = text;
    return SaveStore(path, root);
  } catch (const std::exception&) {
    return false;
  }
}

bool DeleteRegistryStoreValue(const std::string& key, const std::string& name) {
  try {
    std::string path = RegistryStorePath();
    if (path.empty()) return false;
    std::lock_guard<std::mutex> lock(StoreMutex());
    Json::Value root;
    if (!LoadStoreForChange(path, root)) return false;
    Json::Value* values = root.find(key.data(), key.data() + key.size()) ? &root[key] : nullptr;
    if (!values || !values->isObject() || !values->isMember(name)) return true;
    values->removeMember(name);
    if (values->empty()) root.removeMember(key);
    return SaveStore(path, root);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace platform
