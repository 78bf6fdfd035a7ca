#include "Launcher/core/json_helpers.h"

#include <glib.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/paths.h"
#include "Platform/base/error_codes.h"
#include "Platform/system/autostart.h"
#include "Platform/system/disk_space.h"
#include "Platform/system/registry_store.h"

namespace ktn {

namespace {

constexpr char kRunKeySuffix[] = "\\CurrentVersion\\Run";

// Compares only the end of the key, case-sensitively, so the part before the suffix does not
// matter.
bool IsRunKey(const std::string& key) {
  constexpr size_t n = sizeof kRunKeySuffix - 1;
  return key.size() >= n && key.compare(key.size() - n, n, kRunKeySuffix) == 0;
}

// Appends the scalar elements of an array, or the value itself when it is a scalar.
void AppendScalars(const Json::Value& value, std::vector<std::string>& list) {
  std::string text;
  if (!value.isArray()) {
    if (JsonScalarToText(value, text)) list.push_back(text);
    return;
  }
  // A null element is a scalar with the text "", so it adds an empty entry instead of being
  // skipped.
  for (Json::ArrayIndex i = 0; i < value.size(); ++i)
    if (JsonScalarToText(value[i], text)) list.push_back(text);
}

// Outside a JSON text's strings everything is ASCII, so the whole text can be escaped at once.
std::string EscapeOutsideAscii(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const gunichar code =
        c < 0x80 ? c
                 : g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
    // GLib returns -1 for an invalid sequence and -2 for one cut off by the end of the text. In
    // both cases a single byte is copied and the scan resumes at the next one.
    if (c < 0x80 || code == static_cast<gunichar>(-1) || code == static_cast<gunichar>(-2)) {
      out.push_back(text[i++]);
      continue;
    }
    char escaped[16];
    if (code < 0x10000) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    } else {
      // Characters above U+FFFF need a surrogate pair. For U+1F600, rest is 0xF600: its upper bits
      // give 0xd800 + 0x3d = d83d and its low ten bits 0xdc00 + 0x200 = de00. The twelve
      // characters and the terminator fit in escaped.
      const gunichar rest = code - 0x10000;
      std::snprintf(escaped, sizeof escaped, "\\u%04x\\u%04x", 0xd800 + (rest >> 10),
                    0xdc00 + (rest & 0x3ff));
    }
    out += escaped;
    i = static_cast<size_t>(g_utf8_next_char(text.data() + i) - text.data());
  }
  return out;
}

}  // namespace

// Members are visited in sorted order, and the arrays of each are searched before the next member
// is looked at. A hit inside an earlier array therefore wins over a direct member that sorts
// later: looking for "x" in {"a":[{"x":1}],"x":2} gives 1. When nothing is found, out keeps its
// old value.
bool FindJsonMember(const Json::Value& value, const std::string& name, Json::Value& out) {
  try {
    if (!value.isObject()) return false;
    for (const std::string& member : value.getMemberNames()) {
      const Json::Value& child = value[member];
      if (member == name && !child.isNull()) {
        out = child;
        return true;
      }
      if (child.isArray()) {
        for (Json::ArrayIndex i = 0; i < child.size(); ++i)
          if (FindJsonMember(child[i], name, out)) return true;
      }
    }
  } catch (const std::exception&) {
  }
  return false;
}

platform::Result ParseJson(const std::string& text, Json::Value& out) {
  return ParseJson(text.data(), text.size(), out);
}

platform::Result ParseJson(const char* data, size_t size, Json::Value& out) {
  if (!data || size == 0) return platform::Result::Failure(platform::kErrorInvalidData, "");
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (reader->parse(data, data + size, &out, &errors) && errors.empty()) {
      return platform::Result::Success();
    }
    return platform::Result::Failure(platform::kErrorInvalidData, std::move(errors));
  } catch (const std::bad_alloc& e) {
    return platform::Result::Failure(platform::kErrorNotEnoughMemory, e.what());
  } catch (const std::exception& e) {
    return platform::Result::Failure(platform::kErrorInvalidData, e.what());
  }
}

// Only a true result sets text; for arrays and objects it keeps its former content, so callers
// must check the result before using it.
bool JsonScalarToText(const Json::Value& value, std::string& text) {
  try {
    if (value.isNull()) {
      text.clear();
      return true;
    }
    if (value.isBool()) {
      text = value.asBool() ? "true" : "false";
      return true;
    }
    if (value.isString() || value.isNumeric()) {
      text = value.asString();
      return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

bool JsonToStringList(const Json::Value& value, const std::string& name,
                      std::vector<std::string>& list) {
  list.clear();
  Json::Value found;
  if (!FindJsonMember(value, name, found)) return false;
  AppendScalars(found, list);
  // A member that exists but holds an empty array, or only arrays and objects, gives false just
  // like a missing member.
  return !list.empty();
}

bool JsonToStringList(const std::string& path, std::vector<std::string>& list) {
  std::string text;
  Json::Value root;
  if (!ReadWholeFile(path, text) || !ParseJson(text, root).Ok() || !root.isArray()) return false;
  AppendScalars(root, list);
  return true;
}

std::string JsonToFileText(const Json::Value& value) {
  try {
    // The writer's own escaping reads bytes that are no UTF-8 as if they were, and a file
    // would then give back other text (a folder name of another encoding, say). So the text
    // is written raw and only valid characters outside ASCII are escaped, as the writer
    // escapes them; any other byte stays as it was and reads back unchanged.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "\t";
    builder["emitUTF8"] = true;
    return EscapeOutsideAscii(Json::writeString(builder, value));
  } catch (const std::exception&) {
    return "";
  }
}

std::string JsonToNetworkText(const Json::Value& value) {
  try {
    // The writer copies a string's bytes as they are, and a folder name or a server's text
    // need not be UTF-8; a strict collector refuses the whole body for one such byte.
    // Outside strings the text is ASCII, so the whole text can be repaired at once.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return ToValidUtf8Text(Json::writeString(builder, value));
  } catch (const std::exception&) {
    return "";
  }
}

std::string ToValidUtf8Text(const std::string& text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    const gunichar code =
        g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
    if (code == static_cast<gunichar>(-1) || code == static_cast<gunichar>(-2)) {
      out += kReplacement;
      ++i;
      continue;
    }
    const size_t next = static_cast<size_t>(g_utf8_next_char(text.data() + i) - text.data());
    out.append(text, i, next - i);
    i = next;
  }
  return out;
}

bool WriteJsonFile(const std::string& path, const Json::Value& value) {
  // An empty array or object still gives a non-empty text, so saving an empty list does replace
  // the file.
  std::string text = JsonToFileText(value);
  // A value that could not be written out must not replace the file with nothing.
  if (text.empty()) return false;
  return WriteWholeFile(path, text);
}

bool WriteStringListFile(const std::string& path, const std::vector<std::string>& list) {
  // Created explicitly as an array, because a default value is null and an empty list would then
  // be written as "null", which the list reader rejects.
  Json::Value array(Json::arrayValue);
  for (const std::string& text : list) array.append(text);
  return WriteJsonFile(path, array);
}

// Empty pieces at the start and in the middle are kept: "a,,b," split at ',' gives "a", "" and "b"
// and returns 3. The last separator moves start to the end of the text, which ends the loop
// without a further piece.
int SplitString(const std::string& text, char separator, std::vector<std::string>& list) {
  list.clear();
  if (text.empty()) return 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t found = text.find(separator, start);
    if (found == std::string::npos) found = text.size();
    list.push_back(text.substr(start, found - start));
    start = found + 1;
  }
  return static_cast<int>(list.size());
}

std::string FormatDuration(uint32_t seconds) {
  // The largest uint32_t value has 1193046 hours, so the longest result is 13 characters. As an
  // example, 90061 seconds become "25:01:01".
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", seconds / 3600, seconds % 3600 / 60,
                seconds % 60);
  return buffer;
}

bool GetDiskFreeBytes(const std::string& path, uint64_t& total, uint64_t& free) {
  return platform::GetDiskSpace(MakeAbsolutePath(path), total, free);
}

int WriteRegistryRunValue(const std::string& firstKey, const std::string& secondKey,
                          const std::string& name, const std::string& text) {
  std::string stored;
  if (IsRunKey(firstKey)) {
    // Both Run keys stand for the one autostart entry.
    if (platform::ReadAutostartValue(name, stored) && stored == text)
      return kRegistryValueUnchanged;
    return platform::WriteAutostartValue(name, text) ? kRegistryValueWritten : kRegistryValueFailed;
  }
  bool read = platform::ReadRegistryStoreValue(firstKey, name, stored);
  if (!read && !secondKey.empty()) read = platform::ReadRegistryStoreValue(secondKey, name, stored);
  if (read && stored == text) return kRegistryValueUnchanged;
  if (platform::WriteRegistryStoreValue(firstKey, name, text)) return kRegistryValueWritten;
  if (secondKey.empty()) return kRegistryValueFailed;
  return platform::WriteRegistryStoreValue(secondKey, name, text) ? kRegistryValueWritten
                                                                  : kRegistryValueFailed;
}

// Works on the one key it is given. A value that WriteRegistryRunValue placed under its second key
// has to be deleted by passing that key.
bool DeleteRegistryValue(const std::string& key, const std::string& name) {
  if (IsRunKey(key)) return platform::DeleteAutostartEntry(name);
  return platform::DeleteRegistryStoreValue(key, name);
}

}  // namespace ktn
