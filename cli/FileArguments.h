// The profile files named on vellox-cli's command line: "-" is standard
// input or output, with the format given by an option; any other name says
// its format by its extension.
#pragma once

#include <string>

#include "cli/Command.h"
#include "profile/ProfileFormats.h"

namespace vlx::cli {

// The format an option gives (cus, json or syx), else the one the path's
// extension names. Failure (exit 1) for "-" without the option, (exit 4)
// for a name without a known extension; optionName is the option to name.
ProfileFormat FormatFor(const std::string& path, const std::string& option, const char* optionName);

// Reads and checks a profile; its notes (defaults filled in) go to stderr
// unless --quiet. Failure (exit 4) when the file cannot be read.
TLoadedProfile LoadProfile(const CommonOptions& common, const std::string& path, ProfileFormat format);

// Refuses, before any work is done, to write a binary form to a terminal
// (Failure, exit 1).
void CheckOutput(const std::string& path, ProfileFormat format);

// Writes the table to path ("-": standard output) in format; Failure
// (exit 4) when it cannot be written.
void StoreProfile(const std::string& path, const TParaTable& table, ProfileFormat format);

}  // namespace vlx::cli
