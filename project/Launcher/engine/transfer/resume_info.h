// The resume file "<file>.cfg" beside a download: the expected MD5 and the parts not yet
// confirmed, as JSON ({"infoList": [{"begin", "end", "index"}...], "md5"}).
#pragma once

#include <string>
#include <vector>

#include "Launcher/engine/transfer/download_manager.h"

namespace ktn {

// True with the outstanding parts when "<path>.cfg" belongs to md5 and describes the file
// at path: "md5" equal byte for byte, "infoList" an array whose elements hold integers, every
// part with end >= begin inside its own part of the file and no part listed twice, and the
// partial file present. The parts are those listed, each extended to fetch again what lies
// past the partial file's real length (so also parts listed as received), in the order of
// the parts. JSON that does not parse gives false and leaves everything in place; a resume
// file with nothing left to fetch is deleted and the file kept for its MD5 check; any other
// unusable resume file is deleted together with the partial file.
bool LoadResumeInfo(const std::string& path, const std::string& md5, int size,
                    std::vector<PartEntry>& parts);
// Replaces "<path>.cfg" whole (atomically), creating its folder when needed; failures are
// silent.
void SaveResumeInfo(const std::string& path, const std::string& md5,
                    const std::vector<PartEntry>& parts);
// True when "<path>.cfg" parses and its "md5" is a string equal to md5.
bool CheckResumeMd5(const std::string& path, const std::string& md5);

}  // namespace ktn
