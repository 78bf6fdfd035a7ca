// The texts of the current UI language by language key ("STRING_..."), with the channel's
// replacements on top. Loaded on Main, read on both threads: every operation takes the
// table's lock, and a load parses into new maps before it swaps them in, so a reader sees
// either the old language or the new one.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ktn {

class LanguageTable {
 public:
  // Empties both maps, then reads the language file line by line (pieces of at most 4095
  // bytes). False only when the file cannot be read; both maps are then empty.
  bool LoadFile(const std::string& path);
  // The same for a whole language file in memory; a NUL byte also ends a line.
  bool LoadMemory(const std::string& block);
  // Adds the "key = value" lines to the language map; false when given no line.
  bool ParseLines(const std::vector<std::string>& lines);

  // The text of a key, "" when the language file does not define it; "\r" and "\n" pairs
  // become CR and LF. Texts are UTF-8, so both forms give the same result.
  std::string GetString(const std::string& key) const;
  std::string GetStringUtf8(const std::string& key) const;

  // A channel replacement; it lasts until the next load.
  void SetOverride(const std::string& key, const std::string& text);
  void Clear();

 private:
  using TextMap = std::map<std::string, std::string>;

  // Replaces both maps with a language map built from lines.
  void Install(const std::vector<std::string>& lines);
  std::string Lookup(const std::string& key) const;
  static void ParseInto(const std::vector<std::string>& lines, TextMap& map);

  mutable std::mutex mutex_;
  TextMap language_;
  TextMap overrides_;
};

LanguageTable& GetLanguageTable();

}  // namespace ktn
