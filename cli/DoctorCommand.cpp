// vellox-cli doctor: the checks of session/Doctor.h on this machine, one line
// each on stdout; exit code 0 without a problem (notes included), 2 with one.
#include "cli/Command.h"
#include "cli/Exit.h"
#include "midi/SystemMidiService.h"
#include "session/Doctor.h"

namespace vlx::cli {

namespace {

// The MIDI service as vellox-cli's other commands reach it: the ALSA
// sequencer where it can be used (and is wanted), else a running JACK server
// (the backend's own check of whether one answers).
TDoctorService Connect(const std::string& api, bool sequencerUsable) {
  if (api != "jack" && (sequencerUsable || api == "alsa")) {
    try {
      return {std::make_shared<SystemMidiService>(MidiApiChoice::Alsa, "vellox-cli"), "the ALSA sequencer"};
    } catch (const EMidiError& e) {
      if (api == "alsa") throw EMidiError(std::string("the ALSA sequencer cannot be opened: ") + e.what());
    }
  }
  auto jack = std::make_shared<SystemMidiService>(MidiApiChoice::Jack, "vellox-cli");
  if (!jack->Unreachable().empty()) {
    if (api == "jack") throw EMidiError("no JACK server is running");
    throw EMidiError("none: the ALSA sequencer cannot be opened and no JACK server is running");
  }
  return {std::move(jack), "a JACK server"};
}

class DoctorCommand : public Command {
 public:
  explicit DoctorCommand(const CommonOptions& common)
      : Command(common, "doctor", "check, step by step, why the controller is not found, and say what to do") {}

  int Run() override {
    TDoctorOptions o;
    o.SequencerDevice = sequencerDevice_;
    o.CheckSequencer = Common().Api != "jack";
    o.User = CurrentUser();
    o.Connect = [api = Common().Api](bool sequencerUsable) { return Connect(api, sequencerUsable); };
    o.UsbCheck = !Common().NoUsbCheck;
    o.PortName = Common().Port;
    o.Timeout = std::chrono::milliseconds(Common().TimeoutMs);
    // Port and device names come from the system: shown with control
    // characters escaped, as every line vellox-cli prints; output that is
    // lost is an error.
    const auto lines =
        RunDoctor(o, [](const TDoctorLine& line) { WriteOut(TerminalSafe(FormatDoctorLine(line)) + "\n"); });
    return DoctorExitCode(lines);
  }

 protected:
  void AddOptions(CLI::App& sub) override {
    // The ALSA sequencer's device (hidden, for tests of a machine without
    // one).
    sub.add_option("--sequencer-device", sequencerDevice_, "the ALSA sequencer's device")->group("");
  }

 private:
  std::string sequencerDevice_ = "/dev/snd/seq";
};

}  // namespace

std::unique_ptr<Command> MakeDoctorCommand(const CommonOptions& common) {
  return std::make_unique<DoctorCommand>(common);
}

}  // namespace vlx::cli
