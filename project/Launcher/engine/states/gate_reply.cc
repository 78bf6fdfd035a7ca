#include "Launcher/engine/states/gate_reply.h"
#include "Launcher/engine/engine.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Launcher/core/device_identity.h"
#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/paths.h"
#include "Launcher/engine/states/prepare_state.h"
#include "Launcher/engine/states/request_remote_state.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Platform/base/error_codes.h"

namespace ktn {

namespace {

constexpr size_t kLongDetailBytes = 128;
// A refused reply may be as large as its cap; "response.txt" keeps its start, which is
// enough to tell what the gate sent.
constexpr size_t kResponseExcerptBytes = 64 << 10;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// White space removed, then everything outside the unreserved characters percent-encoded.
std::string QueryValue(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (IsBlank(c)) continue;
    // Without the cast a byte above 127 could be negative and index outside kHex. "a b&c" becomes
    // "ab%26c": the space goes, and & is 0x26.
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// A host is used as the start of every content URL, so it must be a whole http or https URL
// with a host right after the "//", and libcurl must read it as one. Control characters and
// blanks are refused first: libcurl would cut the text at a NUL and fetch from what stands
// before it.
bool IsWebBaseUrl(const std::string& url) {
  for (char c : url) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  auto startsWith = [&](const char* prefix) {
    const std::string p(prefix);
    if (url.size() <= p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != p[i]) return false;
    }
    const char next = url[p.size()];
    return next != '/' && next != '?' && next != '#';
  };
  if (!startsWith("http://") && !startsWith("https://")) return false;
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  const bool whole = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(parsed);
  return whole;
}

size_t BodySize(const char* data, int size) {
  return data && size > 0 ? static_cast<size_t>(size) : 0;
}

// The refused game-phase reply becomes the error detail; one too long for the box goes into
// "response.txt" instead, cut to its first kResponseExcerptBytes.
void SetRefusedReplyDetail(State& state, const char* data, size_t size) {
  if (size <= kLongDetailBytes) {
    state.errorDetail.assign(data ? data : "", size);
    return;
  }
  WriteWholeFile(JoinPath(GetExceptionFolder(), "response.txt"),
                 std::string(data, std::min(size, kResponseExcerptBytes)));
  state.errorDetail = "The information has been saved to file:exception/response.txt";
}

// The content hosts of a reply that has "DlcAddr". One that names no usable host is refused,
// unless configured DlcURLs, which replace the reply's hosts anyway, are there.
bool TakeReplyHosts(Engine& engine, const Json::Value& object, std::vector<std::string>& hosts) {
  Json::Value member;
  if (!FindJsonMember(object, "DlcAddr", member)) return false;
  return TakeHostList(object, "DlcAddr", hosts) ||
         !engine.context().settings.serverSettings.DlcURLs.empty();
}

}  // namespace

std::string BuildGatePath(Engine& engine) {
  LauncherContext& context = engine.context();
  const ServerSettings& settings = context.settings.serverSettings;
  std::string path = "get/urls?key=";
  if (!settings.GateKey.empty()) {
    path += QueryValue(settings.GateKey);
  } else {
    path += "WIN10KOREA_" + QueryValue(context.texts.localGameVersion.Get());
  }
  path += "&udid=" + QueryValue(GetDeviceId());
  if (settings.QaGate) path += "&is_qa=true";
  return path;
}

std::string BuildPreDownloadGatePath() {
  return "pre_download?channel=KOREA&udid=" + QueryValue(GetDeviceId());
}

std::string State::BuildPatchPath(const std::string& name) const {
  LauncherContext& context = engine_.context();
  std::string version;
  if (phase == UpdatePhase::Launcher) {
    version = context.texts.launcherVersion.Get();
    for (char& c : version) {
      if (c == '.') c = '_';
    }
  } else {
    version = context.texts.localGameVersion.Get();
  }
  return "patchs/" + version + "/" + name;
}

bool TakeHostList(const Json::Value& value, const std::string& name,
                  std::vector<std::string>& hosts) {
  // Emptied first, so after a failure the caller holds no hosts of an earlier reply.
  hosts.clear();
  std::vector<std::string> listed;
  JsonToStringList(value, name, listed);
  for (std::string& host : listed) {
    if (IsWebBaseUrl(host)) hosts.push_back(std::move(host));
  }
  return !hosts.empty();
}

platform::Result ParseGateAddresses(const std::string& text, std::vector<std::string>& contentHosts,
                                    std::vector<std::string>& preDownloadHosts,
                                    bool withPreDownloadHosts) {
  contentHosts.clear();
  if (withPreDownloadHosts) preDownloadHosts.clear();
  Json::Value root;
  platform::Result parsed = ParseJson(text, root);
  if (!parsed.Ok()) return parsed;
  if (!TakeHostList(root, "DlcAddr", contentHosts)) {
    return platform::Result::Failure(platform::kErrorInvalidData, "Get DlcAddr failed");
  }
  if (withPreDownloadHosts) {
    Json::Value others;
    std::string othersText;
    if (FindJsonMember(root, "Others", others) && JsonScalarToText(others, othersText)) {
      Json::Value inner;
      if (ParseJson(othersText, inner).Ok()) TakeHostList(inner, "PreDlcAddr", preDownloadHosts);
    }
  }
  return platform::Result::Success();
}

bool ParsePreDownloadGateReply(const std::string& text, std::vector<std::string>& hosts) {
  hosts.clear();
  Json::Value root;
  if (!ParseJson(text, root).Ok()) return false;
  std::vector<std::string> info;
  if (!JsonToStringList(root, "info", info)) return false;
  Json::Value inner;
  if (!ParseJson(info.front(), inner).Ok()) return false;
  return TakeHostList(inner, "KOREA_pc_addr", hosts);
}

void PrepareState::OnLauncherGateReply(int code, const std::string&, const char* data, int size,
                                       const std::string&) {
  result = -1;
  if (code < 0) return;
  LauncherContext& context = engine_.context();
  Json::Value reply;
  if (!ParseJson(data, BodySize(data, size), reply).Ok()) return;
  // The launcher reads everything from the JSON text "Others", never from the top level.
  Json::Value othersText;
  Json::Value others;
  if (!FindJsonMember(reply, "Others", othersText) || !othersText.isString() ||
      !ParseJson(othersText.asString(), others).Ok()) {
    return;
  }

  Json::Value member;
  if (FindJsonMember(others, "PatchOption", member) && member.isInt()) {
    context.flags.patchOption = member.asInt();
  }
  if (FindJsonMember(others, "UseWebExtraParam", member) && member.isBool()) {
    engine_.downloads().SetCacheBusting(member.asBool());
  }
  if (FindJsonMember(others, "DeleteLogTXT", member) && member.isBool()) {
    context.flags.deleteGameLog = member.asBool();
  }
  if (FindJsonMember(others, kTransToGameName, member)) {
    WriteJsonFile(JoinPath(GetSaveFolder(), kTransToGameName), member);
  }

  std::vector<std::string> hosts;
  if (!TakeReplyHosts(engine_, others, hosts)) return;
  context.flags.forceLauncherUpdate = false;
  engine_.downloads().SetContentHosts(hosts);
  if (FindJsonMember(others, "ActivityAddr", member) && member.isString()) {
    context.texts.activityAddress.Set(member.asString());
  }
  std::string forced;
  if (FindJsonMember(others, "ForceUpdateLauncher", member) && JsonScalarToText(member, forced) &&
      !forced.empty()) {
    context.flags.forceLauncherUpdate = true;
  }
  result = 1;
}

void PrepareState::OnGameGateReply(int code, const std::string& url, const char* data, int size,
                                   const std::string& message) {
  result = -1;
  if (code < 0) {
    errorCode = code;
    errorTitle = "Request Failed:" + message;
    errorDetail = url;
    return;
  }
  const size_t bodySize = BodySize(data, size);
  Json::Value reply;
  const platform::Result parsed = ParseJson(data, bodySize, reply);
  if (!parsed.Ok()) {
    errorTitle = "Parse Failed:" + parsed.message;
    SetRefusedReplyDetail(*this, data, bodySize);
    return;
  }
  std::vector<std::string> hosts;
  if (!TakeReplyHosts(engine_, reply, hosts)) {
    errorTitle = "Invalid DlcAddr";
    SetRefusedReplyDetail(*this, data, bodySize);
    return;
  }
  engine_.downloads().SetContentHosts(hosts);

  Json::Value cdn;
  if (FindJsonMember(reply, "CDN", cdn) && cdn.isString()) {
    const std::string mapText = cdn.asString();
    // The map inside may be as large as the reply: the reply's tree goes before the map's
    // is built.
    cdn = Json::Value();
    reply = Json::Value();
    std::string version;
    if (ParseRemoteVersionMap(mapText, engine_.session().versionSlots[RemoteGameSlot], version)
            .Ok()) {
      if (!KeepRemoteMap(*this, RemoteMapPath(engine_, UpdatePhase::Game), mapText)) return;
      remoteMapGiven_ = true;
      TakeRemoteVersions(engine_, UpdatePhase::Game, version);
    }
  }
  result = 1;
}

}  // namespace ktn
