// vellox-cli read: the controller's profile, printed or written to a file.
#include <optional>

#include "cli/DeviceCommand.h"
#include "cli/Exit.h"
#include "cli/FileArguments.h"

namespace vlx::cli {

namespace {

class ReadCommand : public DeviceCommand {
 public:
  explicit ReadCommand(const CommonOptions& common)
      : DeviceCommand(common, "read", "read the controller's profile; print it, or write FILE") {}

  int Run() override {
    // Stays empty when no -o was given, and then the profile is printed as a table instead of
    // stored.
    std::optional<ProfileFormat> format;
    if (!out_.empty()) {
      // The format and the terminal check come before the session, so a name without a known
      // extension or a binary form bound for a terminal fails before the controller is asked for
      // anything.
      format = FormatFor(out_, format_, "--format");  // before talking to the controller
      CheckOutput(out_, *format);
    }
    auto session = ConnectedSession(true);
    const TParaTable table = TableOfDumpBody(session->ReadBody());
    // A list-position problem only gives a note here; the profile is still printed or stored.
    if (const auto problem = ListPositionProblem(table))
      Note("the controller holds " + *problem + "; write and convert take it only with --raw");
    if (!format) {
      WriteOut(ProfileTableText(table, true));
      return ExitOk;
    }
    StoreProfile(out_, table, *format);
    const std::string where = out_ == "-" ? "standard output" : out_;
    // Every format but .syx gets this note, because the fields the controller does not keep hold
    // factory defaults there.
    if (*format != ProfileFormat::Syx)
      Note("the controller keeps no names, pad channels and data types, control modes or enable flags: " + where +
           " holds the factory defaults for them");
    Note("read the controller's profile into " + where);
    return ExitOk;
  }

 protected:
  void AddOptions(CLI::App& sub) override {
    sub.add_option("-o,--output", out_, "write the profile to FILE (.cus, .json or .syx; - is standard output)")
        ->type_name("FILE");
    AddFormatOption(sub, format_);
  }

 private:
  // out_ is empty without -o; format_ is empty without --format, which leaves the format to the
  // extension.
  std::string out_, format_;
};

}  // namespace

std::unique_ptr<Command> MakeReadCommand(const CommonOptions& common) {
  return std::make_unique<ReadCommand>(common);
}

}  // namespace vlx::cli
