// The telemetry senders and the public-address lookup.
//
// The send operations may be called on any thread: each copies its texts and posts the
// building of the event to ThreadId::Misc, where the values are read and the body is handed
// to the transport of the download manager given to SetTelemetryReports (none: the event is
// dropped). Nothing waits for an answer, and an endpoint that is
// not configured (empty) makes the event go nowhere.
#pragma once

#include <cstdint>
#include <string>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/telemetry_events.h"

namespace ktn {

class DownloadManager;

// The manager whose queue and transport the events go through, and whose statistics they
// read; null drops them. Set before the events are sent; the manager outlives its use here.
void SetTelemetryReports(DownloadManager* manager);

// Queued.
void SendUiClickEvent(LauncherContext& context, std::string uitype, std::string action);
// Sent at once; followed by its sender with the attribution callback named by
// DetailCallbackEventName.
void SendLauncherDetailEvent(LauncherContext& context, DetailActionId actionId, std::string speed,
                             std::string size, std::string downloadTime);
// The same for an action id given as its text ("13" to "23"); any other text sends nothing.
void SendLauncherDetailEvent(LauncherContext& context, std::string actionId, std::string speed,
                             std::string size, std::string downloadTime);
// Sent at once, as the query string of a GET to the callback endpoint.
void SendActivityCallback(LauncherContext& context, std::string eventName, std::string value1,
                          std::string value2, std::string value3);
// Sent at once when atOnce is true, else queued.
void SendLauncherEvent(LauncherContext& context, std::string printInfo, std::string speed,
                       std::string size, std::string actionType, std::string step, bool atOnce);
// Queued; an empty autostart or closeSet text leaves that member out.
void SendSettingEvent(LauncherContext& context, std::string autostart, std::string closeSet,
                      int32_t installLimit, int32_t preInstallLimit);

// The values of an event, read on Misc when it is built.
TelemetryFacts CollectTelemetryFacts(LauncherContext& context, const DownloadManager& manager);

// Makes the events go through the manager (SetTelemetryReports) and its statistics send their
// events through the senders above. Called on Misc when the engine starts, before its first
// tick.
void ConnectTelemetry(LauncherContext& context, DownloadManager& manager);
// Undoes ConnectTelemetry: the manager's statistics send no more events, and the events go
// nowhere if they went through this manager. Called on Misc when the engine stops, so that
// neither the manager nor the context is reached once the engine's owner lets them go.
void DisconnectTelemetry(DownloadManager& manager);

// Starts the lookup of the public address unless one is known: a request to the
// public-address service when one is configured, else the local address at once. Either way
// OnPublicIpReply follows. Misc only.
void RequestPublicAddress(LauncherContext& context, DownloadManager& manager);
// The same with the service given; "" means none is configured.
void RequestPublicAddressFrom(LauncherContext& context, DownloadManager& manager,
                              const std::string& serviceUrl);
// The completion of the public-address request: keeps the replied address, or the local one
// when the request failed or the reply is not an address, then sends the launcher-open
// events. Misc only.
void OnPublicIpReply(LauncherContext& context, int code, const char* data, int size);

}  // namespace ktn
