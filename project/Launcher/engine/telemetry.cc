/*
 * Sends usage events: each sender posts a task to ThreadId::Misc, which gathers the facts, builds
 * the event and hands it to the download manager registered at that moment. Connecting a manager
 * registers it and routes its own event callbacks into the same senders; disconnecting undoes
 * both. The reply to the public address request, good or bad, is what triggers the events for the
 * opened launcher. Tasks and callbacks hold a plain pointer to the LauncherContext, so it must
 * outlive them.
 */
#include "Launcher/engine/telemetry.h"

#include <atomic>
#include <ctime>
#include <utility>

#include "Launcher/core/device_identity.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Platform/system/machine_facts.h"
#include "Platform/system/named_lock.h"
#include "build_settings.h"

namespace ktn {

namespace {

// Null while no manager is connected. The atomic covers the pointer alone: a task that has already
// loaded it goes on using the manager, which must therefore live until that task is done.
std::atomic<DownloadManager*> g_reports{nullptr};

// Builds the event on Misc with the values of that moment and hands it to the transport.
template <typename Build>
void PostEvent(LauncherContext& context, Build build) {
  // The task runs after this call has returned, so it takes the context as a pointer and build by
  // value.
  LauncherContext* target = &context;
  PostTask(ThreadId::Misc, [target, build = std::move(build)] {
    // Loaded when the task runs, not when it is posted: an event posted before the manager was
    // connected can still go out, and one still queued when it is disconnected is dropped.
    if (DownloadManager* manager = g_reports.load()) build(*target, *manager);
  });
}

}  // namespace

void SetTelemetryReports(DownloadManager* manager) {
  // Changes only the receiver of the events; the manager's callbacks are set by ConnectTelemetry.
  g_reports = manager;
}

// Leaves gameRunning at its default; SendLauncherEvent fills it for the one step that needs it.
TelemetryFacts CollectTelemetryFacts(LauncherContext& context, const DownloadManager& manager) {
  TelemetryFacts facts;
  facts.now = std::time(nullptr);
  facts.deviceId = GetDeviceId();
  facts.machineGuid = GetMachineGuid();
  facts.cpuName = GetCpuName();
  facts.osVersion = GetOsVersion();
  facts.productName = GetProductName();
  facts.country = platform::SystemLocaleCountry();
  facts.installPackageType = context.settings.installPackageType;
  facts.gid = context.settings.gid;
  facts.localGameVersion = context.texts.localGameVersion.Get();
  facts.targetGameVersion = context.texts.targetGameVersion.Get();
  facts.lastRemoteVersion = context.texts.lastRemoteVersion.Get();
  facts.preDownloadVersion = context.texts.preDownloadVersion.Get();
  // One copy serves language, game path and speed limit, so the three belong to the same state of
  // the settings.
  const EnvSettings settings = context.settings.GetEnvSettings();
  facts.languageCode = settings.languageCode;
  facts.gamePath = settings.gamePath;
  facts.launcherFolder = GetLauncherFolder();
  facts.downloadSpeedLimit = settings.downloadSpeed;
  facts.currentLanguage = CurrentLanguage.Get();
  facts.publicAddress = context.texts.publicAddress.Get();
  facts.lowestSpeed = manager.Statistics().LowestSpeed();
  facts.highestSpeed = manager.Statistics().HighestSpeed();
  facts.lowestSpeedLocation = manager.Statistics().LowestSpeedLocation();
  uint64_t total = 0;
  // An empty game path skips the disk query and leaves the free space marked as unknown. total is
  // only there because the call requires it.
  facts.freeBytesKnown =
      !settings.gamePath.empty() && GetDiskFreeBytes(settings.gamePath, total, facts.freeBytes);
  // Works on the texts gathered above instead of reading them again, so the result fits the
  // versions reported beside it: 1.3.0 over a local 1.2.0 with no target gives 1, and no
  // pre-download version gives 0.
  facts.preDownloadComparison = ComparePreDownloadVersion(
      facts.preDownloadVersion, facts.localGameVersion, facts.targetGameVersion);
  return facts;
}

void SendUiClickEvent(LauncherContext& context, std::string uitype, std::string action) {
  PostEvent(context, [uitype = std::move(uitype), action = std::move(action)](
                         LauncherContext& current, DownloadManager& manager) {
    // The false stands where SendLauncherEvent passes its atOnce.
    manager.Report(BuildUiClickEvent(CollectTelemetryFacts(current, manager), uitype, action),
                   manager.TrackingUrl(), false);
  });
}

void SendLauncherDetailEvent(LauncherContext& context, DetailActionId actionId, std::string speed,
                             std::string size, std::string downloadTime) {
  PostEvent(context, [actionId, speed = std::move(speed), size = std::move(size),
                      downloadTime = std::move(downloadTime)](LauncherContext& current,
                                                              DownloadManager& manager) {
    // Tested before the facts are collected, so an event with nowhere to go costs no machine or
    // disk queries.
    if (manager.TrackingUrl().empty()) return;
    manager.PostReport(BuildLauncherDetailEvent(CollectTelemetryFacts(current, manager), actionId,
                                                speed, size, downloadTime),
                       manager.TrackingUrl());
  });
}

void SendLauncherDetailEvent(LauncherContext& context, std::string actionId, std::string speed,
                             std::string size, std::string downloadTime) {
  DetailActionId id;
  // A text that names no known action is dropped here, before any task is posted.
  if (!DetailActionFromText(actionId, id)) return;
  SendLauncherDetailEvent(context, id, std::move(speed), std::move(size), std::move(downloadTime));
}

void SendActivityCallback(LauncherContext& context, std::string eventName, std::string value1,
                          std::string value2, std::string value3) {
  PostEvent(context, [eventName = std::move(eventName), value1 = std::move(value1),
                      value2 = std::move(value2), value3 = std::move(value3)](
                         LauncherContext& current, DownloadManager& manager) {
    // Unlike the other events, this one goes to the callback address, and with true in the place
    // of atOnce.
    manager.Report(BuildActivityCallback(CollectTelemetryFacts(current, manager), eventName, value1,
                                         value2, value3),
                   manager.CallbackUrl(), true);
  });
}

void SendLauncherEvent(LauncherContext& context, std::string printInfo, std::string speed,
                       std::string size, std::string actionType, std::string step, bool atOnce) {
  PostEvent(context,
            [printInfo = std::move(printInfo), speed = std::move(speed), size = std::move(size),
             actionType = std::move(actionType), step = std::move(step),
             atOnce](LauncherContext& current, DownloadManager& manager) {
              // Not const, because gameRunning may be added below. The step is compared in lower
              // case, so "Pre_Install" counts as well.
              TelemetryFacts facts = CollectTelemetryFacts(current, manager);
              // Only the pre-download step asks whether the game runs.
              if (LowerAscii(step) == "pre_install") {
                facts.gameRunning = platform::IsNamedLockHeld(platform::kGameInstanceLock);
              }
              manager.Report(BuildLauncherEvent(facts, printInfo, speed, size, actionType, step),
                             manager.TrackingUrl(), atOnce);
            });
}

void SendSettingEvent(LauncherContext& context, std::string autostart, std::string closeSet,
                      int32_t installLimit, int32_t preInstallLimit) {
  // The four values are fixed at the call, while the facts beside them are read when the task
  // runs; a setting changed in between shows in the facts only.
  PostEvent(context,
            [autostart = std::move(autostart), closeSet = std::move(closeSet), installLimit,
             preInstallLimit](LauncherContext& current, DownloadManager& manager) {
              manager.Report(BuildSettingEvent(CollectTelemetryFacts(current, manager), autostart,
                                               closeSet, installLimit, preInstallLimit),
                             manager.TrackingUrl(), false);
            });
}

void ConnectTelemetry(LauncherContext& context, DownloadManager& manager) {
  // Registered before the callbacks are set, so an event raised through them finds a receiver.
  SetTelemetryReports(&manager);
  LauncherContext* target = &context;
  manager.Events().launcherEvent = [target](std::string printInfo, std::string speed,
                                            std::string size, std::string actionType,
                                            std::string step, bool atOnce) {
    SendLauncherEvent(*target, std::move(printInfo), std::move(speed), std::move(size),
                      std::move(actionType), std::move(step), atOnce);
  };
  // The manager names the action as text, so this reaches the overload that translates it and may
  // drop it.
  manager.Events().launcherDetailEvent = [target](std::string actionId, std::string speed,
                                                  std::string size, std::string seconds) {
    SendLauncherDetailEvent(*target, std::move(actionId), std::move(speed), std::move(size),
                            std::move(seconds));
  };
  manager.Events().activityCallback = [target](std::string eventName, std::string value1,
                                               std::string value2, std::string value3) {
    SendActivityCallback(*target, std::move(eventName), std::move(value1), std::move(value2),
                         std::move(value3));
  };
}

void DisconnectTelemetry(DownloadManager& manager) {
  DownloadManager* connected = &manager;
  // Clears the pointer only if it still holds this manager; if another has been connected since,
  // that one stays registered. A failed exchange writes the current value into its first argument,
  // hence the local copy.
  g_reports.compare_exchange_strong(connected, nullptr);
  manager.Events().launcherEvent = nullptr;
  manager.Events().launcherDetailEvent = nullptr;
  manager.Events().activityCallback = nullptr;
}

void RequestPublicAddress(LauncherContext& context, DownloadManager& manager) {
  RequestPublicAddressFrom(context, manager, KTN_DEFAULT_PUBLIC_ADDRESS_URL);
}

void RequestPublicAddressFrom(LauncherContext& context, DownloadManager& manager,
                              const std::string& serviceUrl) {
  // With a known address nothing is sent either, so a repeated request does not report the opened
  // launcher twice. While the address is still empty, each request leads to the events again.
  if (!context.texts.publicAddress.Get().empty()) return;
  if (serviceUrl.empty()) {
    // Without a service the reply is handled at once on the calling thread, so the events for the
    // opened launcher still go out.
    OnPublicIpReply(context, DownloadResult::NoHost, nullptr, 0);
    return;
  }
  LauncherContext* target = &context;
  manager.FetchUrl(
      serviceUrl, "",
      [target](int, int code, std::string, const char* data, int size, std::string) {
        OnPublicIpReply(*target, code, data, size);
      },
      0);
}

void OnPublicIpReply(LauncherContext& context, int code, const char* data, int size) {
  // The size sets the length, so data needs no terminating zero; null or a size of 0 or less gives
  // an empty body.
  const std::string body = data && size > 0 ? std::string(data, static_cast<size_t>(size)) : "";
  // Set before the events are posted, because their tasks read the address from the context when
  // they collect the facts.
  context.texts.publicAddress.Set(PublicAddressFromReply(code, body));
  // The opening is reported twice, here to the tracking address and then as an activity to the
  // callback address.
  SendLauncherDetailEvent(context, DetailActionId::LauncherOpened, "0", "0", "0");
  SendActivityCallback(context, DetailCallbackEventName(DetailActionId::LauncherOpened), "0", "0",
                       "0");
}

}  // namespace ktn
