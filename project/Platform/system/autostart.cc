/*
 * Stores a quoted program path as a desktop entry file and recovers it from there. Writing strips
 * the quotes, applies two layers of escaping and replaces the file in one step; reading finds the
 * Exec line and undoes the layers in the opposite order. Both directions, and deletion, get the
 * file's location from the same function, whose empty result makes them fail. The escaping and its
 * inverse must change together, or entries already written can no longer be read back.
 */
#include "Platform/system/autostart.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/system/atomic_file.h"
#include "Platform/system/xdg_dirs.h"

namespace platform {

namespace {

constexpr char kExecKey[] = "Exec=";

bool HasControlCharacter(const std::string& text) {
  // The unsigned type matters: where char is signed, the bytes of non-ASCII UTF-8 text would be
  // negative and count as control characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Inverse of the string escapes: "\s", "\n", "\t", "\r" and "\\".
bool UnescapeDesktopString(const std::string& value, std::string& out) {
  out.clear();
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    // A backslash at the very end has nothing to escape, so the value is malformed.
    if (++i == value.size()) return false;
    switch (value[i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        return false;
    }
  }
  return true;
}

// Inverse of the quoting: exactly one double-quoted argument, "%%" for "%".
bool UnquoteExecArgument(const std::string& exec, std::string& program) {
  if (exec.size() < 2 || exec.front() != '"' || exec.back() != '"') return false;
  program.clear();
  // The bounds leave out the outer quotes. A quote, backtick or dollar sign inside them is
  // accepted only after a backslash.
  for (size_t i = 1; i + 1 < exec.size(); ++i) {
    char c = exec[i];
    if (c == '\\') {
      // With i + 2 at the size, the next character is the closing quote, which must not be taken
      // as an escaped one.
      if (i + 2 >= exec.size()) return false;
      char next = exec[++i];
      if (next != '"' && next != '`' && next != '$' && next != '\\') return false;
      program += next;
    } else if (c == '%') {
      if (i + 2 >= exec.size() || exec[i + 1] != '%') return false;
      program += '%';
      ++i;
    } else if (c == '"' || c == '`' || c == '$') {
      return false;
    } else {
      program += c;
    }
  }
  return true;
}

// The program path of a value text "<path>".
bool ProgramOfValue(const std::string& text, std::string& program) {
  // The minimum of three characters refuses a pair of quotes with no path between them.
  if (text.size() < 3 || text.front() != '"' || text.back() != '"') return false;
  program = text.substr(1, text.size() - 2);
  return true;
}

}  // namespace

std::string AutostartEntryPath(const std::string& name) {
  // The name becomes one part of a path and also the Name line of the entry, so a slash could lead
  // to another folder and a newline could add lines to the file.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      HasControlCharacter(name))
    return "";
  std::string config = XdgConfigHome();
  if (config.empty()) return "";
  return config + "/autostart/" + name + ".desktop";
}

bool BuildAutostartExec(const std::string& program, std::string& exec) {
  if (program.empty() || HasControlCharacter(program) ||
      !g_utf8_validate(program.data(), static_cast<gssize>(program.size()), nullptr))
    return false;
  // The first pass quotes the argument, the second doubles each backslash for the string layer.
  // The path /a$b becomes "/a\$b" and then "/a\\$b"; a single backslash in the path ends up as
  // four.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A lone "%" would start a field code.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  exec.clear();
  for (char c : quoted) {
    if (c == '\\') exec += '\\';
    exec += c;
  }
  return true;
}

bool ReadAutostartValue(const std::string& name, std::string& text) {
  std::string path = AutostartEntryPath(name);
  std::string content;
  if (path.empty() || !ReadRegularFile(path, content)) return false;
  bool in_entry_group = false;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.front() == '[') {
      // Exec lines in other groups, such as those for extra actions, are skipped. The comparison
      // is exact, so a header with trailing blanks does not open the group.
      in_entry_group = line == "[Desktop Entry]";
    } else if (in_entry_group && line.compare(0, sizeof kExecKey - 1, kExecKey) == 0) {
      std::string exec, program;
      // The string escapes come off before the quoting, the reverse of how BuildAutostartExec put
      // them on. The first Exec line of the group decides: if it does not parse, no later one is
      // tried.
      if (!UnescapeDesktopString(line.substr(sizeof kExecKey - 1), exec) ||
          !UnquoteExecArgument(exec, program))
        return false;
      text = "\"" + program + "\"";
      return true;
    }
  }
  return false;
}

bool WriteAutostartValue(const std::string& name, const std::string& text) {
  std::string path = AutostartEntryPath(name);
  std::string program, exec;
  if (path.empty() || !ProgramOfValue(text, program) || !BuildAutostartExec(program, exec))
    return false;
  // WriteFileAtomically does not create folders, and a new user account may have no autostart
  // folder yet.
  if (!EnsureFolder(path.substr(0, path.find_last_of('/')))) return false;
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + name + "\n" + kExecKey + exec +
                      "\nTerminal=false\n";
  return WriteFileAtomically(path, entry);
}

bool DeleteAutostartEntry(const std::string& name) {
  std::string path = AutostartEntryPath(name);
  if (path.empty()) return false;
  // An entry that was already missing counts as deleted.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace platform
