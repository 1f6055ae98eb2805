// vellox-cli doctor: the checks of session/Doctor.h on this machine.
#pragma once

#include <string>

namespace vlx::cli {

struct DoctorArgs {
  std::string Port;         // --port
  int TimeoutMs = 1000;     // --timeout
  bool NoUsbCheck = false;  // --no-usb-check
  std::string Api = "auto"; // --midi-api: auto, alsa or jack
  // The ALSA sequencer's device (a hidden option, for tests of a machine
  // without one).
  std::string SequencerDevice = "/dev/snd/seq";
};

// Prints one line per check on stdout; returns the exit code (0: no
// problem, notes included; 2: a problem).
int Doctor(const DoctorArgs& args);

}  // namespace vlx::cli
