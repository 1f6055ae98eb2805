// The controller as a USB MIDI device, for the tests over USB in the test
// VM: vellox-sim --usb as a child process, ready once it has said where the
// device is; unplugged and plugged in again on SIGUSR1, as a user does it;
// ended with SIGTERM, which removes the gadget.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cli/Run.h"
#include "midi/RawMidiOverruns.h"

class UsbSim : public CliProcess {
 public:
  // record: a file that gets every byte the device receives.
  UsbSim(const std::string& record, const std::vector<std::string>& options = {})
      : CliProcess(Args(record, options)), record_(record) {
    Until([&] { return Contains(Out(), "vellox-sim: USB device") || !Err().empty(); }, std::chrono::seconds(60));
  }
  ~UsbSim() {
    Signal(SIGTERM);
    Wait();
  }
  UsbSim(const UsbSim&) = delete;
  UsbSim& operator=(const UsbSim&) = delete;

  bool Ready() { return Contains(Out(), "vellox-sim: USB device"); }

  // Unplugs or plugs in again, and waits until the program has done it.
  bool Unplug() { return Toggle("vellox-sim: unplugged\n"); }
  bool Plug() { return Toggle("vellox-sim: plugged in\n"); }

  // Every byte the device received so far.
  std::vector<uint8_t> Recorded() const {
    std::ifstream in(record_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The host side's sound card for the device, from what the program said.
  int HostCard() {
    const std::string out = Out();
    const auto at = out.rfind("(sound card ");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 12);
  }
  // The host side's raw MIDI input, as /proc/asound tells it now.
  vlx::RawMidiInputInfo HostInput() {
    std::ifstream in("/proc/asound/card" + std::to_string(HostCard()) + "/midi0");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto inputs = vlx::ParseRawMidiInputs(text);
    return inputs.empty() ? vlx::RawMidiInputInfo{} : inputs.front();
  }

  template <class F>
  static bool Until(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  static std::vector<std::string> Args(const std::string& record, const std::vector<std::string>& options) {
    std::vector<std::string> args = {VLX_SIM_PATH, "--usb", "--record", record};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }
  bool Toggle(const std::string& said) {
    const auto count = [&] {
      const std::string out = Out();
      std::size_t n = 0;
      for (auto at = out.find(said); at != std::string::npos; at = out.find(said, at + 1)) ++n;
      return n;
    };
    const std::size_t before = count();
    Signal(SIGUSR1);
    return Until([&] { return count() > before; }, std::chrono::seconds(30));
  }

  std::string record_;
};

// The gadgets in configfs now (none once every vellox-sim has ended).
inline std::vector<std::string> Gadgets() {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/sys/kernel/config/usb_gadget", ec), end; !ec && it != end;
       it.increment(ec))
    names.push_back(it->path().filename());
  return names;
}
