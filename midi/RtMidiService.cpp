#include "midi/RtMidiService.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <poll.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

#include "midi/alsa/AlsaMidiService.h"
#include "midi/StatusBytes.h"

namespace vlx {

std::size_t WireLength(MidiApi api, const uint8_t* data, std::size_t size) {
  if (api == MidiApi::Jack || data == nullptr || size == 0 || data[0] != SysExStart) return size;
  const auto* end = static_cast<const uint8_t*>(std::memchr(data, SysExEnd, size));
  return end ? static_cast<std::size_t>(end - data) + 1 : size;
}

std::string ClientNameOfPort(const std::string& portName) { return portName.substr(0, portName.find(':')); }

namespace {

RtMidi::Api ToRtMidi(MidiApi api) { return api == MidiApi::Alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK; }

// What RtMidi reports through its error callback. Without a callback RtMidi
// writes every error and warning to stderr; with one it writes nothing, and
// the call that failed is told by the report it left here.
// Warnings count as failures where they mean that the call did nothing (a
// message that could not be sent); a listing goes on past them (a port that
// left between the count and its name).
struct RtReport {
  bool WarningsFail = true;
  bool Failed = false;
  std::string Text;

  static void Take(RtMidiError::Type type, const std::string& text, void* self) {
    auto& report = *static_cast<RtReport*>(self);
    if (type == RtMidiError::DEBUG_WARNING) return;
    if (type == RtMidiError::WARNING && !report.WarningsFail) return;
    if (report.Failed) return;  // the first failure is the one to tell
    report.Failed = true;
    report.Text = text;
  }
};

// Runs an RtMidi call; its errors, thrown or reported, leave as EMidiError
// with RtMidi's text.
template <typename F>
auto Rt(RtReport* report, F&& f) -> decltype(f()) {
  if (report) {
    report->Failed = false;
    report->Text.clear();
  }
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      if (report && report->Failed) throw EMidiError(report->Text);
    } else {
      auto result = f();
      if (report && report->Failed) throw EMidiError(report->Text);
      return result;
    }
  } catch (const RtMidiError& e) {
    throw EMidiError(e.getMessage());
  }
}

// The index under which RtMidi lists the port named key now.
unsigned int FindPort(RtMidi& rt, const std::string& key, const char* kind) {
  const unsigned int count = rt.getPortCount();
  for (unsigned int i = 0; i < count; ++i)
    if (rt.getPortName(i) == key) return i;
  throw EMidiError(std::string("The MIDI ") + kind + " port \"" + key + "\" is no longer available.");
}

class RtInPort : public IMidiInPort {
 public:
  RtInPort(MidiApi api, const std::string& clientName, const std::string& key, MidiBytesCallback callback,
           bool activeSensing)
      : callback_(std::move(callback)) {
    in_ = Rt(nullptr, [&] { return std::make_unique<RtMidiIn>(ToRtMidi(api), clientName); });
    in_->setErrorCallback(&RtReport::Take, &report_);
    Rt(&report_, [&] {
      // SysEx and timing messages in; active sensing only where it is
      // shown (the window never shows it).
      in_->ignoreTypes(false, false, !activeSensing);
      in_->setCallback(&RtInPort::OnMessage, this);
      in_->openPort(FindPort(*in_, key, "input"), "in");
    });
  }
  // Destroying RtMidiIn closes the port and ends its input thread (ALSA) or
  // its JACK client: no callback runs after this.
  ~RtInPort() override = default;

 private:
  static void OnMessage(double, std::vector<unsigned char>* message, void* self) {
    if (message != nullptr && !message->empty())
      static_cast<RtInPort*>(self)->callback_(message->data(), message->size());
  }

  MidiBytesCallback callback_;
  RtReport report_;
  std::unique_ptr<RtMidiIn> in_;  // destroyed before callback_ and report_
};

class RtOutPort : public IMidiOutPort {
 public:
  RtOutPort(MidiApi api, const std::string& clientName, const std::string& key) : api_(api) {
    out_ = Rt(nullptr, [&] { return std::make_unique<RtMidiOut>(ToRtMidi(api), clientName); });
    out_->setErrorCallback(&RtReport::Take, &report_);
    Rt(&report_, [&] { out_->openPort(FindPort(*out_, key, "output"), "out"); });
  }

  void Send(const uint8_t* data, std::size_t size) override {
    // RtMidi copies the bytes before sendMessage returns. Sends come from
    // one thread at a time (the window's), so one report does.
    Rt(&report_, [&] { out_->sendMessage(data, WireLength(api_, data, size)); });
  }

 private:
  MidiApi api_;
  RtReport report_;
  std::unique_ptr<RtMidiOut> out_;
};

// libjack writes its errors and notices to stderr unless told otherwise.
// The editor's attempts to reach a server that is not there are no news.
void QuietJackMessage(const char*) {}

void SilenceJack() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function(&QuietJackMessage);
    jack_set_info_function(&QuietJackMessage);
  });
}

// libasound writes its errors to stderr ("ALSA lib seq_hw.c:...") unless
// given a handler; the failure itself is reported by the call that failed.
void QuietAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&QuietAlsaMessage); });
}

}  // namespace

std::string AlsaUnreachableText(const std::string& reason) {
  return "the ALSA sequencer cannot be opened (" + reason +
         "): load the snd-seq kernel module (sudo modprobe snd-seq) and make sure you may use /dev/snd/seq "
         "(be in the audio group)";
}

std::string NoMidiServiceLine(const std::string& clientName) {
  return clientName +
         ": no MIDI service: the ALSA sequencer (/dev/snd/seq) cannot be opened and no JACK server is running; "
         "load the snd-seq kernel module or start a JACK server.";
}

// On ALSA the service's own sequencer client (AlsaMidiService) lists, opens
// and reads every port. On JACK one plain JACK client without ports serves
// every listing and the presence probe, for both directions; it is opened
// on first use and kept, and opened again after the server went away; while
// no server answers, a listing tries again, quietly, once the last try is
// JackRetryInterval old (a failed try costs milliseconds, and the window
// lists once or twice a second while it waits). Each open JACK port has a
// client of its own (RtMidi's).
struct RtMidiService::Impl {
  MidiApi api = MidiApi::Jack;
  MidiApiChoice choice = MidiApiChoice::Auto;
  std::atomic<bool> activeSensing{false};
  std::string clientName;
  std::unique_ptr<AlsaMidiService> alsa;
  std::mutex mutex;  // guards the JACK listing client
  jack_client_t* jack = nullptr;
  std::atomic<bool> jackGone{false};  // the server shut the client down
  std::atomic<int> jackOpens{0};
  std::optional<std::chrono::steady_clock::time_point> jackFailedAt;
  jack_status_t jackStatus{};  // of the last try; under mutex

  ~Impl() {
    if (jack) jack_client_close(jack);
  }

  static void JackShutdown(void* self) { static_cast<Impl*>(self)->jackGone = true; }

  // The JACK listing client, or nullptr while no server answers. Under mutex.
  jack_client_t* Jack() {
    if (jack && jackGone) {
      jack_client_close(jack);
      jack = nullptr;
    }
    if (jack) return jack;
    const auto now = std::chrono::steady_clock::now();
    if (jackFailedAt && now - *jackFailedAt < JackRetryInterval) return nullptr;
    jackGone = false;
    ++jackOpens;
    jack = jack_client_open(clientName.c_str(), JackNoStartServer, &jackStatus);
    if (jack) {
      jack_on_shutdown(jack, &Impl::JackShutdown, this);
      jackFailedAt.reset();
    } else {
      jackFailedAt = now;
    }
    return jack;
  }

  void Add(std::vector<MidiPortId>& ports, std::string name) {
    if (name.empty()) return;  // gone since it was counted
    std::string client = ClientNameOfPort(name);
    if (IsOwnClient(client, clientName)) return;
    ports.push_back(MidiPortId{std::move(client), std::move(name)});
  }

  // JACK's MIDI ports in the order the server keeps them, which is the order
  // RtMidi numbers them in: its inputs read from the ports that are outputs
  // of other clients, and its outputs write to their inputs.
  std::vector<MidiPortId> ListJack(unsigned long flags) {
    std::vector<MidiPortId> ports;
    jack_client_t* client = Jack();
    if (!client) return ports;
    const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (!names) return ports;
    for (const char** n = names; *n; ++n) Add(ports, *n);
    jack_free(names);
    return ports;
  }

};

RtMidiService::RtMidiService(MidiApiChoice choice, const std::string& clientName, bool sayNoService)
    : impl_(std::make_unique<Impl>()) {
  SilenceJack();
  SilenceAlsa();
  impl_->clientName = clientName;
  impl_->choice = choice;
  auto tryAlsa = [&] {
    impl_->api = MidiApi::Alsa;
    try {
      impl_->alsa = std::make_unique<AlsaMidiService>(clientName);
    } catch (const EMidiError& e) {
      throw EMidiError(AlsaUnreachableText(e.what()));
    }
  };
  switch (choice) {
    case MidiApiChoice::Alsa:
      tryAlsa();
      break;
    case MidiApiChoice::Auto:
      // Without the sequencer device ALSA cannot work; do not let it try.
      if (access("/dev/snd/seq", R_OK | W_OK) == 0) {
        try {
          tryAlsa();
          break;
        } catch (const EMidiError&) {
        }
      }
      impl_->api = MidiApi::Jack;
      {
        std::lock_guard lock(impl_->mutex);
        if (impl_->Jack() == nullptr && sayNoService) {
          // Said once, at start-up; the listings go on trying quietly.
          std::fprintf(stderr, "%s\n", NoMidiServiceLine(clientName).c_str());
          std::fflush(stderr);
        }
      }
      break;
    case MidiApiChoice::Jack:
      impl_->api = MidiApi::Jack;
      break;
  }
}

RtMidiService::~RtMidiService() = default;

MidiApi RtMidiService::Api() const { return impl_->api; }
const std::string& RtMidiService::ClientName() const { return impl_->clientName; }
int RtMidiService::ListingClientOpens() const { return impl_->jackOpens; }

std::vector<MidiPortId> RtMidiService::Inputs() {
  if (impl_->alsa) return impl_->alsa->Inputs();
  std::lock_guard lock(impl_->mutex);
  return impl_->ListJack(JackPortIsOutput);
}

bool RtMidiService::AnyInputLeft() {
  if (impl_->alsa) return impl_->alsa->AnyInputLeft();
  return IMidiService::AnyInputLeft();
}

std::vector<MidiPortId> RtMidiService::Outputs() {
  if (impl_->alsa) return impl_->alsa->Outputs();
  std::lock_guard lock(impl_->mutex);
  return impl_->ListJack(JackPortIsInput);
}

void RtMidiService::SetActiveSensing(bool pass) {
  impl_->activeSensing = pass;
  if (impl_->alsa) impl_->alsa->SetActiveSensing(pass);
}

bool RtMidiService::WatchPorts(std::function<void()> changed) {
  return impl_->alsa && impl_->alsa->WatchPorts(std::move(changed));
}

namespace {

std::string NoJackText(MidiApiChoice choice, jack_status_t status) {
  if (!(status & JackServerFailed)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(status));
    return std::string("the JACK server does not take a new client (status ") + buf + ")";
  }
  if (choice == MidiApiChoice::Jack) return "no JACK server is running (start one, for example jackd -d alsa)";
  return "no MIDI service: the ALSA sequencer (/dev/snd/seq) cannot be opened and no JACK server is running; "
         "load the snd-seq kernel module (sudo modprobe snd-seq, and be in the audio group) or start a JACK server";
}

}  // namespace

std::string RtMidiService::Unreachable() {
  if (impl_->api != MidiApi::Jack) return {};  // the sequencer was opened
  std::lock_guard lock(impl_->mutex);
  // A server that is there but slow to take a new client (a loaded
  // machine) gets four more tries within about a second; where no server
  // listens at all (JackServerFailed) the answer comes at once.
  for (int attempt = 1; impl_->Jack() == nullptr; ++attempt) {
    if ((impl_->jackStatus & JackServerFailed) || attempt == 5) return NoJackText(impl_->choice, impl_->jackStatus);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    impl_->jackFailedAt.reset();
  }
  return {};
}

void RtMidiService::NeedJackServer() {
  if (impl_->api != MidiApi::Jack) return;
  std::lock_guard lock(impl_->mutex);
  // RtMidi would write its own warning to stderr before any error callback
  // could be set.
  if (impl_->Jack() == nullptr) throw EMidiError("No JACK server is running.");
}

std::unique_ptr<IMidiInPort> RtMidiService::OpenInput(const MidiPortId& port, MidiBytesCallback callback) {
  if (impl_->alsa) return impl_->alsa->OpenInput(port, std::move(callback));
  NeedJackServer();
  return std::make_unique<RtInPort>(impl_->api, impl_->clientName, port.Key, std::move(callback),
                                    impl_->activeSensing.load());
}

std::unique_ptr<IMidiOutPort> RtMidiService::OpenOutput(const MidiPortId& port) {
  if (impl_->alsa) return impl_->alsa->OpenOutput(port);
  NeedJackServer();
  return std::make_unique<RtOutPort>(impl_->api, impl_->clientName, port.Key);
}

bool RtMidiService::Reachable() {
  std::lock_guard lock(impl_->mutex);
  return impl_->api != MidiApi::Jack || (impl_->jack != nullptr && !impl_->jackGone);
}

std::shared_ptr<IMidiService> CreateRtMidiService(MidiApiChoice api, const std::string& clientName) {
  return std::make_shared<RtMidiService>(api, clientName);
}

}  // namespace vlx
