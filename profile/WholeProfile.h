// Whether a file is a whole profile of the editor: a ".cus" file of 21
// records (4,536 bytes). The editor opens only such a file from its command
// line, and offers to write only over such a file when it closes.
#pragma once

#include <string>

namespace vlx {

enum class ProfileFileKind {
  Whole,     // a regular ".cus" file of 4,536 bytes
  Missing,   // nothing at the path
  NotWhole,  // anything else: another extension, another size, a folder, ...
};

struct TProfileFileCheck {
  ProfileFileKind Kind = ProfileFileKind::Whole;
  // For the user, naming path: what the file is instead ("/a/b.json is a
  // JSON profile, not a .cus profile"); empty for a whole profile.
  std::string Reason;
  // For a ".json" or ".syx" file: the command that makes a .cus profile of
  // it ("vellox-cli convert /a/b.json /a/b.cus"); empty otherwise.
  std::string Convert;
};

TProfileFileCheck CheckWholeProfile(const std::string& path);

// The refusal of a file that is no whole profile: "Not opened: REASON."
// and, for a .json or .syx file, how to make a .cus profile of it.
std::string NotOpenedText(const TProfileFileCheck& check);

// path as one word for a POSIX shell: as it is when it holds only
// characters that need no quoting, otherwise in single quotes.
std::string ShellWord(const std::string& path);

}  // namespace vlx
