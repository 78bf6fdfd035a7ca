#include "Launcher/engine/telemetry.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/core/device_identity.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/states/state.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Platform/base/thread.h"
#include "Platform/system/named_lock.h"
#include "support/just_booted.h"
#include "support/memory_transport.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

using namespace std::chrono_literals;
using testing_support::MemoryExchange;
using testing_support::MemoryTransport;

// The endpoints and the public-address service answer from memory; how a report travels over
// HTTP is the transfer library's, tested there against a real server.
constexpr char kTrack[] = "https://track.test/track/json_track";
constexpr char kTrackQuery[] = "token=00112233445566778899aabb";
constexpr char kCallback[] = "https://callback.test/v1/adjust";
constexpr char kEcho[] = "https://echo.test/";

class TelemetryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    misc_ = new platform::FrameworkThread(static_cast<int>(ThreadId::Misc));
    misc_->Start();
  }
  static void TearDownTestSuite() {
    misc_->Stop();
    delete misc_;
  }

  void SetUp() override {
    trackingUrl_ = std::string(kTrack) + "?" + kTrackQuery;
    callbackUrl_ = kCallback;
    transport_.Serve(kTrack, "{}");
    transport_.Serve(kCallback, "{}");
    transport_.Serve(std::string(kEcho) + "ip", "203.0.113.50\n");
    transport_.Serve(std::string(kEcho) + "page", "<html><body>IP 203.0.113.50</body></html>");
    transport_.Fail(std::string(kEcho) + "refused");
    OnMisc([this] {
      testing_support::StartClockJustBooted();
      manager_.SetTransport(&transport_);
      TransferOptions options;
      options.trackingUrl = trackingUrl_;
      options.callbackUrl = callbackUrl_;
      manager_.Init(options);
    });
    SetTelemetryReports(&manager_);
  }
  // The events posted to Misc read this test's context and manager: none may run once they go.
  void TearDown() override {
    SetTelemetryReports(nullptr);
    OnMisc([this] { manager_.Shutdown(); });
  }

  // Runs f on Misc after everything posted before, and waits for it.
  static void OnMisc(std::function<void()> f) {
    // The posted task refers to locals of this call, so the call has to wait for it. A failing
    // ASSERT here ends this helper and marks the test failed, but the calling test goes on.
    std::promise<void> done;
    ASSERT_TRUE(PostTask(ThreadId::Misc, [&] {
      f();
      done.set_value();
    }));
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
  }

  std::map<std::string, std::deque<std::string>> Queues() {
    std::map<std::string, std::deque<std::string>> queues;
    OnMisc([&] { queues = manager_.Reports().Queues(); });
    return queues;
  }

  // What was sent to an endpoint (its query left out), oldest first.
  std::vector<MemoryExchange> Sent(const std::string& endpoint) const {
    return transport_.Exchanges(endpoint);
  }
  static std::string QueryOf(const MemoryExchange& e) {
    const size_t at = e.url.find('?');
    return at == std::string::npos ? "" : e.url.substr(at + 1);
  }

  static Json::Value Parse(const std::string& body) {
    Json::Value value;
    EXPECT_TRUE(ParseJson(body, value).Ok()) << body;
    return value;
  }

  static platform::FrameworkThread* misc_;
  // The test's own parts; the manager sends through the transport and goes before it.
  MemoryTransport transport_;
  LauncherContext context_;
  DownloadManager manager_;
  std::string trackingUrl_;
  std::string callbackUrl_;
};

platform::FrameworkThread* TelemetryTest::misc_ = nullptr;

TEST_F(TelemetryTest, QueuedEventsWaitForTheReadyStateAndReadValuesWhenBuilt) {
  // Hold Misc so the sends are only posted; what the bodies say is read when they run.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  ASSERT_TRUE(PostTask(ThreadId::Misc, [&] {
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [&] { return release; });
  }));
  SendUiClickEvent(context_, "click_button", "Play");
  SendSettingEvent(context_, "1", "", 2048, 0);
  SendLauncherEvent(context_, "", "", "", "", "install", false);
  context_.texts.publicAddress.Set("198.51.100.20");
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  released.notify_all();

  auto queues = Queues();
  ASSERT_EQ(queues.size(), 1u);
  const std::deque<std::string>& bodies = queues[trackingUrl_];
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(Parse(bodies[0])["log_type"].asString(), "qfnidepcstarteruiclick");
  EXPECT_EQ(Parse(bodies[0])["action"].asString(), "play");
  EXPECT_EQ(Parse(bodies[0])["pc_id"].asString(), GetDeviceId());
  EXPECT_EQ(Parse(bodies[1])["log_type"].asString(), "qfnidepcstartersetting");
  EXPECT_EQ(Parse(bodies[1])["if_autostart"].asString(), "1");
  EXPECT_FALSE(Parse(bodies[1]).isMember("close_set"));
  EXPECT_EQ(Parse(bodies[2])["log_type"].asString(), "qfnidepclauncher");
  EXPECT_EQ(Parse(bodies[2])["ip"].asString(), "198.51.100.20");
  EXPECT_TRUE(Sent(kTrack).empty());

  // The ready state sends them one per call, oldest first, as POSTs of the bodies.
  for (int i = 0; i < 3; ++i) OnMisc([this] { manager_.FlushReports(); });
  std::vector<MemoryExchange> log = Sent(kTrack);
  ASSERT_EQ(log.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(log[i].post);
    EXPECT_EQ(QueryOf(log[i]), kTrackQuery);
    EXPECT_EQ(log[i].body, bodies[i]);
  }
}

TEST_F(TelemetryTest, PreInstallEventAsksWhetherTheGameRuns) {
  testing_support::TempDir runtime;
  auto runtimeEnv = std::make_unique<testing_support::ScopedEnv>("XDG_RUNTIME_DIR", runtime.path());
  context_.texts.localGameVersion.Set("1_0_1");
  context_.texts.targetGameVersion.Set("1_0_1");
  context_.texts.preDownloadVersion.Set("1_0_2");
  SendLauncherEvent(context_, "", "", "", "", "Pre_Install", false);
  OnMisc([] {});
  std::unique_ptr<platform::NamedLock> game;
  ASSERT_EQ(platform::NamedLock::TryAcquire(platform::kGameInstanceLock, &game), 0);
  SendLauncherEvent(context_, "", "", "", "", "pre_install", false);
  OnMisc([] {});
  game.reset();
  runtimeEnv.reset();

  auto queues = Queues();
  ASSERT_EQ(queues[trackingUrl_].size(), 2u);
  EXPECT_EQ(Parse(queues[trackingUrl_][0])["if_install_play"].asString(), "0");
  EXPECT_EQ(Parse(queues[trackingUrl_][1])["if_install_play"].asString(), "1");
}

TEST_F(TelemetryTest, AtOnceEventsReachTheirEndpoints) {
  context_.texts.publicAddress.Set("198.51.100.21");
  SendLauncherDetailEvent(context_, DetailActionId::Pause, "1.500", "0.200", "30");
  SendActivityCallback(context_, "download_game_finish", "1.500", "0.200", "30");
  SendLauncherEvent(context_, "", "1.500", "0.200", "pause", "", true);
  SendLauncherDetailEvent(context_, std::string("17"), "2.000", "1.000", "60");
  OnMisc([] {});

  std::vector<MemoryExchange> track = Sent(kTrack);
  ASSERT_EQ(track.size(), 3u);
  EXPECT_TRUE(track[0].post);
  Json::Value detail = Parse(track[0].body);
  EXPECT_EQ(detail["log_type"].asString(), "qfnidepclauncherdetail");
  EXPECT_EQ(detail["action_id"].asString(), "15");
  EXPECT_EQ(detail["speed"].asString(), "1.500");
  EXPECT_EQ(detail["ip"].asString(), "198.51.100.21");
  EXPECT_EQ(detail["machine_guid"].asString(), GetMachineGuid());
  Json::Value launcher = Parse(track[1].body);
  EXPECT_EQ(launcher["log_type"].asString(), "qfnidepclauncher");
  EXPECT_EQ(launcher["action_type"].asString(), "pause");
  EXPECT_EQ(Parse(track[2].body)["action_id"].asString(), "17");

  std::vector<MemoryExchange> callback = Sent(kCallback);
  ASSERT_EQ(callback.size(), 1u);
  EXPECT_FALSE(callback[0].post);
  const std::string args = QueryOf(callback[0]);
  EXPECT_EQ(args.rfind("activity_kind=pc_starter&", 0), 0u) << args;
  EXPECT_NE(args.find("&ip_address=198.51.100.21&"), std::string::npos);
  EXPECT_NE(args.find("&event_name=download_game_finish&event_value1=1.500"
                      "&event_value2=0.200&event_value3=30&cpu_type="),
            std::string::npos)
      << args;
  EXPECT_TRUE(Queues()[trackingUrl_].empty());
}

TEST_F(TelemetryTest, NothingIsSentWithoutAnEndpointOrForAnUnknownActionId) {
  SendLauncherDetailEvent(context_, std::string("19"), "1", "2", "3");
  OnMisc([this] { manager_.SetReportEndpoints("", ""); });
  SendUiClickEvent(context_, "click_button", "install");
  SendLauncherDetailEvent(context_, DetailActionId::ClickPlay, "", "", "");
  SendActivityCallback(context_, "click_launch_play_game", "", "", "");
  SendLauncherEvent(context_, "", "", "", "", "play", false);
  SendLauncherEvent(context_, "", "", "", "done", "", true);
  SendSettingEvent(context_, "", "2", 0, 0);
  OnMisc([] {});
  for (const auto& [url, bodies] : Queues()) EXPECT_TRUE(bodies.empty()) << url;
  EXPECT_TRUE(transport_.Exchanges().empty());
}

TEST_F(TelemetryTest, ConnectedStatisticsSendThroughTheSenders) {
  ConnectTelemetry(context_, manager_);
  // Resuming downloads reports the continuation: the detail event 16 and its callback.
  OnMisc([this] { manager_.ResumeAll(); });
  OnMisc([] {});

  std::vector<MemoryExchange> track = Sent(kTrack);
  ASSERT_EQ(track.size(), 1u);
  EXPECT_EQ(Parse(track[0].body)["action_id"].asString(), "16");
  std::vector<MemoryExchange> callback = Sent(kCallback);
  ASSERT_EQ(callback.size(), 1u);
  EXPECT_NE(QueryOf(callback[0]).find("&event_name=click_launch_continue_download_game&cpu_type="),
            std::string::npos)
      << callback[0].url;

  // Disconnecting another manager leaves this connection alone; disconnected, the statistics
  // tell nothing and the events go nowhere.
  DownloadManager other;
  OnMisc([&] { DisconnectTelemetry(other); });
  SendUiClickEvent(context_, "click_button", "Play");
  EXPECT_EQ(Queues()[trackingUrl_].size(), 1u);
  OnMisc([this] {
    DisconnectTelemetry(manager_);
    manager_.ResumeAll();
  });
  SendUiClickEvent(context_, "click_button", "Play");
  OnMisc([] {});
  EXPECT_EQ(Sent(kTrack).size(), 1u);
  EXPECT_EQ(Sent(kCallback).size(), 1u);
  EXPECT_EQ(Queues()[trackingUrl_].size(), 1u);
}

TEST_F(TelemetryTest, PublicAddressReplySetsTheAddressAndSendsTheOpenEvents) {
  OnMisc([this] { RequestPublicAddressFrom(context_, manager_, std::string(kEcho) + "ip"); });
  // The open events were posted to Misc behind the lookup.
  OnMisc([] {});
  EXPECT_EQ(context_.texts.publicAddress.Get(), "203.0.113.50");
  std::vector<MemoryExchange> track = Sent(kTrack);
  ASSERT_EQ(track.size(), 1u);
  Json::Value detail = Parse(track[0].body);
  EXPECT_EQ(detail["action_id"].asString(), "13");
  EXPECT_EQ(detail["ip"].asString(), "203.0.113.50");
  EXPECT_FALSE(detail.isMember("speed"));
  std::vector<MemoryExchange> callback = Sent(kCallback);
  ASSERT_EQ(callback.size(), 1u);
  EXPECT_NE(QueryOf(callback[0]).find("&ip_address=203.0.113.50&"), std::string::npos);
  EXPECT_NE(QueryOf(callback[0]).find("&event_name=click_launch_start_open&cpu_type="),
            std::string::npos)
      << callback[0].url;

  // Known now: no second request and no second pair of events.
  OnMisc([this] { RequestPublicAddressFrom(context_, manager_, std::string(kEcho) + "ip"); });
  OnMisc([] {});
  EXPECT_EQ(Sent(std::string(kEcho) + "ip").size(), 1u);
  EXPECT_EQ(Sent(kTrack).size(), 1u);
}

TEST_F(TelemetryTest, RefusedOrFailedLookupFallsBackToTheLocalAddress) {
  const std::string local = GetLocalIpAddress();
  const std::vector<std::string> services = {std::string(kEcho) + "page",
                                             std::string(kEcho) + "missing",
                                             std::string(kEcho) + "refused", ""};
  size_t sent = 0;
  for (const std::string& service : services) {
    SCOPED_TRACE(service);
    context_.texts.publicAddress.Set("");
    OnMisc([&] { RequestPublicAddressFrom(context_, manager_, service); });
    OnMisc([] {});
    EXPECT_EQ(context_.texts.publicAddress.Get(), local);
    ++sent;
    std::vector<MemoryExchange> track = Sent(kTrack);
    ASSERT_EQ(track.size(), sent);
    EXPECT_EQ(Parse(track.back().body)["action_id"].asString(), "13");
    EXPECT_EQ(Parse(track.back().body)["ip"].asString(), local);
    EXPECT_EQ(Sent(kCallback).size(), sent);
  }
}

class FailedState : public State {
 public:
  explicit FailedState(Engine& engine) : State(engine) {}
  void Enter(State*) override {}
  void Update() override {}
  void Exit(State*) override {}
};

TEST_F(TelemetryTest, UpdateErrorBoxSendsTheExceptionEventAtOnce) {
  Engine engine(context_, manager_);
  FailedState failed(engine);
  failed.errorCode = -2;
  failed.errorTitle = "Request Failed:404";
  failed.errorDetail = "version_map.txt";
  OnMisc([&] { ShowUpdateErrorBox(failed, "STRING_CANCEL", "STRING_ERROR_RETRY", nullptr); });
  OnMisc([] {});

  std::vector<MemoryExchange> log = Sent(kTrack);
  ASSERT_EQ(log.size(), 1u);
  Json::Value body = Parse(log[0].body);
  EXPECT_EQ(body["log_type"].asString(), "qfnidepclauncher");
  EXPECT_EQ(body["action_type"].asString(), "exception");
  EXPECT_EQ(body["print_info"].asString(), "-2\nRequest Failed:404(version_map.txt)");
  EXPECT_TRUE(context_.flags.errorShown);
}

}  // namespace
