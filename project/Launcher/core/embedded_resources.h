// Files built into the executable (fonts, the skin archive), found by name. Only the
// launcher's executable carries them; every other program finds none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

extern "C" {
struct EmbeddedResource {
  const char* name;
  const unsigned char* begin;
  const unsigned char* end;
};
}

namespace ktn {

// The bytes of the resource of that name (exact comparison); false when there is none.
bool FindEmbeddedResource(const std::string& name, std::string_view& bytes);

}  // namespace ktn
