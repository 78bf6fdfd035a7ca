#include "Launcher/core/version_map_json.h"

#include <iterator>
#include <utility>

#include "Launcher/core/json_helpers.h"
#include "Launcher/core/name_checks.h"
#include "Platform/base/error_codes.h"

namespace ktn {

namespace {

constexpr char kVersionEntryName[] = "version";
// The MD5 of zero bytes, the one digest accepted together with a size of 0.
constexpr char kEmptyFileMd5[] = "d41d8cd98f00b204e9800998ecf8427e";

// Names from a hostile map may hold control characters; keep them out of error texts.
std::string Printable(const std::string& name) {
  std::string text = name;
  for (char& c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return text;
}

platform::Result Fail(VersionMap& map, std::string reason) {
  map.clear();
  return platform::Result::Failure(platform::kErrorInvalidData, std::move(reason));
}

// Every file is checked against its digest and fetched by its size; an entry without them
// would install whatever arrives, or an empty file without asking at all.
platform::Result CheckEntry(VersionMap& map, const std::string& name, const FileEntry& entry,
                            bool sized) {
  if (name == kVersionEntryName) return platform::Result::Success();
  if (!IsMd5Text(entry.md5) || !sized) {
    return Fail(map, "version map entry \"" + Printable(name) + "\" lacks its md5 or size");
  }
  if (entry.size == 0 && entry.md5 != kEmptyFileMd5) {
    return Fail(map, "version map entry \"" + Printable(name) + "\" is empty but has another md5");
  }
  return platform::Result::Success();
}

std::string UnsafeNameReason(const std::string& name) {
  return "unsafe file name in version map: \"" + Printable(name) + "\"";
}

platform::Result CheckNames(VersionMap& map) {
  std::string badName;
  if (!CheckVersionMapNames(map, badName)) return Fail(map, UnsafeNameReason(badName));
  return platform::Result::Success();
}

// The few pieces of JSON that the plain form is made of; any other text stops it.
class PlainScanner {
 public:
  explicit PlainScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool Take(char c) {
    SkipBlanks();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool Text(std::string_view& out) {
    if (!Take('"')) return false;
    const char* start = p_;
    for (; p_ != end_; ++p_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20 || c >= 0x7f || c == '\\') return false;
    }
    return false;
  }

  // At most 18 digits, so the value fits; no sign, fraction, exponent or leading zero.
  bool Size(int64_t& out) {
    SkipBlanks();
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const size_t digits = static_cast<size_t>(p_ - start);
    if (digits == 0 || digits > 18 || (digits > 1 && *start == '0')) return false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    out = 0;
    for (const char* d = start; d != p_; ++d) out = out * 10 + (*d - '0');
    return true;
  }

  // The next character after blanks is c; nothing is taken.
  bool Next(char c) {
    SkipBlanks();
    return p_ != end_ && *p_ == c;
  }

  bool AtEnd() {
    SkipBlanks();
    return p_ == end_;
  }

 private:
  void SkipBlanks() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  const char* p_;
  const char* end_;
};

// After a member: true with more when another follows, true without when the object ends.
bool NextMember(PlainScanner& in, bool& more) {
  more = in.Take(',');
  return more || in.Take('}');
}

// What the plain reader gathers: the map while one is given, the first refusal, the version.
struct PlainRead {
  VersionMap* map = nullptr;
  platform::Result refusal;
  // The first name that is not a safe relative name, checked as the entries come, since
  // VersionMapFromJson checks the names only once every entry has passed. The empty name is
  // one of them, so whether one was found is a flag of its own.
  bool hasBadName = false;
  std::string badName;
};

// One entry's object after its name. The first entry VersionMapFromJson would refuse sets
// the refusal and ends the storing, but not the reading: only a text of the plain form to its end
// is decided here. The names come in rising order, so each is added at the map's end.
bool ReadPlainEntry(PlainScanner& in, std::string_view name, PlainRead& read,
                    std::string_view& md5) {
  if (!in.Take('{')) return false;
  FileEntry entry;
  bool hasMd5 = false;
  bool sized = false;
  if (!in.Take('}')) {
    for (bool more = true; more;) {
      std::string_view key;
      if (!in.Text(key) || !in.Take(':')) return false;
      if (key == "md5" && !hasMd5 && in.Text(md5)) {
        hasMd5 = true;
      } else if (key == "size" && !sized && in.Size(entry.size)) {
        sized = true;
      } else {
        return false;
      }
      if (!NextMember(in, more)) return false;
    }
  }
  if (!read.map || !read.refusal.Ok()) return true;
  std::string path(name);
  entry.md5.assign(md5);
  read.refusal = CheckEntry(*read.map, path, entry, sized);
  if (!read.refusal.Ok()) return true;
  if (!read.hasBadName && !IsSafeRelativeName(path)) {
    read.hasBadName = true;
    read.badName = path;
  }
  read.map->emplace_hint(read.map->end(), std::move(path), std::move(entry));
  return true;
}

// Entries in strictly rising name order (after last, when there is one).
bool RisingName(std::string_view name, std::string_view& last, bool& first) {
  if (!first && !(last < name)) return false;
  first = false;
  last = name;
  return true;
}

bool ReadPlainList(PlainScanner& in, PlainRead& read) {
  if (!in.Take('{')) return false;
  if (in.Take('}')) return true;
  std::string_view last;
  bool first = true;
  for (bool more = true; more;) {
    std::string_view name, md5;
    if (!in.Text(name) || !RisingName(name, last, first) || !in.Take(':') ||
        !ReadPlainEntry(in, name, read, md5) || !NextMember(in, more)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<platform::Result> ReadPlainVersionMap(std::string_view text, VersionMap* map,
                                                    std::string& version) {
  PlainScanner in(text);
  VersionMap entries;
  PlainRead read;
  if (map) read.map = &entries;
  // The list form's "version" text, or the "md5" of the flat form's entry "version".
  std::string_view versionText;
  bool hasVersion = false;
  bool textVersion = false;
  bool hasList = false;
  bool flat = false;
  std::string_view last;
  bool first = true;
  if (!in.Take('{')) return std::nullopt;
  if (!in.Take('}')) {
    for (bool more = true; more;) {
      std::string_view key;
      if (!in.Text(key) || !in.Take(':')) return std::nullopt;
      if (key == "list") {
        if (hasList || !ReadPlainList(in, read)) return std::nullopt;
        hasList = true;
      } else if (key == "version" && in.Next('"')) {
        if (hasVersion || !in.Text(versionText)) return std::nullopt;
        hasVersion = true;
        textVersion = true;
      } else {
        std::string_view md5;
        if (!RisingName(key, last, first) || !ReadPlainEntry(in, key, read, md5)) {
          return std::nullopt;
        }
        flat = true;
        if (key == "version") {
          if (hasVersion) return std::nullopt;
          versionText = md5;
          hasVersion = true;
        }
      }
      if (!NextMember(in, more)) return std::nullopt;
    }
  }
  const bool listForm = hasList && !flat && textVersion;
  const bool flatForm = flat && !hasList && hasVersion && !textVersion;
  if (!(listForm || flatForm) || !in.AtEnd()) return std::nullopt;
  if (map) {
    if (read.refusal.Ok() && read.hasBadName) {
      read.refusal =
          platform::Result::Failure(platform::kErrorInvalidData, UnsafeNameReason(read.badName));
    }
    if (!read.refusal.Ok()) {
      map->clear();
      return std::move(read.refusal);
    }
    *map = std::move(entries);
  }
  version.assign(versionText);
  return platform::Result::Success();
}

Json::Value VersionMapToJson(const VersionMap& map, const std::string& version) {
  Json::Value root(Json::objectValue);
  root["version"] = version;
  // The reference points into root, so the loop fills the returned value directly. An empty map
  // still gets an empty "list" object.
  Json::Value& list = root["list"] = Json::Value(Json::objectValue);
  for (const auto& [name, entry] : map) {
    Json::Value& member = list[name];
    member["md5"] = entry.md5;
    member["size"] = static_cast<Json::Int64>(entry.size);
  }
  return root;
}

platform::Result VersionMapFromJson(const Json::Value& value, VersionMap& map) {
  map.clear();
  if (value.isNull()) return platform::Result::Success();
  if (!value.isObject()) return Fail(map, "version map is not a JSON object");
  const Json::Value* source = &value;
  if (value.isMember("list") && !value["list"].isNull()) {
    source = &value["list"];
    if (!source->isObject()) return Fail(map, "version map \"list\" is not an object");
  }
  for (auto it = source->begin(); it != source->end(); ++it) {
    const std::string name = NameFromList(it.name());
    const Json::Value& item = *it;
    // "a\\b" and "a/b" name one file: which entry counts would be left to chance. The
    // members come in name order, so a name after the last one is new without a search.
    const bool last = map.empty() || std::prev(map.end())->first < name;
    if (!last && map.count(name)) {
      return Fail(map, "version map names \"" + Printable(name) + "\" twice");
    }
    if (!item.isObject() && !item.isNull()) {
      return Fail(map, "version map entry \"" + Printable(name) + "\" is not an object");
    }
    FileEntry entry;
    bool sized = false;
    if (item.isObject()) {
      const Json::Value& md5 = item["md5"];
      if (!JsonScalarToText(md5, entry.md5)) {
        return Fail(map, "version map entry \"" + Printable(name) + "\" has a bad md5");
      }
      const Json::Value& size = item["size"];
      if (!size.isNull()) {
        if (!size.isInt64() || size.asInt64() < 0) {
          return Fail(map, "version map entry \"" + Printable(name) + "\" has a bad size");
        }
        entry.size = size.asInt64();
        sized = true;
      }
    }
    platform::Result checked = CheckEntry(map, name, entry, sized);
    if (!checked.Ok()) return checked;
    map.emplace_hint(last ? map.end() : map.lower_bound(name), name, std::move(entry));
  }
  return CheckNames(map);
}

}  // namespace ktn
