// The base of vellox-cli's commands. Each command is a class in a file of its
// own (cli/<Name>Command.cpp) that adds its subcommand and its options to the
// program's CLI11 application and runs when that subcommand is chosen;
// cli/main.cpp lists the commands in the order --help shows them. Options
// more than one command takes are declared here, once.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

namespace vlx::cli {

// The options every command takes (they stand before or after the command).
struct CommonOptions {
  std::string Port;          // --port
  int TimeoutMs = 1000;      // --timeout
  bool Quiet = false;        // -q, --quiet
  bool NoUsbCheck = false;   // --no-usb-check
  std::string Api = "auto";  // --midi-api: auto, alsa or jack
};

// Adds the common options to the program's application.
void AddCommonOptions(CLI::App& app, CommonOptions& options);
// A note on stderr, unless --quiet.
void Note(const CommonOptions& common, const std::string& text);

class Command {
 public:
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Adds the subcommand, with its own options, to app.
  CLI::App* Register(CLI::App& app);
  // What the command does once the command line is read: the exit code, or
  // Failure (cli/Exit.h) and the core's exceptions, which main turns into
  // a line on stderr and an exit code.
  virtual int Run() = 0;

 protected:
  Command(const CommonOptions& common, const char* name, const char* description)
      : common_(common), name_(name), description_(description) {}
  // The command's own options and arguments.
  virtual void AddOptions(CLI::App& sub) { (void)sub; }

  const CommonOptions& Common() const { return common_; }
  void Note(const std::string& text) const { cli::Note(common_, text); }

 private:
  const CommonOptions& common_;
  const char* name_;
  const char* description_;
};

// ---- options of more than one command

// A whole number in lo..hi; a word that is no number is called that.
CLI::Validator NumberIn(long long lo, long long hi);

// The profile file a command reads: FILE (.cus, .json or .syx; - is
// standard input), required.
CLI::Option* AddProfileArgument(CLI::App& sub, std::string& path);
// The format of a file whatever its name: --format (of FILE), or --from
// (of IN) and --to (of OUT).
CLI::Option* AddFormatOption(CLI::App& sub, std::string& format, const char* option = "--format",
                             const char* file = "FILE");
CLI::Option* AddNoVerifyFlag(CLI::App& sub, bool& noVerify);
CLI::Option* AddRawFlag(CLI::App& sub, bool& raw);

// ---- the commands, each in its own file

std::unique_ptr<Command> MakePortsCommand(const CommonOptions& common);
std::unique_ptr<Command> MakeInfoCommand(const CommonOptions& common);
std::unique_ptr<Command> MakeReadCommand(const CommonOptions& common);
std::unique_ptr<Command> MakeWriteCommand(const CommonOptions& common);
std::unique_ptr<Command> MakeResetCommand(const CommonOptions& common);
std::unique_ptr<Command> MakeShowCommand(const CommonOptions& common);
std::unique_ptr<Command> MakeDiffCommand(const CommonOptions& common);
std::unique_ptr<Command> MakeConvertCommand(const CommonOptions& common);
std::unique_ptr<Command> MakeMonitorCommand(const CommonOptions& common);
std::unique_ptr<Command> MakeDoctorCommand(const CommonOptions& common);

}  // namespace vlx::cli
