// A JACK server as a MIDI service of the editor's own, over libjack: one
// JACK client per service, which lists the ports, holds every port the
// service opens (an input port "in" and an output port "out" for each port
// of another client opened; further ones "in-2", "out-2", ...) and is told
// when ports come, go or are renamed.
//
// A port is listed under the name of the client that owns it; its key is
// the full JACK port name ("client:port"). The ports of clients named as the
// service is (ClientNames.h) are left out.
//
// The client is opened on first use and kept; after the server went away it
// is opened again by the next listing. While no server answers, a listing
// tries again, quietly, once the last try is RetryInterval old (a failed try
// costs milliseconds, and the window lists once or twice a second while it
// waits).
//
// MIDI moves between JACK's buffers and lock-free ring buffers in the
// client's process callback (no allocation, no lock there); one thread of
// the service's own sleeps on a semaphore the process callback posts, and
// delivers what came in, the news of ports and of the server's shutdown.
// The client takes part in JACK's cycles only while a port is open (where
// nobody watches the ports, from the first port opened on: leaving a cycle
// costs one), and is active without ports only while someone watches.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "midi/MidiService.h"

namespace vlx {

class JackMidiService : public IMidiService {
 public:
  // While no JACK server answers, how often the listings try to reach one.
  static constexpr std::chrono::seconds RetryInterval{5};
  // How many ports the service may have open in each direction at once.
  static constexpr int MaxPorts = 16;

  // Opens nothing yet: the client comes with the first use.
  explicit JackMidiService(const std::string& clientName);
  ~JackMidiService() override;
  JackMidiService(const JackMidiService&) = delete;
  JackMidiService& operator=(const JackMidiService&) = delete;

  std::vector<MidiPortId> Inputs() override;
  std::vector<MidiPortId> Outputs() override;
  std::unique_ptr<IMidiInPort> OpenInput(const MidiPortId& port, MidiBytesCallback callback) override;
  std::unique_ptr<IMidiOutPort> OpenOutput(const MidiPortId& port) override;
  // Whether the client reached the server and the server has not gone since.
  bool Reachable() override;
  // Told by the server's port registration and rename callbacks, and by its
  // shutdown (the ports have gone). While no server answers, the service's
  // thread tries to reach one every RetryInterval and tells when it did: a
  // JACK server that starts tells no one.
  bool WatchPorts(std::function<void()> changed) override;

  // Whether inputs opened from now on pass active sensing (FE) on.
  void SetActiveSensing(bool pass);
  // Tries to reach the server now unless the client is there (now: without
  // waiting for RetryInterval since the last try). Returns whether it is
  // there; *status is libjack's jack_status_t of the last try.
  bool Reach(bool now, unsigned* status);
  // How often the client was opened or tried: once while the server stays
  // up; without a server once per RetryInterval at most.
  int ClientOpens() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vlx
