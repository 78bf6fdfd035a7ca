#include "Platform/ui/resource_archive.h"

#include <zip.h>

namespace ui {
namespace {

// Brings a name to one spelling: ".\themes//main\skin.xml" becomes "themes/main/skin.xml".
std::string NormalizeEntry(const std::string& entry) {
  std::string out = entry;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (out.rfind("./", 0) == 0) out.erase(0, 2);
  while (!out.empty() && out[0] == '/') out.erase(0, 1);
  std::string collapsed;
  for (char c : out) {
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
    collapsed.push_back(c);
  }
  return collapsed;
}

}  // namespace

ResourceArchive::~ResourceArchive() {
  Close();
}

int ResourceArchive::OpenFile(const std::string& path) {
  Close();
  int error = 0;
  zip_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
  return zip_ ? kArchiveOk : kArchiveOpenFailed;
}

int ResourceArchive::OpenMemory(const void* data, size_t size) {
  Close();
  memory_.assign(static_cast<const char*>(data), size);
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the bytes owned by memory_, which must stay unchanged until the zip is closed.
  zip_source_t* source = zip_source_buffer_create(memory_.data(), memory_.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    memory_.clear();
    return kArchiveOpenFailed;
  }
  zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!zip_) {
    // A failed open leaves the source with the caller; a successful one hands it to the zip.
    zip_source_free(source);
    memory_.clear();
    return kArchiveOpenFailed;
  }
  return kArchiveOk;
}

void ResourceArchive::Close() {
  if (zip_) {
    // Discard closes without writing, and it comes before memory_ is cleared because the zip may
    // still read from there.
    zip_discard(zip_);
    zip_ = nullptr;
  }
  memory_.clear();
}

int64_t ResourceArchive::Locate(const std::string& entry) const {
  if (!zip_) return -1;
  std::string name = NormalizeEntry(entry);
  if (name.empty()) return -1;
  return zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE);
}

bool ResourceArchive::Exists(const std::string& entry) const {
  return Locate(entry) >= 0;
}

int ResourceArchive::Read(const std::string& entry, std::string* out) const {
  out->clear();
  if (!zip_) return kArchiveNotOpen;
  int64_t index = Locate(entry);
  if (index < 0) return kArchiveNoEntry;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
      !(st.valid & ZIP_STAT_SIZE)) {
    return kArchiveReadFailed;
  }
  if (st.size > entryCap_) return kArchiveTooLarge;
  zip_file_t* file = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
  if (!file) return kArchiveReadFailed;
  std::string data(static_cast<size_t>(st.size), '\0');
  zip_int64_t got = data.empty() ? 0 : zip_fread(file, data.data(), data.size());
  // A stream that yields more than its stated size is damaged; never read past the cap.
  char extra;
  zip_int64_t more = zip_fread(file, &extra, 1);
  zip_fclose(file);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size || more != 0) {
    return kArchiveReadFailed;
  }
  *out = std::move(data);
  return kArchiveOk;
}

}  // namespace ui
