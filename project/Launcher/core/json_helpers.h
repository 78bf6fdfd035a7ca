// jsoncpp with the program's fixed settings, and small text helpers. jsoncpp throws on some
// conversions; nothing here lets an exception out.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/base/result.h"

namespace ktn {

// Depth-first member search that looks into arrays of objects but not into nested objects;
// a null member counts as absent.
bool FindJsonMember(const Json::Value& value, const std::string& name, Json::Value& out);
// The reader's default settings (comments, trailing commas, a leading byte-order mark).
// kErrorInvalidData for an empty text (with no message) or any reported error (with the
// reader's message); kErrorNotEnoughMemory when the reader ran out of memory.
platform::Result ParseJson(const std::string& text, Json::Value& out);
// The same on size bytes at data, so a reply is parsed where it arrived, without a copy.
platform::Result ParseJson(const char* data, size_t size, Json::Value& out);

// A JSON scalar as text: a string unchanged, null as "", booleans as "true"/"false",
// numbers in decimal. False for arrays and objects.
bool JsonScalarToText(const Json::Value& value, std::string& text);
// The member (found with FindJsonMember) as a list: each element of an array, or the single
// value. Elements that are arrays or objects are skipped. True when the list is not empty.
bool JsonToStringList(const Json::Value& value, const std::string& name,
                      std::vector<std::string>& list);
// A file holding a JSON array; its elements are appended. True for any array, also empty.
bool JsonToStringList(const std::string& path, std::vector<std::string>& list);

// Files: a tab as indentation, members sorted, characters outside ASCII as \u escapes.
std::string JsonToFileText(const Json::Value& value);
// Network bodies: compact, UTF-8 unescaped, always valid UTF-8 (see ToValidUtf8Text).
std::string JsonToNetworkText(const Json::Value& value);
// The text with every byte that does not belong to a valid UTF-8 character (a stray
// continuation byte, a cut or overlong sequence, a surrogate, a code point above U+10FFFF)
// replaced by U+FFFD; valid text comes back unchanged.
std::string ToValidUtf8Text(const std::string& text);
// JsonToFileText written with WriteWholeFile.
bool WriteJsonFile(const std::string& path, const Json::Value& value);
bool WriteStringListFile(const std::string& path, const std::vector<std::string>& list);

// Pieces between one-character separators; a trailing separator adds no empty piece.
int SplitString(const std::string& text, char separator, std::vector<std::string>& list);
// "%02d:%02d:%02d", hours never capped.
std::string FormatDuration(uint32_t seconds);

// Total and free bytes (free for the calling user) of the file system holding path, or of
// its nearest existing ancestor when path does not exist yet.
bool GetDiskFreeBytes(const std::string& path, uint64_t& total, uint64_t& free);

// The results of WriteRegistryRunValue; a failure is the only negative one.
constexpr int kRegistryValueUnchanged = 0;
constexpr int kRegistryValueWritten = 1;
constexpr int kRegistryValueFailed = -1;

// Writes one value of the registry store only when it differs. The machine's Run key
// becomes the desktop's autostart entry.
int WriteRegistryRunValue(const std::string& firstKey, const std::string& secondKey,
                          const std::string& name, const std::string& text);
// Removes a value: the Run key's value removes the autostart entry. True when it is gone.
bool DeleteRegistryValue(const std::string& key, const std::string& name);

}  // namespace ktn
