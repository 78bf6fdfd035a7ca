/*
 * Turns a language file or memory block into a map from key to text and answers lookups from it.
 * Both loaders cut their input into lines, KeepLine decodes and trims them, and Install parses
 * them and swaps the result in. ParseLines instead merges its lines into the map already there.
 * Lookup puts the overrides on top and expands the escape pairs in its own copy, so the stored
 * texts keep them. One mutex guards both maps, and parsing is done before it is taken.
 */
#include "Launcher/core/language_table.h"

#include <cstdint>

#include "Launcher/core/file_ops.h"

namespace ktn {

namespace {

// Language files are read the way the Windows decoder reads them: every byte that does not
// start a valid UTF-8 sequence becomes U+FFFD, so the texts are always valid UTF-8.
std::string DecodeUtf8(const std::string& bytes) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t length = 0;
    uint32_t lowest = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      lowest = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      lowest = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      lowest = 0x10000;
    }
    bool valid = length != 0 && i + length <= bytes.size();
    // Keeps the payload bits of the lead byte: five for a length of 2, four for 3 and three for 4.
    uint32_t code = length ? c & (0xFF >> (length + 1)) : 0;
    for (size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the end of Unicode. E0 80 80 decodes to
    // 0, below the 0x800 that a three-byte form must reach.
    if (valid && (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
      valid = false;
    if (valid) {
      out.append(bytes, i, length);
      i += length;
    } else {
      out.append(kReplacement);
      // Advances one byte only, so every byte of a broken sequence is judged again: E0 80 41
      // becomes two U+FFFD followed by "A".
      ++i;
    }
  }
  return out;
}

// Blanks and the control characters up to U+001D; U+001E and U+001F stay.
bool IsTrimmed(char c) {
  // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and would
  // pass as control characters, cutting UTF-8 texts at their ends.
  unsigned char u = static_cast<unsigned char>(c);
  return u == 0x20 || u <= 0x1D;
}

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

void KeepLine(const std::string& raw, std::vector<std::string>& lines) {
  std::string line = Trim(DecodeUtf8(raw));
  if (!line.empty()) lines.push_back(std::move(line));
}

void ReplaceAll(std::string& text, const std::string& from, char to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), 1, to);
    // Steps past the character just written, so replaced text is not scanned again.
    ++pos;
  }
}

}  // namespace

bool LanguageTable::LoadFile(const std::string& path) {
  std::string content;
  if (!ReadWholeFile(path, content)) {
    Clear();
    return false;
  }
  // Text mode: CR LF arrives as LF. Lines come in pieces of at most 4095 bytes, the LF
  // counted, and a NUL ends what the piece holds.
  constexpr size_t kPiece = 4095;
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < content.size()) {
    std::string piece;
    while (pos < content.size() && piece.size() < kPiece) {
      char c = content[pos++];
      // The CR of a CR LF pair is dropped before it counts towards the piece; a CR without LF is
      // kept like any other character.
      if (c == '\r' && pos < content.size() && content[pos] == '\n') continue;
      piece.push_back(c);
      if (c == '\n') break;
    }
    if (size_t nul = piece.find('\0'); nul != std::string::npos) piece.resize(nul);
    KeepLine(piece, lines);
  }
  Install(lines);
  return true;
}

bool LanguageTable::LoadMemory(const std::string& block) {
  std::vector<std::string> lines;
  // The added LF closes a last line that has none. Lines have no length limit here, and text after
  // a NUL starts a new line, whereas LoadFile drops the rest of the piece. A CR before the LF goes
  // when the line is trimmed.
  std::string text = block + '\n';
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\0') continue;
    KeepLine(text.substr(start, i - start), lines);
    start = i + 1;
  }
  Install(lines);
  return true;
}

// New keys are added, existing ones get the new text, and overrides stay in force.
bool LanguageTable::ParseLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return false;
  TextMap parsed;
  ParseInto(lines, parsed);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [key, value] : parsed) language_[key] = std::move(value);
  return true;
}

void LanguageTable::ParseInto(const std::vector<std::string>& lines, TextMap& map) {
  for (const std::string& line : lines) {
    std::vector<std::string> tokens;
    size_t start = 0;
    while (start <= line.size()) {
      size_t end = line.find('=', start);
      if (end == std::string::npos) end = line.size();
      if (end > start) tokens.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    // Empty tokens were not collected, so "A==B" still gives A and B, while "A=" has one token,
    // "A=B=C" has three, and both lines are dropped. A value therefore cannot contain '='.
    if (tokens.size() != 2) continue;
    std::string key = Trim(tokens[0]);
    // A semicolon anywhere in the key discards the line, which covers commented-out entries; in
    // the value it is allowed. When a key occurs twice, the later line wins.
    if (key.find(';') != std::string::npos) continue;
    map[key] = Trim(tokens[1]);
  }
}

void LanguageTable::Install(const std::vector<std::string>& lines) {
  TextMap parsed;
  ParseInto(lines, parsed);
  // Declared after parsed, so the lock is released first and the old texts, now in parsed, are
  // freed outside it.
  std::lock_guard<std::mutex> lock(mutex_);
  language_.swap(parsed);
  overrides_.clear();
}

std::string LanguageTable::Lookup(const std::string& key) const {
  if (key.empty()) return std::string();
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = language_.find(key);
    // The language map decides whether a key exists: an override for a key it lacks has no effect
    // until a line defines that key.
    if (found == language_.end()) return std::string();
    auto replaced = overrides_.find(key);
    text = replaced != overrides_.end() ? replaced->second : found->second;
  }
  if (!text.empty()) {
    ReplaceAll(text, "\\r", '\r');
    ReplaceAll(text, "\\n", '\n');
  }
  return text;
}

std::string LanguageTable::GetString(const std::string& key) const {
  return Lookup(key);
}

std::string LanguageTable::GetStringUtf8(const std::string& key) const {
  // The loaders decode their keys the same way, so a key with invalid bytes is looked up in the
  // form in which it was stored.
  return Lookup(DecodeUtf8(key));
}

void LanguageTable::SetOverride(const std::string& key, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  overrides_[key] = text;
}

void LanguageTable::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  language_.clear();
  overrides_.clear();
}

LanguageTable& GetLanguageTable() {
  static LanguageTable table;
  return table;
}

}  // namespace ktn
