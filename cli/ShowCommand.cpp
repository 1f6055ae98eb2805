// vellox-cli show: a profile file as a table.
#include "cli/Command.h"
#include "cli/Exit.h"
#include "cli/FileArguments.h"

namespace vlx::cli {

namespace {

class ShowCommand : public Command {
 public:
  explicit ShowCommand(const CommonOptions& common) : Command(common, "show", "print a profile file as a table") {}

  int Run() override {
    // The format comes from --format or the extension before the file is read; LoadProfile puts
    // its notes on stderr.
    const TLoadedProfile p = LoadProfile(Common(), in_, FormatFor(in_, format_, "--format"));
    // FromDumpOnly is passed to the table text, just as read passes true for a profile that came
    // from the controller's dump.
    WriteOut(ProfileTableText(p.Table, p.FromDumpOnly));
    return ExitOk;
  }

 protected:
  void AddOptions(CLI::App& sub) override {
    AddProfileArgument(sub, in_);
    AddFormatOption(sub, format_);
  }

 private:
  std::string in_, format_;
};

}  // namespace

std::unique_ptr<Command> MakeShowCommand(const CommonOptions& common) {
  return std::make_unique<ShowCommand>(common);
}

}  // namespace vlx::cli
