#include "profile/WholeProfile.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>

#include "profile/ParaTable.h"
#include "profile/ProfileFile.h"

namespace vlx {

namespace {

// The extension of the file name, in small letters, with its dot; empty
// for a name without one.
std::string ExtensionOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string WithCusExtension(const std::string& path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".cus";
  return path.substr(0, dot) + ".cus";
}

}  // namespace

std::string ShellWord(const std::string& path) {
  const bool plain = !path.empty() && path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                             "0123456789_./+-:@%,=") == std::string::npos;
  if (plain) return path;
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

TProfileFileCheck CheckWholeProfile(const std::string& path) {
  TProfileFileCheck c;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      c.Kind = ProfileFileKind::Missing;
      c.Reason = path + " does not exist";
    } else {
      c.Kind = ProfileFileKind::NotWhole;
      c.Reason = path + " cannot be read: " + InOutErrorText(err, path);
    }
    return c;
  }
  c.Kind = ProfileFileKind::NotWhole;
  if (S_ISDIR(st.st_mode)) {
    c.Reason = path + " is a folder, not a profile file";
    return c;
  }
  if (!S_ISREG(st.st_mode)) {
    c.Reason = path + " is not a regular file";
    return c;
  }
  const std::string ext = ExtensionOf(path);
  if (ext == ".json" || ext == ".syx") {
    c.Reason = path + (ext == ".json" ? " is a JSON profile" : " is a parameter dump (SysEx)") +
               ", not a .cus profile";
    c.Convert = "vellox-cli convert " + ShellWord(path) + " " + ShellWord(WithCusExtension(path));
    return c;
  }
  if (ext != ".cus") {
    c.Reason = path + " is not a .cus profile";
    return c;
  }
  if (static_cast<std::size_t>(st.st_size) != ProfileSize) {
    c.Reason = path + " holds " + std::to_string(st.st_size) + " bytes; a profile file has " +
               std::to_string(ProfileSize) + " bytes";
    return c;
  }
  c.Kind = ProfileFileKind::Whole;
  return c;
}

std::string NotOpenedText(const TProfileFileCheck& check) {
  std::string text = "Not opened: " + check.Reason + ".";
  if (!check.Convert.empty()) text += "\nTo edit it, make a .cus profile of it first:\n" + check.Convert;
  return text;
}

}  // namespace vlx
