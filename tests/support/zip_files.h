// Small zip archives for tests (skins, resource archives), made with libzip from
// name -> content. Only programs that link libzip include this.
#pragma once

#include <zip.h>

#include <cstdio>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace testing_support {

// Writes the archive to path; false when libzip refused any step.
inline bool WriteZip(const std::string& path, const std::map<std::string, std::string>& files) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return false;
  for (const auto& [name, content] : files) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!source ||
        zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      if (source) zip_source_free(source);
      zip_discard(archive);
      return false;
    }
  }
  return zip_close(archive) == 0;
}

inline std::string ZipBytes(const std::map<std::string, std::string>& files) {
  TempDir dir;
  const std::string path = dir.Sub("skin.zip");
  if (!WriteZip(path, files)) return {};
  return ReadFile(path);
}

}  // namespace testing_support
