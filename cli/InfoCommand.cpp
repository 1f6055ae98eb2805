// vellox-cli info: the controller's firmware and the ports it is reached by.
#include <cstdio>

#include "cli/DeviceCommand.h"
#include "cli/Exit.h"
#include "profile/TerminalText.h"

namespace vlx::cli {

namespace {

// Splits the firmware number by hundreds into major and minor: 123 gives "FW: V1.23", 5 gives "FW:
// V0.05".
std::string FirmwareText(int32_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "FW: V%d.%02d", n / 100, n % 100);
  return buf;
}

class InfoCommand : public DeviceCommand {
 public:
  explicit InfoCommand(const CommonOptions& common)
      : DeviceCommand(common, "info", "find the controller, ask its identity, print its firmware and ports") {}

  int Run() override {
    int32_t fw = 0;
    // fw starts at 0 and its address goes to ConnectedSession, so an unset value would print as
    // V0.00.
    auto session = ConnectedSession(false, &fw);
    // Port names pass through TerminalSafe before they reach stdout.
    WriteOut(FirmwareText(fw) + "\ninput: " + TerminalSafe(session->InputName()) +
             "\noutput: " + TerminalSafe(session->OutputName()) + "\n");
    return ExitOk;
  }
};

}  // namespace

std::unique_ptr<Command> MakeInfoCommand(const CommonOptions& common) {
  return std::make_unique<InfoCommand>(common);
}

}  // namespace vlx::cli
