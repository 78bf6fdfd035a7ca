#include "Platform/system/registry_store.h"

#include <json/json.h>

#include <exception>
#include <memory>
#include <mutex>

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
    Json::Value root(Json::objectValue);
    if (LoadStore(path, root) == LoadResult::kBroken) return false;
    if (!root.isObject()) root = Json::Value(Json::objectValue);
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
    switch (LoadStore(path, root)) {
      case LoadResult::kMissing:
        return true;
      case LoadResult::kBroken:
        return false;
      case LoadResult::kLoaded:
        break;
    }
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
