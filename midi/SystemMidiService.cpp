#include "midi/SystemMidiService.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <type_traits>

#include "midi/alsa/AlsaMidiService.h"
#include "midi/jack/JackMidiService.h"

namespace vlx {

std::string ClientNameOfPort(const std::string& portName) { return portName.substr(0, portName.find(':')); }

namespace {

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
// and reads every port; on JACK the service's own JACK client
// (JackMidiService) does.
static_assert(SystemMidiService::JackRetryInterval == JackMidiService::RetryInterval);

struct SystemMidiService::Impl {
  MidiApi api = MidiApi::Jack;
  MidiApiChoice choice = MidiApiChoice::Auto;
  std::string clientName;
  std::unique_ptr<AlsaMidiService> alsa;
  std::unique_ptr<JackMidiService> jack;

  IMidiService& Backend() {
    if (alsa) return *alsa;
    return *jack;
  }
};

SystemMidiService::SystemMidiService(MidiApiChoice choice, const std::string& clientName, bool sayNoService)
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
      impl_->jack = std::make_unique<JackMidiService>(clientName);
      {
        if (!impl_->jack->Reach(false, nullptr) && sayNoService) {
          // Said once, at start-up; the listings go on trying quietly.
          std::fprintf(stderr, "%s\n", NoMidiServiceLine(clientName).c_str());
          std::fflush(stderr);
        }
      }
      break;
    case MidiApiChoice::Jack:
      impl_->api = MidiApi::Jack;
      impl_->jack = std::make_unique<JackMidiService>(clientName);
      break;
  }
}

SystemMidiService::~SystemMidiService() = default;

MidiApi SystemMidiService::Api() const { return impl_->api; }
const std::string& SystemMidiService::ClientName() const { return impl_->clientName; }
int SystemMidiService::ListingClientOpens() const { return impl_->jack ? impl_->jack->ClientOpens() : 0; }

std::vector<MidiPortId> SystemMidiService::Inputs() { return impl_->Backend().Inputs(); }
std::vector<MidiPortId> SystemMidiService::Outputs() { return impl_->Backend().Outputs(); }
bool SystemMidiService::AnyInputLeft() { return impl_->Backend().AnyInputLeft(); }

void SystemMidiService::SetActiveSensing(bool pass) {
  if (impl_->alsa) impl_->alsa->SetActiveSensing(pass);
  if (impl_->jack) impl_->jack->SetActiveSensing(pass);
}

bool SystemMidiService::WatchPorts(std::function<void()> changed) {
  return impl_->Backend().WatchPorts(std::move(changed));
}

namespace {

std::string NoJackText(MidiApiChoice choice, unsigned status) {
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

std::string SystemMidiService::Unreachable() {
  if (!impl_->jack) return {};  // the sequencer was opened
  // A server that is there but slow to take a new client (a loaded
  // machine) gets four more tries within about a second; where no server
  // listens at all (JackServerFailed) the answer comes at once.
  unsigned status = 0;
  for (int attempt = 1; !impl_->jack->Reach(attempt > 1, &status); ++attempt) {
    if ((status & JackServerFailed) || attempt == 5) return NoJackText(impl_->choice, status);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return {};
}

std::unique_ptr<IMidiInPort> SystemMidiService::OpenInput(const MidiPortId& port, MidiBytesCallback callback) {
  return impl_->Backend().OpenInput(port, std::move(callback));
}

std::unique_ptr<IMidiOutPort> SystemMidiService::OpenOutput(const MidiPortId& port) {
  return impl_->Backend().OpenOutput(port);
}

bool SystemMidiService::Reachable() { return impl_->Backend().Reachable(); }

std::shared_ptr<IMidiService> CreateSystemMidiService(MidiApiChoice api, const std::string& clientName) {
  return std::make_shared<SystemMidiService>(api, clientName);
}

}  // namespace vlx
