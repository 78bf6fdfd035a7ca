// Pictures that tests keep for a person to look at (the test artefacts), under one switch:
// KTN_TEST_ARTIFACTS names their folder; unset, they go to "tests/artifacts" in the build
// folder; "0" keeps none. A test checks what it must of a picture whether or not it is kept.
// Only programs that link the UI kit include this.
#pragma once

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testing_support {

// Where the picture of that name goes; "" when pictures are not kept.
inline std::string ArtifactPath(const std::string& name) {
  const char* chosen = getenv("KTN_TEST_ARTIFACTS");
  if (chosen && std::string(chosen) == "0") return "";
  const std::string folder =
      chosen && *chosen ? std::string(chosen) : std::string(KTN_BIN_DIR) + "/../tests/artifacts";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return folder + "/" + name;
}

// Each keeps the picture when pictures are kept; false only when that failed.
inline bool SaveArtifact(cairo_surface_t* picture, const std::string& name) {
  const std::string path = ArtifactPath(name);
  return path.empty() || cairo_surface_write_to_png(picture, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

inline bool SaveArtifact(GdkPixbuf* picture, const std::string& name) {
  const std::string path = ArtifactPath(name);
  return path.empty() || gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr);
}

}  // namespace testing_support
