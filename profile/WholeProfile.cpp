/*
 * Decides whether a path names a whole .cus profile and words the refusal when it does not.
 * CheckWholeProfile tests in order: stat, folder, regular file, format from the path, then size
 * against ProfileSize. It stops at the first test that fails and records a Reason. For a JSON or
 * SysEx file it also builds a convert command whose paths ShellWord quotes, and NotOpenedText
 * turns the result into the user's message.
 */
#include "profile/WholeProfile.h"

#include <sys/stat.h>

#include <cerrno>

#include "profile/ParaTable.h"
#include "profile/ProfileFile.h"
#include "profile/ProfileFormats.h"

namespace vlx {

std::string ShellWord(const std::string& path) {
  // An empty path is never plain, so it becomes ''.
  const bool plain = !path.empty() && path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                             "0123456789_./+-:@%,=") == std::string::npos;
  if (plain) return path;
  std::string quoted = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen): a'b gives 'a'\''b'.
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

TProfileFileCheck CheckWholeProfile(const std::string& path) {
  TProfileFileCheck c;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    // Only a missing entry, or a missing folder on the way to it, counts as Missing. Other stat
    // failures, such as denied access, are NotWhole.
    if (err == ENOENT || err == ENOTDIR) {
      c.Kind = ProfileFileKind::Missing;
      c.Reason = path + " does not exist";
    } else {
      c.Kind = ProfileFileKind::NotWhole;
      c.Reason = path + " cannot be read: " + InOutErrorText(err, path);
    }
    return c;
  }
  // Every early return from here on is NotWhole.
  c.Kind = ProfileFileKind::NotWhole;
  if (S_ISDIR(st.st_mode)) {
    c.Reason = path + " is a folder, not a profile file";
    return c;
  }
  if (!S_ISREG(st.st_mode)) {
    c.Reason = path + " is not a regular file";
    return c;
  }
  ProfileFormat format{};
  try {
    format = FormatOfPath(path);
  } catch (const EProfileFormatError&) {
    c.Reason = path + " is not a .cus profile";
    return c;
  }
  if (format != ProfileFormat::Cus) {
    c.Reason = path + (format == ProfileFormat::Json ? " is a JSON profile" : " is a parameter dump (SysEx)") +
               ", not a .cus profile";
    // The extension after the last '.' is replaced, so /a/b.json gives /a/b.cus.
    c.Convert = "vellox-cli convert " + ShellWord(path) + " " + ShellWord(path.substr(0, path.rfind('.')) + ".cus");
    return c;
  }
  // A file of the right extension but another size is refused with both sizes named.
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
