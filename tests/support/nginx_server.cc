/*
 * Runs real servers as child processes on loopback ports: nginx with a configuration written from
 * the added hosts, and a Python script started with a root folder and a drop limit. Both take
 * their certificates from one authority made on first use, and both start the same way: pick free
 * ports, spawn, wait until the child is ready, and try again on new ports if it is not. Hosts must
 * be added before Start, which gives them their ports; URLs built earlier carry port 0. What nginx
 * was asked is read back from its access log files.
 */
#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

// The authority, a localhost certificate it signed, and a self-signed one it did not.
struct TestAuthority {
  TempDir dir;
  std::string caPem, certPem, keyPem, untrustedPem, untrustedKey;

  TestAuthority() {
    caPem = dir.Sub("ca.pem");
    certPem = dir.Sub("localhost.pem");
    keyPem = dir.Sub("localhost.key");
    untrustedPem = dir.Sub("untrusted.pem");
    untrustedKey = dir.Sub("untrusted.key");
    const std::string d = dir.path();
    // Signing a request takes its extensions from a file. Both names are in it, so a URL may use
    // localhost or 127.0.0.1.
    WriteFile(dir.Sub("san.ext"),
              "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // set -e ends the script at the first openssl call that fails, so the exit code below speaks
    // for all of them. The folder's path stands in single quotes and must not contain one.
    const std::string script =
        "set -e; cd '" + d + "';" + "openssl req -x509" + ec +
        " -keyout ca.key -out ca.pem -days 2 -subj /CN=ktn-test-authority"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign;" +
        "openssl req" + ec + " -keyout localhost.key -out localhost.csr -subj /CN=localhost;" +
        "openssl x509 -req -in localhost.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
        " -out localhost.pem -days 2 -extfile san.ext;" +
        "openssl req -x509" + ec +
        " -keyout untrusted.key -out untrusted.pem -days 2 -subj /CN=localhost"
        " -addext subjectAltName=DNS:localhost,IP:127.0.0.1;";
    int code = -1;
    RunCommand("(" + script + ") >/dev/null 2>&1", &code);
    // Without certificates no TLS server here could start, so the process ends at once.
    if (code != 0) std::abort();
  }
};

// A local static: the keys are made once per process, at the first call, and shared by all the
// servers.
TestAuthority& Authority() {
  static TestAuthority authority;
  return authority;
}

// Starts the program found on PATH and returns its pid, or -1. The log is opened for appending, so
// the output of repeated attempts adds up in it. The caller has to reap the child, which StopChild
// does.
pid_t Spawn(const std::vector<std::string>& args, const std::string& logPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  // The pointers lead into args, which must stay unchanged until the spawn call returns. The list
  // has to end with a null pointer.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool CanConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Ready once the server has written its own pid into readyFile (after it bound its ports)
// and every port answers. Without the pid check a port that another test's server took
// first would look open although this server failed to bind it.
bool WaitForPorts(const std::vector<int>& ports, pid_t pid, const std::string& readyFile) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // The child has already exited, after a failed bind for instance, so waiting out the ten
    // seconds would be pointless.
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    // An empty text reads as 0, which is no child's pid. Until the pid matches, no port is tried,
    // since && stops at the first false.
    bool all = std::atoi(ReadFile(readyFile).c_str()) == pid;
    for (int port : ports) all = all && CanConnect(port);
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Asks the child to end, gives it five seconds, then kills it. The pid is set to -1 afterwards, so
// a second call, such as the one from a destructor after Stop, does nothing.
void StopChild(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // 0 means the child is still running. Its pid, or -1 for a child already reaped, ends the loop.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid = -1;
}

// Empty fields are kept, because AccessLog picks fields by position: "GET\t/a\t\t200" gives four
// parts, the third empty. Tabs inside a value arrive escaped, so a raw tab always separates.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return parts;
}

// Undoes the JSON escaping of the log format (quotes, backslashes, \uXXXX for bytes).
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    if (c == 'u' && i + 4 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 4), nullptr, 16)));
      i += 4;
    } else if (c == 'n') {
      out.push_back('\n');
    } else if (c == 't') {
      out.push_back('\t');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

NginxServer::NginxServer() {
  // Set for the whole process and inherited by children started later; it stays set after this
  // object is gone.
  setenv("CURL_CA_BUNDLE", CaBundlePath().c_str(), 1);
  release_ = dir_.Sub("release");
  // nginx does not create the parent folders of its log and temporary paths, so they have to exist
  // before it starts.
  RunCommand("mkdir -p '" + release_ + "' '" + dir_.Sub("logs") + "' '" + dir_.Sub("tmp") + "'");
}

NginxServer::~NginxServer() {
  Stop();
}

const std::string& NginxServer::CaBundlePath() {
  return Authority().caPem;
}

int NginxServer::FreePort() {
  return FreePorts(1).front();
}

// Binding to port 0 lets the kernel choose. The sockets stay open until the last one is bound, so
// the ports all differ. Once closed, a port can be taken by another process before the caller
// binds it, which is why the servers start in up to three attempts.
std::vector<int> NginxServer::FreePorts(size_t count) {
  std::vector<int> fds, ports;
  for (size_t i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    fds.push_back(fd);
    ports.push_back(ntohs(addr.sin_port));
  }
  for (int fd : fds) close(fd);
  return ports;
}

// The port was free a moment ago and nobody listens on it, so a connection is refused.
std::string NginxServer::RefusedUrl() {
  return "https://127.0.0.1:" + std::to_string(FreePort()) + "/";
}

void NginxServer::AddHost(NginxHostOptions options) {
  if (!options.root.empty()) {
    std::error_code error;
    std::filesystem::create_directories(options.root, error);
    // create_directories also returns false for a folder that already exists, so the error code is
    // what gets checked.
    EXPECT_FALSE(error) << options.root << ": " << error.message();
  }
  hosts_.push_back(Host{std::move(options), 0});
}

// The location matches the path exactly. Quotes and backslashes are escaped for nginx's
// single-quoted string: it's becomes it\'s. A $name in the body would still be expanded by nginx
// as a variable.
std::string NginxServer::StaticReply(const std::string& path, const std::string& body, int status,
                                     const std::string& type) {
  std::string escaped;
  for (char c : body) {
    if (c == '\'' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return "location = " + path + " { default_type " + type + "; return " + std::to_string(status) +
         " '" + escaped + "'; }\n";
}

// The hosts' ports must be set before this runs, because they go into the listen lines and into
// the URLs that replace the placeholders.
std::string NginxServer::WriteConfig(int sinkPort) {
  const TestAuthority& ca = Authority();
  const std::string d = dir_.path();
  std::ostringstream conf;
  // Started as root, nginx would hand its workers to an unprivileged user, who may not be able to
  // read the test's folders.
  if (geteuid() == 0) conf << "user root;\n";
  conf << "worker_processes 4;\npid " << d << "/nginx.pid;\nerror_log " << d
       << "/logs/error.log warn;\n"
       << "events { worker_connections 4096; }\n"
       << "http {\n"
       << "  default_type application/octet-stream;\n"
       << "  client_body_temp_path " << d << "/tmp/body;\n"
       << "  proxy_temp_path " << d << "/tmp/proxy;\n"
       << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n"
       << "  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
       << "  scgi_temp_path " << d << "/tmp/scgi;\n"
       << "  log_format ktn escape=json "
          "'$request_method\\t$uri\\t$args\\t$status\\t$http_range\\t$body_bytes_sent\\t$request_"
          "body';\n"
       << "  sendfile on;\n  keepalive_requests 100000;\n  keepalive_timeout 60s;\n"
       << "  client_body_in_single_buffer on;\n  client_body_buffer_size 1m;\n"
       << "  server { listen 127.0.0.1:" << sinkPort
       << "; access_log off; location / { return 200 '{}'; } }\n";
  for (Host& host : hosts_) {
    const NginxHostOptions& o = host.options;
    conf << "  server {\n    listen 127.0.0.1:" << host.port << (o.plainHttp ? "" : " ssl")
         << ";\n    server_name localhost;\n";
    if (!o.plainHttp) {
      conf << "    ssl_certificate " << (o.untrustedCertificate ? ca.untrustedPem : ca.certPem)
           << ";\n    ssl_certificate_key "
           << (o.untrustedCertificate ? ca.untrustedKey : ca.keyPem) << ";\n";
    }
    // The log is named after the host, and AccessLog finds it by that name, so hosts with the same
    // name would share one log.
    conf << "    access_log " << d << "/logs/" << o.name << ".access.log ktn;\n"
         << "    root " << (o.root.empty() ? release_ : o.root) << ";\n";
    std::string extra = o.extraConfig;
    for (size_t at; (at = extra.find("@SINK@")) != std::string::npos;) {
      extra.replace(at, 6, "http://127.0.0.1:" + std::to_string(sinkPort));
    }
    for (size_t at; (at = extra.find("@BASE:")) != std::string::npos;) {
      const size_t close = extra.find('@', at + 6);
      if (close == std::string::npos) break;
      extra.replace(at, close + 1 - at, BaseUrl(extra.substr(at + 6, close - at - 6)));
    }
    conf << "    " << extra << "\n  }\n";
  }
  conf << "}\n";
  const std::string path = dir_.Sub("nginx.conf");
  WriteFile(path, conf.str());
  return path;
}

bool NginxServer::Start(std::string* error) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Two hosts on one port would both be served by the first of them.
    std::vector<int> ports = FreePorts(hosts_.size() + 1);
    // One port more than there are hosts was asked for. The last goes to the sink, and the rest
    // line up with hosts_ by index.
    const int sinkPort = ports.back();
    ports.pop_back();
    for (size_t i = 0; i < hosts_.size(); ++i) hosts_[i].port = ports[i];
    const std::string conf = WriteConfig(sinkPort);
    // With "daemon off;" nginx stays the direct child, so pid_ is the process that writes the pid
    // file and the one that StopChild can signal and reap.
    pid_ = Spawn({"nginx", "-p", dir_.path(), "-c", conf, "-g", "daemon off;"},
                 dir_.Sub("logs/stderr.log"));
    if (pid_ > 0 && WaitForPorts(ports, pid_, dir_.Sub("nginx.pid"))) return true;
    StopChild(pid_);
  }
  if (error) *error = ReadFile(dir_.Sub("logs/error.log")) + ReadFile(dir_.Sub("logs/stderr.log"));
  return false;
}

void NginxServer::Stop() {
  StopChild(pid_);
}

int NginxServer::Port(const std::string& name) const {
  for (const Host& host : hosts_)
    if (host.options.name == name) return host.port;
  return 0;
}

std::string NginxServer::BaseUrl(const std::string& name) const {
  for (const Host& host : hosts_) {
    if (host.options.name != name) continue;
    return std::string(host.options.plainHttp ? "http" : "https") +
           "://localhost:" + std::to_string(host.port) + "/";
  }
  // Nothing can be reached on port 0, so a mistyped name fails in the request instead of reaching
  // another host.
  return "https://localhost:0/";
}

int NginxServer::Requests(const std::string& name, const std::string& uri) const {
  int count = 0;
  // The uri is compared without its query, which the log keeps in a field of its own. Each call
  // reads the log afresh and so waits at least 60 ms.
  for (const AccessEntry& entry : AccessLog(name)) count += entry.uri == uri;
  return count;
}

std::vector<AccessEntry> NginxServer::AccessLog(const std::string& name) const {
  // nginx logs a request after its reply went out: wait until the log has been still for a
  // moment so that a request the client just finished is in it.
  const std::string path = dir_.Sub("logs/" + name + ".access.log");
  std::string text = ReadFile(path);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::string again = ReadFile(path);
    // Two equal reads 60 ms apart count as still. A log that keeps growing is taken as it stands
    // after two seconds.
    if (again == text) break;
    text = std::move(again);
  }
  std::vector<AccessEntry> entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = SplitTabs(line);
    // The log format writes seven fields; a line with fewer is passed over. Line breaks in a
    // request body are escaped, so each request stays on one line.
    if (f.size() < 7) continue;
    AccessEntry e;
    e.method = f[0];
    e.uri = Unescape(f[1]);
    e.args = Unescape(f[2]);
    e.status = std::atoi(f[3].c_str());
    e.range = f[4];
    e.bytesSent = std::atoll(f[5].c_str());
    e.body = Unescape(f[6]);
    entries.push_back(std::move(e));
  }
  return entries;
}

void NginxServer::ClearAccessLogs() {
  for (const Host& host : hosts_) {
    // Emptied in place, not deleted: nginx keeps the file open and would go on writing into a
    // deleted one.
    std::ofstream(dir_.Sub("logs/" + host.options.name + ".access.log"), std::ios::trunc);
  }
}

DroppingServer::DroppingServer(const std::string& root, long long dropAfter)
    : root_(root), dropAfter_(dropAfter) {}

DroppingServer::~DroppingServer() {
  Stop();
}

bool DroppingServer::Start() {
  const TestAuthority& ca = Authority();
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = NginxServer::FreePort();
    // The script gets its port, root, drop limit, certificate, key and log path in this order.
    // Readiness is read from a file beside the log, its name ending in .ready, which must hold the
    // child's pid.
    pid_ = Spawn({"python3", std::string(KTN_SOURCE_DIR) + "/tests/support/dropping_server.py",
                  std::to_string(port_), root_, std::to_string(dropAfter_), ca.certPem, ca.keyPem,
                  dir_.Sub("requests.log")},
                 dir_.Sub("stderr.log"));
    if (pid_ > 0 && WaitForPorts({port_}, pid_, dir_.Sub("requests.log.ready"))) return true;
    StopChild(pid_);
  }
  return false;
}

void DroppingServer::Stop() {
  StopChild(pid_);
}

std::string DroppingServer::BaseUrl() const {
  return "https://localhost:" + std::to_string(port_) + "/";
}

std::vector<std::string> DroppingServer::RequestLog() const {
  std::vector<std::string> lines;
  // Read as it is at this moment, without the wait for a still log that AccessLog makes.
  std::istringstream in(ReadFile(dir_.Sub("requests.log")));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace testing_support
