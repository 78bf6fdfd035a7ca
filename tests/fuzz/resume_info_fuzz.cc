// Resume files beside a partial download. A file that is taken names only parts inside the
// download, each within its own part and once, and saved again it reads back as the same
// parts. One that is not taken is removed, or left whole together with the partial file when
// it does not parse.
//
// Input: the download's size (4 bytes), then the resume file.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/engine/transfer/resume_info.h"
#include "fuzz/fuzz_support.h"
#include "support/temp_dir.h"

namespace {

constexpr char kMd5[] = "0123456789abcdef0123456789abcdef";

bool SameParts(const std::vector<ktn::PartEntry>& a, const std::vector<ktn::PartEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].index != b[i].index || a[i].begin != b[i].begin || a[i].end != b[i].end) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::EnterScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput input(data, size);
  const int fileSize = static_cast<int>(static_cast<uint32_t>(input.Number(4)));
  const std::string path = "update/file.bin";
  testing_support::WriteFile(path, "partial");
  testing_support::WriteFile(path + ".cfg", input.Rest());

  std::vector<ktn::PartEntry> parts;
  if (ktn::LoadResumeInfo(path, kMd5, fileSize, parts)) {
    FUZZ_CHECK(!parts.empty());
    // Each part within its own range of the file, each once: no byte is fetched twice.
    int64_t lastIndex = -1;
    for (const ktn::PartEntry& part : parts) {
      FUZZ_CHECK(part.begin >= 0 && part.begin <= part.end && part.end <= fileSize - 1);
      FUZZ_CHECK(part.index > lastIndex);
      FUZZ_CHECK(static_cast<int64_t>(part.begin) >= int64_t{part.index} * ktn::kPartSize);
      FUZZ_CHECK(static_cast<int64_t>(part.end) < (int64_t{part.index} + 1) * ktn::kPartSize);
      lastIndex = part.index;
    }
    FUZZ_CHECK(ktn::CheckResumeMd5(path, kMd5));
    ktn::SaveResumeInfo(path, kMd5, parts);
    std::vector<ktn::PartEntry> again;
    FUZZ_CHECK(ktn::LoadResumeInfo(path, kMd5, fileSize, again));
    FUZZ_CHECK(SameParts(parts, again));
  } else {
    FUZZ_CHECK(parts.empty());
    if (Exists(path + ".cfg")) FUZZ_CHECK(Exists(path));
  }
  ktn::RemoveFile(path + ".cfg");
  ktn::RemoveFile(path);
  return 0;
}
