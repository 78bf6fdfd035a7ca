// JSON files that tests read back: settings, records, replies kept on disk.
#pragma once

#include <json/json.h>

#include <string>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"

namespace testing_support {

// The file's JSON value; null when the file is missing or is not JSON.
inline Json::Value ReadJsonFile(const std::string& path) {
  std::string text;
  Json::Value root;
  if (!ktn::ReadWholeFile(path, text) || !ktn::ParseJson(text, root).Ok()) return Json::Value();
  return root;
}

}  // namespace testing_support
