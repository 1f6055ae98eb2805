// The MIDI service of the editor on Linux: the ALSA sequencer, through the
// project's own backend over libasound (midi/alsa/AlsaMidiService.h), or a
// running JACK server, through the one over libjack
// (midi/jack/JackMidiService.h), when the sequencer cannot be opened.
//
// A port's name is the name of the MIDI client that owns it (the part of
// the full port name before the first ':'; on ALSA a USB device's client is
// named after the product). The editor's own clients ("VLX210", and
// "VLX210-01" and so on, the names JACK gives further clients of the same
// name) and, on ALSA, the kernel's "Midi Through" client are left out. The
// port's key is its full port name ("client:port C:P" on ALSA, as RtMidi
// names it; "client:port" on JACK), by which Open finds it again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "midi/ClientNames.h"
#include "midi/MidiService.h"

namespace vlx {

enum class MidiApiChoice {
  Auto,  // the ALSA sequencer when it opens, JACK otherwise
  Alsa,  // the ALSA sequencer only; CreateSystemMidiService throws when it cannot be opened
  Jack,  // JACK only; without a running server the lists are empty
};

// The backend a service talks to.
enum class MidiApi { Alsa, Jack };

// The client part of a port's key: everything before the first ':'.
std::string ClientNameOfPort(const std::string& portName);

// The line a service made with MidiApiChoice::Auto writes to stderr, once,
// when neither the ALSA sequencer nor a JACK server can be reached; it
// begins with the service's client name ("VLX210" for the editor).
std::string NoMidiServiceLine(const std::string& clientName);
// "the ALSA sequencer cannot be opened (REASON): load the snd-seq kernel
// module ... (be in the audio group)".
std::string AlsaUnreachableText(const std::string& reason);

// One MIDI client does everything: the listings, the presence probe and
// every open port (on ALSA a sequencer client, opened with the service; on
// JACK a JACK client, opened on first use). Nothing of libasound's or
// libjack's is written to stderr.
class SystemMidiService : public IMidiService {
 public:
  // While no JACK server answers, how often the listings try to reach one.
  static constexpr std::chrono::seconds JackRetryInterval{5};

  // Throws EMidiError when the chosen API cannot be used (for ALSA, with
  // AlsaUnreachableText). sayNoService: with Auto, NoMidiServiceLine goes
  // to stderr when neither service answers.
  SystemMidiService(MidiApiChoice api, const std::string& clientName, bool sayNoService = true);
  ~SystemMidiService() override;

  MidiApi Api() const;
  const std::string& ClientName() const;

  std::vector<MidiPortId> Inputs() override;
  // On ALSA without a listing while the sequencer announces no change.
  bool AnyInputLeft() override;
  std::vector<MidiPortId> Outputs() override;
  std::unique_ptr<IMidiInPort> OpenInput(const MidiPortId& port, MidiBytesCallback callback) override;
  std::unique_ptr<IMidiOutPort> OpenOutput(const MidiPortId& port) override;
  // On JACK: whether the client reached the server and it has not gone
  // since; the ALSA sequencer, once opened, is always there.
  bool Reachable() override;
  // On ALSA: told by the sequencer's announcements. On JACK: by the
  // server's port registration callback and its shutdown.
  bool WatchPorts(std::function<void()> changed) override;

  // Whether inputs opened from now on pass active sensing (FE) on; by
  // default it stays out (the window never shows it).
  void SetActiveSensing(bool pass);
  // Empty while the service can be reached; otherwise a sentence for the
  // user naming what is missing ("no JACK server is running ...").
  std::string Unreachable();

  // How often the JACK client was opened or tried: once while the server
  // stays up; without a server once per JackRetryInterval at most.
  int ListingClientOpens() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::shared_ptr<IMidiService> CreateSystemMidiService(MidiApiChoice api = MidiApiChoice::Auto,
                                                  const std::string& clientName = "VLX210");

}  // namespace vlx
