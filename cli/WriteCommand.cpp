// vellox-cli write: a profile file to the controller, read back and compared.
#include "cli/DeviceCommand.h"
#include "cli/FileArguments.h"

namespace vlx::cli {

namespace {

class WriteCommand : public DeviceCommand {
 public:
  explicit WriteCommand(const CommonOptions& common)
      : DeviceCommand(common, "write", "send a profile file to the controller, then read it back and compare") {}

  int Run() override {
    const TLoadedProfile p = LoadProfile(Common(), in_, FormatFor(in_, format_, "--format"));
    // Without --raw, the list positions are checked before anything is sent; "-" is named
    // "standard input" in that message.
    if (!raw_) CheckListPositions(p.Table, in_ == "-" ? "standard input" : in_);
    // The negated noVerify_ asks SendProfile to read the profile back and compare it; the last
    // argument is the name used in its messages.
    return SendProfile(p.Table, !noVerify_, in_ == "-" ? "the profile from standard input" : in_);
  }

 protected:
  void AddOptions(CLI::App& sub) override {
    AddProfileArgument(sub, in_);
    AddFormatOption(sub, format_);
    AddNoVerifyFlag(sub, noVerify_);
    AddRawFlag(sub, raw_);
  }

 private:
  std::string in_, format_;
  bool noVerify_ = false;
  bool raw_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeWriteCommand(const CommonOptions& common) {
  return std::make_unique<WriteCommand>(common);
}

}  // namespace vlx::cli
