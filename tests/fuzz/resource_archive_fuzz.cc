// The skin archive opened from memory, as a "resources.zip" beside the launcher or the
// embedded one would be. Every entry the archive lists is found by its name in any case, and
// reads whole within the size cap or fails with a reason; names it does not hold are not
// found.
//
// Input: the entry size cap (2 bytes), then the archive.
#include <zip.h>

#include <cctype>
#include <string>
#include <vector>

#include "Platform/ui/resource_archive.h"
#include "fuzz/fuzz_support.h"

namespace {

// The names the archive lists, read with libzip itself.
std::vector<std::string> ListedNames(const std::string& bytes) {
  std::vector<std::string> names;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      if (const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0))
        names.emplace_back(name);
    }
    zip_discard(archive);
  } else if (source) {
    zip_source_free(source);
  }
  zip_error_fini(&error);
  return names;
}

// A name the archive's lookup takes as it stands: its own normalisation would change any
// other one.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.rfind("./", 0) == 0) return false;
  return name.find('\\') == std::string::npos && name.find("//") == std::string::npos;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput input(data, size);
  const uint64_t cap = input.Number(2);
  const std::string bytes = input.Rest();

  ui::ResourceArchive archive;
  archive.SetEntryCap(cap);
  const int opened = archive.OpenMemory(bytes.data(), bytes.size());
  FUZZ_CHECK(opened == ui::kArchiveOk || opened == ui::kArchiveOpenFailed);
  FUZZ_CHECK(archive.IsOpen() == (opened == ui::kArchiveOk));
  std::string out;
  if (!archive.IsOpen()) {
    FUZZ_CHECK(archive.Read("global.xml", &out) == ui::kArchiveNotOpen && out.empty());
    return 0;
  }
  constexpr char kAbsent[] = "no/such/entry.xml";
  bool absentListed = false;
  for (const std::string& name : ListedNames(bytes)) {
    if (Upper(name) == Upper(kAbsent)) absentListed = true;
    if (!IsPlainName(name)) continue;
    FUZZ_CHECK(archive.Exists(name));
    FUZZ_CHECK(archive.Exists(Upper(name)));
    const int read = archive.Read(name, &out);
    FUZZ_CHECK(read == ui::kArchiveOk || read == ui::kArchiveTooLarge ||
               read == ui::kArchiveReadFailed);
    if (read == ui::kArchiveOk) {
      FUZZ_CHECK(out.size() <= cap);
    } else {
      FUZZ_CHECK(out.empty());
    }
  }
  if (!absentListed) {
    FUZZ_CHECK(!archive.Exists(kAbsent));
    FUZZ_CHECK(archive.Read(kAbsent, &out) == ui::kArchiveNoEntry);
  }
  return 0;
}
