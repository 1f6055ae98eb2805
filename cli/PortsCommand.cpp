// vellox-cli ports: the MIDI inputs and outputs, the controller's marked.
#include "cli/DeviceCommand.h"
#include "cli/Exit.h"
#include "profile/TerminalText.h"

namespace vlx::cli {

namespace {

class PortsCommand : public DeviceCommand {
 public:
  explicit PortsCommand(const CommonOptions& common)
      : DeviceCommand(common, "ports", "list the MIDI inputs and outputs; the controller's are marked") {}

  int Run() override {
    // The session is only asked for its port lists; nothing here connects to the controller or
    // sends it anything.
    auto session = MakeSession();
    std::string out;
    // Appends one line per port to out: direction, index, the name made terminal-safe, and a mark
    // on the controller's ports. "input " has a trailing space so its columns line up with
    // "output".
    const auto line = [&](const char* dir, const TPortInfo& p) {
      out += std::string(dir) + " " + std::to_string(p.Index) + "  " + TerminalSafe(p.Name) +
             (p.Controller ? "  (controller)" : "") + "\n";
    };
    for (const auto& p : session->Inputs()) line("input ", p);
    for (const auto& p : session->Outputs()) line("output", p);
    WriteOut(out);
    // The empty out is still written first; the note appears only when neither list had a port.
    if (out.empty()) Note("no MIDI ports of other programs (is the controller plugged in?)");
    return ExitOk;
  }
};

}  // namespace

std::unique_ptr<Command> MakePortsCommand(const CommonOptions& common) {
  return std::make_unique<PortsCommand>(common);
}

}  // namespace vlx::cli
