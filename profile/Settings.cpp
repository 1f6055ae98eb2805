/*
 * Reads and rewrites single keys of a line-based INI file, and finds the running program's folder.
 * ReadLines loads the whole file as lines and remembers its line end. SectionName and KeyOf
 * classify each line, and SameText compares names without regard to case. ReadIniString returns
 * the first matching key inside a matching section. WriteIniString replaces that line or inserts a
 * new one, joins the lines with the remembered line end and hands the bytes to
 * WriteFileAtomically, turning its errors into EVlxError.
 */
#include "profile/Settings.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>
#include <vector>

#include "profile/ProfileFile.h"

namespace vlx {

namespace {

// Strips only spaces and tabs, not other whitespace; a line of blanks gives an empty string. For "
// a b\t", b is 2 and e is 4, giving "a b".
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct IniText {
  std::vector<std::string> Lines;
  // The line end WriteIniString puts after every line.
  std::string Eol = "\n";
};

IniText ReadLines(const std::string& path) {
  IniText ini;
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives no lines: ReadIniString then returns its default, and
  // WriteIniString builds a new file.
  if (!in) return ini;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  // A single CRLF anywhere makes the whole file CRLF when it is written back.
  if (text.find("\r\n") != std::string::npos) ini.Eol = "\r\n";
  std::size_t start = 0;
  // A final line end adds no empty line: after it, start equals the size and the loop ends.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // The '\r' of a CRLF is dropped, so lines compare the same whatever their line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ini.Lines.push_back(std::move(line));
    start = end + 1;
  }
  return ini;
}

// "[name]" gives name; any other line gives nothing.
bool SectionName(const std::string& line, std::string& name) {
  const std::string t = Trim(line);
  // Brackets are looked for after trimming, so "  [ System ]  " gives "System".
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  name = Trim(t.substr(1, t.size() - 2));
  return true;
}

bool KeyOf(const std::string& line, std::string& key, std::string& value) {
  const std::string t = Trim(line);
  // Lines starting with ';' or '#' are comments. The first '=' splits the line, so "a=b=c" gives
  // key "a" and value "b=c".
  if (t.empty() || t[0] == ';' || t[0] == '#') return false;
  const auto eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(t.substr(0, eq));
  value = Trim(t.substr(eq + 1));
  return true;
}

}  // namespace

std::string ReadIniString(const std::string& iniPath, const std::string& section, const std::string& key,
                          const std::string& def) {
  const IniText ini = ReadLines(iniPath);
  bool inSection = false;
  for (const auto& line : ini.Lines) {
    std::string name, k, v;
    if (SectionName(line, name)) {
      // Every header switches the state, so a repeated section of the same name is searched too.
      inSection = SameText(name, section);
    } else if (inSection && KeyOf(line, k, v) && SameText(k, key)) {
      // Quotes are removed only when both ends hold the same quote: "'x'" gives x, "'x\"" stays as
      // it is.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return def;
}

void WriteIniString(const std::string& iniPath, const std::string& section, const std::string& key,
                    const std::string& value) {
  IniText ini = ReadLines(iniPath);
  const std::string entry = key + "=" + value;
  bool inSection = false, written = false;
  std::ptrdiff_t sectionEnd = -1;  // index after the last non-empty line of the section
  // Stops at the first matching key; a later duplicate of it is left unchanged.
  for (std::size_t i = 0; i < ini.Lines.size() && !written; ++i) {
    std::string name, k, v;
    if (SectionName(ini.Lines[i], name)) {
      inSection = SameText(name, section);
      // A header with no keys after it yet puts the insertion point right after the header.
      if (inSection) sectionEnd = static_cast<std::ptrdiff_t>(i) + 1;
    } else if (inSection) {
      if (KeyOf(ini.Lines[i], k, v) && SameText(k, key)) {
        ini.Lines[i] = entry;
        written = true;
      } else if (!Trim(ini.Lines[i]).empty()) {
        // Blank lines do not move the end, so a new key goes before the blank lines separating
        // sections. Comment lines do move it.
        sectionEnd = static_cast<std::ptrdiff_t>(i) + 1;
      }
    }
  }
  if (!written) {
    if (sectionEnd >= 0) {
      // With several sections of the name, sectionEnd belongs to the last one seen.
      ini.Lines.insert(ini.Lines.begin() + sectionEnd, entry);
    } else {
      // A blank line separates the new section from a non-blank last line.
      if (!ini.Lines.empty() && !Trim(ini.Lines.back()).empty()) ini.Lines.emplace_back();
      ini.Lines.push_back("[" + section + "]");
      ini.Lines.push_back(entry);
    }
  }
  std::string text;
  for (const auto& line : ini.Lines) text += line + ini.Eol;
  try {
    WriteFileAtomically(iniPath, std::vector<uint8_t>(text.begin(), text.end()));
  } catch (const EInOutError& e) {
    // The damage sentence from EInOutError, when set, follows the path after ". ".
    throw EVlxError(ErrorReason::Io, "Unable to write to " + iniPath + (e.Damage.empty() ? "" : ". " + e.Damage));
  } catch (const EVlxError&) {
    throw EVlxError(ErrorReason::Io, "Unable to write to " + iniPath);
  }
}

std::string ExecutableDir() {
  char buf[PATH_MAX];
  // One byte of buf is left out of readlink's count. readlink writes no terminator, so the string
  // is built from exactly n bytes.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<std::size_t>(n));
  // Keeps everything up to and including the last '/'.
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace vlx
