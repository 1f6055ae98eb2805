// vellox-sim: a virtual vellox on JACK, on the ALSA sequencer or as a USB
// MIDI device made with the kernel's USB gadget framework, for trying and
// testing the editor without the hardware. Runs until SIGINT or SIGTERM;
// SIGUSR1 unplugs it (its ports leave the JACK graph, its client leaves the
// sequencer, or the USB device leaves the bus) and plugs it in again, in turn.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ctime>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "AlsaVirtualController.h"
#include "JackVirtualController.h"
#include "RawMidiVirtualController.h"
#include "UsbGadget.h"
#include "midi/RawMidiOverruns.h"

namespace {

const char kUsage[] =
    "usage: vellox-sim [options]\n"
    "  --fw VERSION        firmware version in the identity reply (default 1.05)\n"
    "  --silent-identity   do not answer identity requests\n"
    "  --silent-dump       do not answer dump requests\n"
    "  --silent-ack        store parameter dumps without acknowledging them\n"
    "  --store-wrong BYTE  a faulty controller: store body byte BYTE (0..38) of every\n"
    "                      parameter dump one higher than sent\n"
    "  --play \"90 3C 64\"   send these bytes once the output is connected (repeatable;\n"
    "                      @FILE: the bytes of that file, such as a .syx dump)\n"
    "  --midi-api API      jack or alsa: the MIDI system to appear on (default jack)\n"
    "  --usb               appear as a USB MIDI device instead (root; the modules\n"
    "                      dummy_hcd, libcomposite, usb_f_midi and snd-usb-audio)\n"
    "  --record FILE       USB: write every byte the device receives to FILE\n"
    "  --name CLIENT       client name, or the USB device's product name (default vellox)\n"
    "  --server NAME       JACK server (default: JACK_DEFAULT_SERVER or JACK's default)\n"
    "  --sysex-piece BYTES ALSA: send SysEx in events of at most BYTES bytes, as the\n"
    "                      kernel hands over a USB device's (default: whole messages)\n"
    "  --verbose           print every message received and sent\n"
    "  --help              this text\n"
    "Signals: SIGUSR1 unplugs the controller and plugs it in again, in turn;\n"
    "SIGINT and SIGTERM end it.\n";

// Collects the parsed options. Controller holds the firmware behaviour shared by all three
// backends, and Alsa.ClientName doubles as the USB product name. Play holds the messages in the
// order given on the command line.
struct Args {
  vlx::VirtualControllerOptions Controller;
  vlx::JackVirtualController::Options Jack;
  vlx::AlsaVirtualController::Options Alsa;
  bool UseAlsa = false;
  bool Usb = false;
  std::string Record;
  std::vector<vlx::MidiMessage> Play;
  bool Verbose = false;
  bool Help = false;
};

// Reads the options left to right, so a repeated option overrides the earlier one, except --play,
// which adds a message each time. Any unknown option or bad value throws std::invalid_argument,
// and main turns that into the usage text and exit status 2.
Args ParseArgs(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the next argument as this option's value by advancing i, so the loop does not read
    // it again as an option. An option given last with no value, such as a trailing "--fw", throws
    // instead.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--fw") {
      const auto [major, minor] = vlx::ParseFirmwareVersion(value());
      args.Controller.FirmwareMajor = major;
      args.Controller.FirmwareMinor = minor;
    } else if (arg == "--silent-identity") {
      args.Controller.SilentIdentity = true;
    } else if (arg == "--silent-dump") {
      args.Controller.SilentDump = true;
    } else if (arg == "--silent-ack") {
      args.Controller.SilentAck = true;
    } else if (arg == "--store-wrong") {
      // std::stoi reports how many characters it used. "12x" uses 2 of 3 and is rejected, and
      // "abc" or an out-of-range number throws, so used is set to 0 and the check below fails too.
      const std::string v = value();
      std::size_t used = 0;
      int index = -1;
      try {
        index = std::stoi(v, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != v.size() || index < 0 || index > 38)
        throw std::invalid_argument("--store-wrong needs a body byte number 0..38, not \"" + v + "\"");
      args.Controller.StoreWrongByte = index;
    } else if (arg == "--play") {
      const std::string v = value();
      vlx::MidiMessage bytes;
      // A value starting with '@' names a file whose raw bytes are sent unchanged; any other value
      // is parsed as hex text.
      if (!v.empty() && v[0] == '@') {  // the bytes of a file, such as a .syx dump
        std::ifstream in(v.substr(1), std::ios::binary);
        if (!in) throw std::invalid_argument("--play cannot read " + v.substr(1));
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        // The size limit is checked only after the whole file has been read into memory.
        if (bytes.size() > (1u << 20)) throw std::invalid_argument("--play " + v + ": more than 1 MiB");
      } else {
        bytes = vlx::ParseHexBytes(v);
      }
      // An empty file or empty hex text is rejected here, so every queued message has at least one
      // byte.
      if (bytes.empty()) throw std::invalid_argument("--play needs at least one byte");
      args.Play.push_back(std::move(bytes));
    } else if (arg == "--name") {
      args.Jack.ClientName = value();
      if (args.Jack.ClientName.empty()) throw std::invalid_argument("--name needs a client name");
      // The one name serves JACK, ALSA and, through Alsa.ClientName, the USB product name.
      args.Alsa.ClientName = args.Jack.ClientName;
    } else if (arg == "--midi-api") {
      const std::string v = value();
      if (v != "alsa" && v != "jack") throw std::invalid_argument("--midi-api needs alsa or jack, not \"" + v + "\"");
      args.UseAlsa = v == "alsa";
    } else if (arg == "--sysex-piece") {
      const std::string v = value();
      std::size_t used = 0;
      long n = -1;
      try {
        n = std::stol(v, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // Parsed the same way as --store-wrong: trailing characters, a non-number or a value outside
      // 1..65536 are all rejected.
      if (used != v.size() || n < 1 || n > 65536)
        throw std::invalid_argument("--sysex-piece needs a number of bytes 1..65536, not \"" + v + "\"");
      args.Alsa.SysExPiece = static_cast<std::size_t>(n);
    } else if (arg == "--usb") {
      args.Usb = true;
    } else if (arg == "--record") {
      args.Record = value();
    } else if (arg == "--server") {
      args.Jack.ServerName = value();
    } else if (arg == "--verbose") {
      args.Verbose = true;
    } else if (arg == "--help" || arg == "-h") {
      args.Help = true;
    } else {
      throw std::invalid_argument("unknown option " + arg);
    }
  }
  return args;
}

// The controller as a USB MIDI device: the gadget, and the firmware played
// on the gadget's own raw MIDI device.
class UsbController {
 public:
  // Creates the gadget, then waits up to 10 s for its raw MIDI device and throws if none appears.
  // It then looks up the host-side sound card, which may be -1; main warns about that case but
  // does not stop.
  UsbController(std::shared_ptr<vlx::VirtualController> controller, const std::string& name,
                const std::string& record) {
    vlx::UsbGadget::Options o;
    o.Product = name;
    gadget_ = std::make_unique<vlx::UsbGadget>(o);
    const std::string device = gadget_->RawMidiDevice(std::chrono::seconds(10));
    if (device.empty())
      throw std::runtime_error("the USB MIDI function's sound card (\"" + o.CardId + "\") or its raw MIDI device did "
                               "not appear");
    device_ = std::make_unique<vlx::RawMidiVirtualController>(std::move(controller), device, record);
    rawDevice_ = device;
    hostCard_ = gadget_->HostCard(std::chrono::seconds(10));
  }
  ~UsbController() {
    device_.reset();  // the device is closed before its card goes
    gadget_.reset();
  }

  const vlx::UsbGadget& Gadget() const { return *gadget_; }
  const std::string& RawDevice() const { return rawDevice_; }
  int HostCard() const { return hostCard_; }

  // Closes the raw device before the gadget leaves the bus. Setting hostCard_ to -1 makes
  // OutConnections report 0 while unplugged.
  void Unplug() {
    device_->Close();
    gadget_->Unplug();
    hostCard_ = -1;
  }
  // Stops at the first failing step and returns false. The raw device path is read again because
  // the replugged gadget's device may not keep the old one.
  bool Plug() {
    if (!gadget_->Plug()) return false;
    rawDevice_ = gadget_->RawMidiDevice(std::chrono::seconds(10));
    if (rawDevice_.empty() || !device_->Open(rawDevice_)) return false;
    hostCard_ = gadget_->HostCard(std::chrono::seconds(10));
    return true;
  }
  bool Play(const vlx::MidiMessage& bytes) { return device_->Play(bytes); }
  std::size_t LostReplies() const { return device_->LostReplies(); }

  // Whether something on this machine reads the device: its input on the
  // host side is open (the sequencer opens it for its first subscriber).
  int OutConnections() const {
    // With no host card nothing can be reading the device, so no /proc file is read.
    if (hostCard_ < 0) return 0;
    // Counts the host card's MIDI inputs whose /proc status shows them open; each open input
    // counts as one connection.
    std::ifstream in("/proc/asound/card" + std::to_string(hostCard_) + "/midi0");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    int open = 0;
    for (const auto& input : vlx::ParseRawMidiInputs(text)) open += input.Open ? 1 : 0;
    return open;
  }

 private:
  std::unique_ptr<vlx::UsbGadget> gadget_;
  std::unique_ptr<vlx::RawMidiVirtualController> device_;
  std::string rawDevice_;
  int hostCard_ = -1;
};

// These overloads let serve's generic lambda ask any backend whether its output is connected. For
// JACK the question goes to its Peer.
int OutConnections(vlx::JackVirtualController& sim) { return sim.Peer().OutConnections(); }
int OutConnections(vlx::AlsaVirtualController& sim) { return sim.OutConnections(); }
int OutConnections(UsbController& sim) { return sim.OutConnections(); }

}  // namespace

// Exit status is 0 after --help or a normal end and 2 after bad options. Setup errors, missing USB
// requirements, a failed replug or a vanished JACK server give 1.
int main(int argc, char** argv) {
  Args args;
  try {
    args = ParseArgs(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "vellox-sim: " << e.what() << "\n" << kUsage;
    return 2;
  }
  if (args.Help) {
    std::cout << kUsage;
    return 0;
  }

  // Block the signals before any thread starts, so that only sigtimedwait
  // below takes them.
  sigset_t signals;
  // SIGHUP is blocked and waited for too, and serve treats it like SIGINT and SIGTERM.
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR1);
  // Done before the controller and backends are created, so threads they start inherit the mask
  // and no signal interrupts them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Shared with whichever backend is built below. Its Options() also feed describe.
  auto controller = std::make_shared<vlx::VirtualController>(args.Controller);
  // One mutex guards the logger, describe and serve's messages, so lines from different threads do
  // not interleave.
  std::mutex printMutex;
  if (args.Verbose) {
    controller->SetLogger([&](const std::string& line) {
      std::lock_guard lock(printMutex);
      std::cout << line << std::endl;
    });
  }

  // Prints one status line: where the controller appears, plus every firmware quirk that is
  // switched on.
  const auto describe = [&](const std::string& where) {
    std::lock_guard lock(printMutex);
    const auto o = controller->Options();
    std::printf("vellox-sim: %s, firmware %u.%02u%s%s%s%s\n", where.c_str(), o.FirmwareMajor, o.FirmwareMinor,
                o.SilentIdentity ? ", silent identity" : "", o.SilentDump ? ", silent dump" : "",
                o.SilentAck ? ", silent ack" : "",
                o.StoreWrongByte >= 0 ? (", stores body byte " + std::to_string(o.StoreWrongByte) + " wrongly").c_str()
                                      : "");
    std::fflush(stdout);
  };

  // Serves until SIGINT or SIGTERM; gone() tells that the MIDI system itself
  // went away.
  const auto serve = [&](auto& sim, auto gone) -> int {
    // With nothing to play, played starts true and the play step never runs. Otherwise it runs
    // once per run, not again after a replug.
    bool played = args.Play.empty();
    int connectedTicks = 0;  // ticks in a row with the output connected
    bool plugged = true;
    const timespec tick{0, 100 * 1000 * 1000};
    for (;;) {
      // Returns -1 when the 100 ms tick passes with no signal. The loop therefore also polls
      // gone() and the connection state every tick.
      const int sig = sigtimedwait(&signals, nullptr, &tick);
      if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) break;
      if (sig == SIGUSR1) {
        // Each SIGUSR1 flips the state, so signals alternate unplug and plug. If plugging in
        // fails, serve returns 1.
        plugged = !plugged;
        if (!plugged) {
          sim.Unplug();
        } else if (!sim.Plug()) {
          std::cerr << "vellox-sim: the ports could not be made again\n";
          return 1;
        }
        std::lock_guard lock(printMutex);
        std::printf("vellox-sim: %s\n", plugged ? "plugged in" : "unplugged");
        std::fflush(stdout);
      }
      if (const char* why = gone()) {
        std::cerr << "vellox-sim: " << why << "\n";
        return 1;
      }
      // Any tick without a connection, or while unplugged, resets the count. For example, a
      // connection first seen at tick 1 reaches 2 at tick 2, roughly 100 to 200 ms later, and the
      // bytes go then.
      connectedTicks = plugged && OutConnections(sim) > 0 ? connectedTicks + 1 : 0;
      // A connection is listed a moment before the sequencer delivers
      // through it: the bytes go one tick after it was first seen.
      if (!played && connectedTicks >= 2) {
        played = true;
        for (const auto& bytes : args.Play) {
          // Messages are sent in command-line order. A failed send is reported, and the remaining
          // messages are still tried.
          const bool sent = sim.Play(bytes);
          std::lock_guard lock(printMutex);
          if (!sent) {
            std::cerr << "vellox-sim: could not send " << vlx::HexBytes(bytes) << "\n";
          } else if (args.Verbose) {
            std::cout << "tx " << vlx::HexBytes(bytes) << " (played)" << std::endl;
          }
        }
      }
    }
    // Reported only when serve ends through a signal, not on the error returns above.
    if (sim.LostReplies() > 0) std::cerr << "vellox-sim: " << sim.LostReplies() << " replies could not be sent\n";
    return 0;
  };

  try {
    if (args.Usb) {
      // Each unmet requirement is printed before giving up, so the user sees all of them at once.
      const auto missing = vlx::UsbGadget::Missing();
      if (!missing.empty()) {
        for (const auto& m : missing) std::cerr << "vellox-sim: --usb needs " << m << "\n";
        return 1;
      }
      const std::string name = args.Alsa.ClientName;
      UsbController sim(controller, name, args.Record);
      // The program carries on without a host card. OutConnections then stays 0, so --play bytes
      // are never sent.
      if (sim.HostCard() < 0)
        std::cerr << "vellox-sim: the USB device is plugged in, but no sound card was made for it: is snd-usb-audio "
                     "loaded?\n";
      describe("USB device 2f1b:0a07 \"" + name + "\" on " + sim.Gadget().Udc() +
               (sim.HostCard() >= 0 ? " (sound card " + std::to_string(sim.HostCard()) + ")" : "") + ", played on " +
               sim.RawDevice());
      // The USB and ALSA backends pass a gone() that always returns nullptr; only JACK can end
      // serve this way.
      return serve(sim, [] { return static_cast<const char*>(nullptr); });
    }
    if (args.UseAlsa) {
      vlx::AlsaVirtualController sim(controller, args.Alsa);
      describe("ALSA sequencer client \"" + args.Alsa.ClientName + "\" (" + std::to_string(sim.ClientId()) +
               "), port \"" + args.Alsa.PortName + "\"");
      return serve(sim, [] { return static_cast<const char*>(nullptr); });
    }
    // JACK is used when neither --usb nor --midi-api alsa was given.
    vlx::JackVirtualController sim(controller, args.Jack);
    describe("JACK client \"" + sim.Peer().ClientName() + "\", ports " + sim.Peer().InPortName() + " and " +
             sim.Peer().OutPortName());
    return serve(sim, [&sim] { return sim.Peer().ServerGone() ? "the JACK server has shut down" : nullptr; });
  } catch (const std::exception& e) {
    std::cerr << "vellox-sim: " << e.what() << "\n";
    return 1;
  }
}
