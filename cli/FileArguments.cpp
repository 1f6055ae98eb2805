#include "cli/FileArguments.h"

#include <unistd.h>

#include <vector>

#include "cli/Exit.h"
#include "profile/TerminalText.h"

namespace vlx::cli {

namespace {

ProfileFormat ParseFormat(const std::string& word) {
  if (word == "cus") return ProfileFormat::Cus;
  if (word == "json") return ProfileFormat::Json;
  return ProfileFormat::Syx;  // the option's check allows nothing else
}

// A failed file operation with the file, the system's reason and, for a
// missing folder, the folder.
[[noreturn]] void FailFile(const std::string& path, const EInOutError& e) {
  // 100 is the editor's own "Read beyond end of file", no system error.
  if (e.ErrorCode <= 0 || e.ErrorCode == 100) throw Failure{ExitFile, e.what()};
  const std::string damage = e.Damage.empty() ? "" : ". " + e.Damage;
  throw Failure{ExitFile, FileErrorText(path == "-" ? "standard input" : path, e.ErrorCode) + damage};
}

}  // namespace

ProfileFormat FormatFor(const std::string& path, const std::string& option, const char* optionName) {
  if (!option.empty()) return ParseFormat(option);
  if (path == "-")
    throw Failure{ExitUsage, std::string("- (standard input or output) needs ") + optionName + " cus, json or syx"};
  try {
    return FormatOfPath(path);
  } catch (const EProfileFormatError& e) {
    if (FileExtension(path).empty())
      throw Failure{ExitFile, path + ": the name has no extension; the known ones are .cus, .json and .syx (or give " +
                                  optionName + ")"};
    throw Failure{ExitFile, std::string(e.what()) + " (or give " + optionName + ")"};
  }
}

TLoadedProfile LoadProfile(const CommonOptions& common, const std::string& path, ProfileFormat format) {
  TLoadedProfile p;
  try {
    p = ReadProfile(path, format);
  } catch (const EInOutError& e) {
    FailFile(path, e);
  }
  for (const auto& n : p.Notes) Note(common, n);
  return p;
}

void CheckOutput(const std::string& path, ProfileFormat format) {
  if (path == "-" && format != ProfileFormat::Json && isatty(STDOUT_FILENO))
    throw Failure{ExitUsage, std::string("a .") + FormatName(format) +
                                 " profile is binary: it is not written to a terminal (redirect standard output)"};
}

void StoreProfile(const std::string& path, const TParaTable& table, ProfileFormat format) {
  if (path == "-") {
    CheckOutput(path, format);
    const std::vector<uint8_t> bytes = EncodeProfileAs(table, format);
    const std::string text(bytes.begin(), bytes.end());
    // JSON may meet a terminal: DEL and C1 in names are escaped as well.
    WriteOut(format == ProfileFormat::Json ? JsonWithControlsEscaped(text) : text);
    return;
  }
  try {
    WriteProfileAs(path, table, format);
  } catch (const EInOutError& e) {
    FailFile(path, e);
  }
}

}  // namespace vlx::cli
