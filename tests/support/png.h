// PNG files for tests that need a picture: made with Cairo, so only programs that link the
// UI kit include this.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

namespace testing_support {

// The bytes of a PNG of width x height pixels in one colour (0xRRGGBB) at the opacity.
inline std::string SolidPng(int width, int height, uint32_t rgb, double alpha = 1.0) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                        (rgb & 0xFF) / 255.0, alpha);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

}  // namespace testing_support
