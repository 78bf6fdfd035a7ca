#include "Launcher/core/embedded_resources.h"

#include <cstring>

// Defined by the table that the build generates for the executable; weak, so a program
// without that table links and has no resources.
extern "C" {
extern const EmbeddedResource ktn_embedded_resources[] __attribute__((weak));
extern const size_t ktn_embedded_resource_count __attribute__((weak));
}

namespace ktn {

bool FindEmbeddedResource(const std::string& name, std::string_view& bytes) {
  if (&ktn_embedded_resource_count == nullptr || ktn_embedded_resources == nullptr) return false;
  for (size_t i = 0; i < ktn_embedded_resource_count; ++i) {
    const EmbeddedResource& resource = ktn_embedded_resources[i];
    if (std::strcmp(resource.name, name.c_str()) != 0) continue;
    bytes = std::string_view(reinterpret_cast<const char*>(resource.begin),
                             static_cast<size_t>(resource.end - resource.begin));
    return true;
  }
  return false;
}

}  // namespace ktn
