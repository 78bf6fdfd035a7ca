// Blocking requests and the telemetry transport against real nginx over TLS on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/nginx_server.h"
#include "support/silent_listener.h"
#include "transfer/download_harness.h"

using namespace ktn;

namespace testing_support {
namespace {

// Calls the manager's blocking requests and its report queue and checks what comes out at both
// ends. A test hands a lambda to its own TransferHarness, Into or ProbeInto copies the callback's
// arguments into a Reply, and the test then compares that Reply with the requests nginx logged.
// Callbacks have run by the time Run returns, so a Reply is read straight after it without
// waiting. The nginx server is shared by the whole suite and starts once its hosts and files are
// in place; its logs therefore have to be cleared wherever a test counts requests afresh.
struct Reply {
  int calls = 0;
  // No test expects 99, so a callback that never ran cannot pass for a result.
  int code = 99;
  std::string request;
  std::string body;
  // Kept apart from body, which is empty both for a null pointer and for a reply of no bytes.
  bool hasData = false;
  bool exists = false;
  std::string message;
};

// The callback holds a reference, so the Reply must outlive the Run that uses it. Using one Reply
// twice adds to calls but overwrites the other fields.
RequestDoneCallback Into(Reply& reply) {
  return [&reply](int, int code, std::string request, const char* data, int size,
                  std::string message) {
    ++reply.calls;
    reply.code = code;
    reply.request = std::move(request);
    reply.hasData = data != nullptr;
    // Copies by size, as the data need not end in a zero byte, and makes no string from a null
    // pointer.
    reply.body = data ? std::string(data, static_cast<size_t>(size)) : std::string();
    reply.message = std::move(message);
  };
}

// A probe hands over no body, so hasData and body keep their defaults and exists carries the
// answer.
ProbeDoneCallback ProbeInto(Reply& reply) {
  return [&reply](int, int code, std::string request, bool exists, std::string message) {
    ++reply.calls;
    reply.code = code;
    reply.request = std::move(request);
    reply.exists = exists;
    reply.message = std::move(message);
  };
}

class DownloadRequestsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new NginxServer();
    // The two @SINK@ locations are those whose logged bodies the tests compare: nginx reads a
    // request body when a handler such as proxy_pass needs it, not for a plain static reply.
    const std::string replies =
        NginxServer::StaticReply("/get/urls", "{\"cdn\":[\"a\"]}") +
        NginxServer::StaticReply("/text", "not json at all", 200, "text/plain") +
        NginxServer::StaticReply("/v1/adjust", "{}") +
        "location = /track { proxy_pass @SINK@; }\n"
        "location = /gate/post { proxy_pass @SINK@; }\n"
        "location = /to-file { return 302 file:///etc/passwd; }\n"
        "location = /to-plain { return 302 @BASE:plain@version_map.txt; }\n"
        "location = /to-tls { return 302 @BASE:good@version_map.txt; }\n";
    server_->AddHost({"good", "", replies});
    // The fifth field makes this host speak plain http, which the https-to-http redirect case
    // needs as its target; the fourth, set for "untrusted" below, gives a certificate the client
    // rejects.
    server_->AddHost({"plain", "", "", false, true});
    server_->AddHost({"missing", "", "location / { return 404; }"});
    // At one byte a second big.txt would take more than a day, so a request for it here ends by a
    // time-out or a stop.
    server_->AddHost({"stall", "", "limit_rate 1;"});
    server_->AddHost({"untrusted", "", replies, true});
    WriteFile(server_->ReleaseFolder() + "/version_map.txt", "{\"version\":\"1_0_0\"}");
    WriteFile(server_->ReleaseFolder() + "/patchs/1_0_0/ZORV.exe.patch", "0123456789");
    // Exactly 100000 bytes: the cap test sets its limits at this size and one byte below.
    WriteFile(server_->ReleaseFolder() + "/big.txt", std::string(100000, 'x'));
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  static void TearDownTestSuite() { delete server_; }
  void SetUp() override { server_->ClearAccessLogs(); }

  // Counts requests of any path and status, so tries answered with 404 are included.
  static size_t Requests(const std::string& host) { return server_->AccessLog(host).size(); }

  static NginxServer* server_;
};

NginxServer* DownloadRequestsTest::server_ = nullptr;

TEST_F(DownloadRequestsTest, DownloadMemoryOutcomes) {
  TransferHarness engine;
  const std::string good = server_->BaseUrl("good");
  const std::string refused = NginxServer::RefusedUrl();
  const std::string plain = server_->BaseUrl("plain");
  struct Case {
    const char* label;
    std::vector<std::string> hosts;
    std::string path;
    // What Request itself returns. It is true even when the hosts all failed, as the callback's
    // code tells that; it is false in the row without a host.
    bool returns;
    int code;
    std::string body;
    std::string message;  // "*" means any non-empty text
  };
  const Case cases[] = {
      {"json reply", {good}, "version_map.txt", true, 0, "{\"version\":\"1_0_0\"}", ""},
      {"query kept", {good}, "get/urls?key=K_1&udid=u", true, 0, "{\"cdn\":[\"a\"]}", ""},
      {"not json: no second try, left to the caller",
       {good},
       "text",
       true,
       0,
       "not json at all",
       ""},
      {"both hosts refuse",
       {refused, refused},
       "version_map.txt",
       true,
       -2,
       "",
       "Couldn't connect to server"},
      {"404 then good",
       {server_->BaseUrl("missing"), good},
       "version_map.txt",
       true,
       0,
       "{\"version\":\"1_0_0\"}",
       ""},
      {"untrusted certificate",
       {server_->BaseUrl("untrusted")},
       "version_map.txt",
       true,
       -2,
       "",
       "SSL peer certificate or SSH remote key was not OK"},
      {"redirect to file: refused", {good}, "to-file", true, -2, "", "*"},
      {"redirect from https to http: refused",
       {good},
       "to-plain",
       true,
       -2,
       "",
       "Unsupported protocol"},
      {"redirect from https to https", {good}, "to-tls", true, 0, "{\"version\":\"1_0_0\"}", ""},
      {"plain host", {plain}, "version_map.txt", true, 0, "{\"version\":\"1_0_0\"}", ""},
      {"no host", {}, "version_map.txt", false, -1, "", "DownloadMemory URL is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // SetUp clears once per test, not per row; without this an earlier row's requests would still
    // be in the counts.
    server_->ClearAccessLogs();
    Reply reply;
    const bool returned = engine.Run([&](DownloadManager& m) {
      m.SetContentHosts(c.hosts);
      return m.Request(HostGroup::Content, c.path, "", Into(reply), 2);
    });
    EXPECT_EQ(returned, c.returns);
    // One callback per request, however many hosts and tries it took, and also when there is no
    // host to ask.
    EXPECT_EQ(reply.calls, 1);
    EXPECT_EQ(reply.code, c.code) << reply.message;
    EXPECT_EQ(reply.body, c.body);
    if (c.message == "*") {
      EXPECT_FALSE(reply.message.empty());
    } else {
      EXPECT_EQ(reply.message, c.message);
    }
    EXPECT_EQ(reply.request, c.path) << "the path as it was asked for, with no \"/\" after it";
    if (c.path == "to-plain") {
      // The error message alone would not show that nothing went out in clear; the empty log of
      // the target does.
      EXPECT_EQ(Requests("plain"), 0u);
    }
  }
}

// A 404 counts as a failed try. In the first run the missing host uses up its three tries and the
// good one answers at once, 3 + 1 requests; in the second neither has the file, 3 + 3, and the
// message is the HTTP status.
TEST_F(DownloadRequestsTest, FailoverMakesThreeTriesPerHostInOrder) {
  TransferHarness engine;
  Reply reply;
  engine.Run([&](DownloadManager& m) {
    m.SetContentHosts({server_->BaseUrl("missing"), server_->BaseUrl("good")});
    return m.Request(HostGroup::Content, "version_map.txt", "", Into(reply), 2);
  });
  EXPECT_EQ(reply.code, 0);
  EXPECT_EQ(Requests("missing"), 3u);
  EXPECT_EQ(Requests("good"), 1u);

  server_->ClearAccessLogs();
  engine.Run([&](DownloadManager& m) {
    m.SetContentHosts({server_->BaseUrl("good"), server_->BaseUrl("missing")});
    return m.Request(HostGroup::Content, "nothing-here.txt", "", Into(reply), 2);
  });
  EXPECT_EQ(reply.code, -2);
  EXPECT_EQ(reply.message, "404");
  EXPECT_EQ(Requests("good"), 3u);
  EXPECT_EQ(Requests("missing"), 3u);
}

// A reply beyond the request's cap is a failed try on every host, and nothing of it is held
// or handed over; one at the cap is taken.
TEST_F(DownloadRequestsTest, DownloadMemoryRefusesAReplyBeyondItsCap) {
  TransferHarness engine;
  const struct {
    size_t cap;
    int code;
    // Both list entries name the good host, so one log counts them together: 2 entries x 3 tries =
    // 6 when the reply is refused, 1 when it is taken.
    size_t requests;
    std::string message;
  } cases[] = {
      {99999, -2, 6, "reply larger than 99999 bytes"},
      {100000, 0, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    server_->ClearAccessLogs();
    Reply reply;
    engine.Run([&](DownloadManager& m) {
      m.SetContentHosts({server_->BaseUrl("good"), server_->BaseUrl("good")});
      return m.Request(HostGroup::Content, "big.txt", "", Into(reply), 2, c.cap);
    });
    EXPECT_EQ(reply.calls, 1);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.message, c.message);
    EXPECT_EQ(reply.body.size(), c.code == 0 ? 100000u : 0u);
    EXPECT_FALSE(c.code != 0 && reply.hasData);
    EXPECT_EQ(Requests("good"), c.requests);
  }
}

// Hosts that take the connection and never answer its TLS handshake, listed before the good
// one, cost their time-outs once: the next requests, maps and probes alike, go to the good
// host first while the failures are remembered.
TEST_F(DownloadRequestsTest, SilentHostsCostTheirTimeOutsOnceNotPerRequest) {
  // Declared before the engine and so destroyed after it: the listeners stay open as long as
  // anything may connect to them.
  SilentListener silent[3];
  // With 1 s per connect, the three silent hosts cost the first request about 3 s.
  TransferHarness engine(
      [](DownloadManager&, TransferOptions& options) { options.connectTimeoutMs = 1000; });
  std::vector<std::string> hosts;
  for (const SilentListener& s : silent) hosts.push_back(s.BaseUrl());
  hosts.push_back(server_->BaseUrl("good"));
  // A running total over the three listeners, so an unchanged value later means no new connection.
  auto connections = [&] {
    int n = 0;
    for (const SilentListener& s : silent) n += s.Connections();
    return n;
  };
  Reply first;
  engine.Run([&](DownloadManager& m) {
    m.SetContentHosts(hosts);
    // One try per host makes the expected count 3 x 1 connections before the good host is reached.
    m.SetTriesPerHost(1);
    return m.Request(HostGroup::Content, "version_map.txt", "", Into(first), 2);
  });
  EXPECT_EQ(first.code, 0) << first.message;
  EXPECT_EQ(connections(), 3);

  Reply map, probe;
  // Runs on the same engine without setting the hosts again, since the remembered failures are
  // what is being tested.
  engine.Run([&](DownloadManager& m) {
    m.Request(HostGroup::Content, "version_map.txt", "", Into(map), 2);
    return m.Probe(HostGroup::Content, "patchs/1_0_0/ZORV.exe.patch", "", ProbeInto(probe), 5);
  });
  EXPECT_EQ(map.code, 0) << map.message;
  EXPECT_EQ(map.body, "{\"version\":\"1_0_0\"}");
  EXPECT_EQ(probe.code, 0) << probe.message;
  EXPECT_TRUE(probe.exists);
  EXPECT_EQ(connections(), 3);
  // The first request, the map and the probe, one each.
  EXPECT_EQ(Requests("good"), 3u);
}

TEST_F(DownloadRequestsTest, BodyTravelsAsPost) {
  TransferHarness engine;
  Reply reply;
  engine.Run([&](DownloadManager& m) {
    m.SetContentHosts({server_->BaseUrl("good")});
    return m.Request(HostGroup::Content, "gate/post", "{\"a\":1}", Into(reply), 2);
  });
  EXPECT_EQ(reply.code, 0) << reply.message;
  // The request text handed back is path, "/" and body joined; with an empty body the path stands
  // alone, as the outcome table checks.
  EXPECT_EQ(reply.request, "gate/post/{\"a\":1}");
  const auto log = server_->AccessLog("good");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].body, "{\"a\":1}");
}

// Separates three answers: found and not found both give code 0 and differ in exists, while a host
// that cannot be reached gives -2.
TEST_F(DownloadRequestsTest, ProbeRangeOutcomes) {
  TransferHarness engine;
  Reply reply;
  const bool found = engine.Run([&](DownloadManager& m) {
    m.SetContentHosts({server_->BaseUrl("good")});
    return m.Probe(HostGroup::Content, "patchs/1_0_0/ZORV.exe.patch", "", ProbeInto(reply), 5);
  });
  EXPECT_TRUE(found);
  EXPECT_EQ(reply.code, 0);
  EXPECT_TRUE(reply.exists);
  // Asks for the first byte alone, enough to learn that the file exists without fetching it.
  EXPECT_EQ(server_->AccessLog("good").at(0).range, "bytes=0-0");

  server_->ClearAccessLogs();
  Reply missing;
  engine.Run([&](DownloadManager& m) {
    m.SetContentHosts({server_->BaseUrl("missing"), server_->BaseUrl("good")});
    return m.Probe(HostGroup::Content, "patchs/1_0_0/ZORV.exe.patch", "", ProbeInto(missing), 5);
  });
  EXPECT_EQ(missing.code, 0);
  EXPECT_FALSE(missing.exists);
  // Unlike in Request, a 404 is a final answer here: it is neither tried again nor taken to the
  // next host.
  EXPECT_EQ(Requests("missing"), 1u);
  EXPECT_EQ(Requests("good"), 0u);

  Reply failed;
  engine.Run([&](DownloadManager& m) {
    m.SetContentHosts({NginxServer::RefusedUrl()});
    return m.Probe(HostGroup::Content, "x", "", ProbeInto(failed), 5);
  });
  EXPECT_EQ(failed.code, -2);
  EXPECT_EQ(failed.message, "Couldn't connect to server");

  Reply none;
  const bool noHost = engine.Run([&](DownloadManager& m) {
    m.SetContentHosts({});
    return m.Probe(HostGroup::Content, "x", "", ProbeInto(none), 5);
  });
  EXPECT_FALSE(noHost);
  // With no host a probe returns false and makes no callback, where Request would report -1
  // through it.
  EXPECT_EQ(none.calls, 0);
}

TEST_F(DownloadRequestsTest, FetchUrlOneTryWithItsTimeOut) {
  TransferHarness engine;
  Reply ok;
  engine.Run([&](DownloadManager& m) {
    // Takes a full URL instead of the host list; the base URL already ends in "/".
    return m.FetchUrl(server_->BaseUrl("good") + "big.txt", "", Into(ok), 3);
  });
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.body.size(), 100000u);

  Reply notFound;
  engine.Run([&](DownloadManager& m) {
    return m.FetchUrl(server_->BaseUrl("missing") + "x", "", Into(notFound), 3);
  });
  EXPECT_EQ(notFound.code, -2);
  EXPECT_EQ(notFound.message, "404");
  EXPECT_EQ(Requests("missing"), 1u);

  // One byte a second: the 8 s total time-out ends the request.
  Reply slow;
  const auto start = std::chrono::steady_clock::now();
  engine.Run([&](DownloadManager& m) {
    return m.FetchUrl(server_->BaseUrl("stall") + "big.txt", "", Into(slow), 3);
  });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(slow.code, -2);
  EXPECT_EQ(slow.message, "Timeout was reached");
  // The lower bound shows that the total time-out ended the request and not an earlier error; the
  // upper one leaves no room for a second try, which would take about 16 s.
  EXPECT_GT(seconds, 7.5);
  EXPECT_LT(seconds, 10.0);
}

TEST_F(DownloadRequestsTest, ClearingRunningStopsABlockingRequestAtOnceWithoutCallback) {
  TransferHarness engine;
  Reply reply;
  // Stop is called straight from a second thread, because the Run below is taken up by the
  // blocking request. The half second lets that request reach the stalling host first.
  std::thread stopper([&engine] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    engine.manager().Stop();
  });
  const auto start = std::chrono::steady_clock::now();
  engine.Run([&](DownloadManager& m) {
    m.SetContentHosts({server_->BaseUrl("stall"), server_->BaseUrl("good")});
    return m.Request(HostGroup::Content, "big.txt", "", Into(reply), 2);
  });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Must come before the end of the test: destroying a thread that is still joinable ends the
  // process, and this one refers to engine.
  stopper.join();
  EXPECT_LT(seconds, 2.5);
  EXPECT_EQ(reply.calls, 0);
  // A stop is not a failed try: the request neither tries the stalling host again nor moves on to
  // the good one.
  EXPECT_EQ(Requests("good"), 0u);
  EXPECT_EQ(Requests("stall"), 1u);
}

TEST_F(DownloadRequestsTest, TelemetryQueueSendsOneBodyPerFlushInUrlOrder) {
  TransferHarness engine;
  const std::string track = server_->BaseUrl("good") + "track";
  engine.Run([&](DownloadManager& m) {
    // Passes the tracking URL back unchanged and points the callback URL at the good host, so
    // CallbackUrl() below yields /v1/adjust.
    m.SetReportEndpoints(m.TrackingUrl(), server_->BaseUrl("good") + "v1/adjust");
    m.Report("{\"n\":1}", track, false);
    m.Report("a=1&b=2", m.CallbackUrl(), false);
    m.Report("{\"n\":2}", track, false);
    m.Report("{\"n\":3}", track, false);
    // A report with an empty URL; the log of four requests below shows that it does not reach the
    // host.
    m.Report("{\"n\":4}", "", false);
    // One flush more than the four reports that get sent, so the last one adds no request.
    for (int i = 0; i < 5; ++i) m.FlushReports();
    return 0;
  });
  const auto log = server_->AccessLog("good");
  ASSERT_EQ(log.size(), 4u);
  // "https://localhost:P/track" sorts before ".../v1/adjust".
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log[i].method, "POST");
    EXPECT_EQ(log[i].uri, "/track");
    EXPECT_EQ(log[i].body, "{\"n\":" + std::to_string(i + 1) + "}");
  }
  EXPECT_EQ(log[3].method, "GET");
  EXPECT_EQ(log[3].uri, "/v1/adjust");
  EXPECT_EQ(log[3].args, "a=1&b=2");
  // The static reply of /v1/adjust, which was asked last.
  EXPECT_EQ(engine.Run([](DownloadManager& m) { return m.Reports().LastResponse(); }), "{}");

  server_->ClearAccessLogs();
  engine.Run([&](DownloadManager& m) {
    // With true as the last argument the report goes out without any FlushReports call.
    m.Report("{\"now\":1}", track, true);
    return 0;
  });
  ASSERT_EQ(server_->AccessLog("good").size(), 1u);
  EXPECT_EQ(server_->AccessLog("good")[0].body, "{\"now\":1}");
}

}  // namespace
}  // namespace testing_support
