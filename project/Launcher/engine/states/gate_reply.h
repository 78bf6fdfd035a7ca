// The requests to the gate (directory) service and the reading of its replies.
//
// A reply answering "get/urls" (a GateReply) names the content hosts in "DlcAddr" and carries
// the switches inside the JSON text "Others"; a game-phase reply may carry the remote game
// map in "CDN". A reply answering "pre_download" names the next version's hosts inside the
// JSON text "info". Host lists keep only well-formed http and https base URLs with a host:
// anything else would never be fetched (or be fetched cut short), and an empty list is no
// list.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "Platform/base/result.h"

namespace ktn {

class Engine;

// "get/urls?key=..." with the device id, and "&is_qa=true" when the QA gate is asked for.
// White space is removed from every value; the values are percent-encoded, so no value can
// add a parameter of its own.
std::string BuildGatePath(Engine& engine);
// "pre_download?channel=KOREA&udid=..." in the same way.
std::string BuildPreDownloadGatePath();

// The member (found with FindJsonMember) as a list of http and https base URLs; elements of
// any other scheme, without a host, with a control character or a blank, or that libcurl
// cannot read as a URL are dropped. True when the list is not empty.
bool TakeHostList(const Json::Value& value, const std::string& name,
                  std::vector<std::string>& hosts);

// The hosts of a main-gate reply: contentHosts from the top-level "DlcAddr" and, when
// withPreDownloadHosts is set, preDownloadHosts from "PreDlcAddr" inside "Others". A failure
// (kErrorInvalidData) when the reply is not JSON (ParseJson's message) or names no content
// host ("Get DlcAddr failed").
platform::Result ParseGateAddresses(const std::string& text, std::vector<std::string>& contentHosts,
                                    std::vector<std::string>& preDownloadHosts,
                                    bool withPreDownloadHosts);
// The next version's hosts ("KOREA_pc_addr" inside the first text of "info"); hosts is
// emptied first. True when at least one host was found.
bool ParsePreDownloadGateReply(const std::string& text, std::vector<std::string>& hosts);

}  // namespace ktn
