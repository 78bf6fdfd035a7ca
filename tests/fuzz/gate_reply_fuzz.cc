// Gate replies: the host lists of the main and the pre-download gate, and the replies as the
// check's first state takes them in both phases. Every host that comes out is an http or
// https base URL; a taken game reply that carried a map leaves only safe names in the remote
// slot and the map text beside the game; a refused one keeps its detail short.
#include <string>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/states/gate_reply.h"
#include "Launcher/engine/states/prepare_state.h"
#include "Launcher/engine/states/request_remote_state.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "fuzz/fuzz_support.h"

namespace {

bool IsWebBase(const std::string& url) {
  auto lower = [&](size_t n) {
    std::string head = url.substr(0, n);
    for (char& c : head)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return head;
  };
  return (url.size() > 7 && lower(7) == "http://") || (url.size() > 8 && lower(8) == "https://");
}

void CheckHosts(const std::vector<std::string>& hosts) {
  for (const std::string& host : hosts) FUZZ_CHECK(IsWebBase(host));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& folder = fuzzing::EnterScratchFolder();
  ktn::GetLauncherContext().settings.UpdateEnvSettings(
      [&](ktn::EnvSettings& s) { s.gamePath = folder + "/game"; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> content, preDownload;
  for (bool withPreDownload : {false, true}) {
    if (ktn::ParseGateAddresses(text, content, preDownload, withPreDownload).Ok()) {
      FUZZ_CHECK(!content.empty());
      CheckHosts(content);
      CheckHosts(preDownload);
    } else {
      FUZZ_CHECK(content.empty());
    }
  }
  std::vector<std::string> next;
  FUZZ_CHECK(ktn::ParsePreDownloadGateReply(text, next) == !next.empty());
  CheckHosts(next);

  ktn::DownloadManager& manager = ktn::GetDownloadManager();
  for (ktn::UpdatePhase phase : {ktn::UpdatePhase::Launcher, ktn::UpdatePhase::Game}) {
    manager.SetContentHosts({});
    ktn::GetEngine().ResetVersionSlot(ktn::RemoteGameSlot);
    ktn::RemoveFile(ktn::RemoteMapPath(ktn::GetEngine(), ktn::UpdatePhase::Game));
    ktn::PrepareState state(ktn::GetEngine(), phase);
    if (phase == ktn::UpdatePhase::Launcher) {
      state.OnLauncherGateReply(0, "get/urls", text.data(), static_cast<int>(size), "");
    } else {
      state.OnGameGateReply(0, "get/urls", text.data(), static_cast<int>(size), "");
    }
    FUZZ_CHECK(state.result == 1 || state.result == -1);
    if (state.result == 1) FUZZ_CHECK(!manager.ContentHosts().empty());
    CheckHosts(manager.ContentHosts());
    if (phase == ktn::UpdatePhase::Launcher) continue;
    if (state.result == -1) {
      FUZZ_CHECK(state.errorDetail.size() <= 128);
      FUZZ_CHECK(!state.remoteMapGiven());
    }
    if (state.remoteMapGiven()) {
      for (const auto& [name, entry] : ktn::GetEngine().session().versionSlots[ktn::RemoteGameSlot])
        FUZZ_CHECK(ktn::IsSafeRelativeName(name));
      std::string kept;
      FUZZ_CHECK(
          ktn::ReadWholeFile(ktn::RemoteMapPath(ktn::GetEngine(), ktn::UpdatePhase::Game), kept));
      FUZZ_CHECK(!kept.empty());
    }
  }
  return 0;
}
