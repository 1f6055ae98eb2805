// vellox-cli diff: two profiles field by field, either may be the device.
#include "cli/DeviceCommand.h"
#include "cli/Exit.h"
#include "cli/FileArguments.h"
#include "profile/TerminalText.h"

namespace vlx::cli {

namespace {

class DiffCommand : public DeviceCommand {
 public:
  explicit DiffCommand(const CommonOptions& common)
      : DeviceCommand(common, "diff", "compare two profiles field by field; either may be the word device") {}

  int Run() override {
    // Both files are read (and checked) before the controller is asked.
    bool dumpOnly = false;
    // Standard input is refused. A file is read and checked here, and device yields an empty table
    // that is filled from the controller below. dumpOnly is set if either file held only dump
    // fields.
    const auto load = [&](const std::string& side) -> TParaTable {
      if (side == "-") throw Failure{ExitUsage, "diff compares files or the device, not standard input"};
      if (side != "device") {
        TLoadedProfile p = LoadProfile(Common(), side, FormatFor(side, "", "--format"));
        dumpOnly = dumpOnly || p.FromDumpOnly;
        return p.Table;
      }
      return TParaTable{};
    };
    // Both sides are loaded before any connection, so a bad file fails without asking the
    // controller.
    TParaTable ta = load(a_), tb = load(b_);
    std::unique_ptr<TSession> session;
    if (a_ == "device" || b_ == "device") {
      // The controller's dump holds only stored fields, so when either side is device, only those
      // fields are compared.
      dumpOnly = true;
      // true warns that a connected editor will take the dump. When both sides are device, one
      // read fills both tables.
      session = ConnectedSession(true);
      const TParaTable t = TableOfDumpBody(session->ReadBody());
      if (a_ == "device") ta = t;
      if (b_ == "device") tb = t;
    }
    const auto diffs = dumpOnly ? CompareDumpFields(ta, tb) : CompareAllFields(ta, tb);
    std::string out;
    for (const auto& d : diffs)
      out += TerminalSafe(d.Where + ": " + d.Field + " " + d.A + " in " + a_ + ", " + d.B + " in " + b_) + "\n";
    WriteOut(out);
    if (dumpOnly) Note("compared the fields the controller stores");
    // Any difference, even one, gives ExitMismatch, so scripts can test the exit code alone.
    return diffs.empty() ? ExitOk : ExitMismatch;
  }

 protected:
  void AddOptions(CLI::App& sub) override {
    sub.add_option("A", a_, "a profile file, or device")->required();
    sub.add_option("B", b_, "a profile file, or device")->required();
  }

 private:
  std::string a_, b_;
};

}  // namespace

std::unique_ptr<Command> MakeDiffCommand(const CommonOptions& common) {
  return std::make_unique<DiffCommand>(common);
}

}  // namespace vlx::cli
