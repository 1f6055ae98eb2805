// vellox-cli convert: a profile from one file form to another.
#include "cli/Command.h"
#include "cli/Exit.h"
#include "cli/FileArguments.h"

namespace vlx::cli {

namespace {

class ConvertCommand : public Command {
 public:
  explicit ConvertCommand(const CommonOptions& common)
      : Command(common, "convert", "convert a profile between .cus, .json and .syx") {}

  int Run() override {
    // The output format and destination are settled first, so an OUT without a known extension, or
    // binary output to a terminal, fails before IN is read.
    const ProfileFormat to = FormatFor(out_, to_, "--to");  // before anything is read
    CheckOutput(out_, to);
    const TLoadedProfile p = LoadProfile(Common(), in_, FormatFor(in_, from_, "--from"));
    // Unless --raw is given, list positions with no editor item are rejected, and standard input
    // is named in words.
    if (!raw_) CheckListPositions(p.Table, in_ == "-" ? "standard input" : in_);
    const std::string where = out_ == "-" ? "standard output" : out_;
    // Only a .syx dump loses a missing selection: it holds 0 there, while .cus and .json keep the
    // table as read.
    if (const std::string none = FieldsWithoutSelection(p.Table); to == ProfileFormat::Syx && !none.empty())
      Note(where + ": no selection in " + none + ": the dump holds 0, as the editor sends it");
    StoreProfile(out_, p.Table, to);
    // A .syx file holds fewer fields than the other formats, so converting to it can drop some of
    // the profile.
    if (to == ProfileFormat::Syx) Note(where + " holds only the fields the controller stores");
    return ExitOk;
  }

 protected:
  void AddOptions(CLI::App& sub) override {
    sub.add_option("IN", in_, "the profile to read (- is standard input)")->required();
    sub.add_option("OUT", out_, "the file to write; its extension names the format (- is standard output)")
        ->required();
    AddFormatOption(sub, from_, "--from", "IN");
    AddFormatOption(sub, to_, "--to", "OUT");
    AddRawFlag(sub, raw_);
  }

 private:
  std::string in_, out_, from_, to_;
  bool raw_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeConvertCommand(const CommonOptions& common) {
  return std::make_unique<ConvertCommand>(common);
}

}  // namespace vlx::cli
