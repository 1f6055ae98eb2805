// The ALSA sequencer as a MIDI service of the editor's own, over libasound:
// one sequencer client per service, which lists the ports, holds every port
// the service opens (an input port "in" and an output port "out" for each
// port of another client opened) and reads them all on one thread.
//
// A port is listed under the name of the client that owns it; its key is
// "client:port C:P", the client's and the port's names and numbers. Ports of
// the service's own client, of clients named as it is (ClientNames.h) and of
// the kernel's "Midi Through" are left out.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "midi/MidiService.h"

namespace vlx {

class AlsaMidiService : public IMidiService {
 public:
  // Opens the client, named clientName. Throws EMidiError with libasound's
  // reason ("No such file or directory") when the sequencer cannot be
  // opened.
  explicit AlsaMidiService(const std::string& clientName);
  ~AlsaMidiService() override;
  AlsaMidiService(const AlsaMidiService&) = delete;
  AlsaMidiService& operator=(const AlsaMidiService&) = delete;

  std::vector<MidiPortId> Inputs() override;
  bool AnyInputLeft() override;
  std::vector<MidiPortId> Outputs() override;
  std::unique_ptr<IMidiInPort> OpenInput(const MidiPortId& port, MidiBytesCallback callback) override;
  std::unique_ptr<IMidiOutPort> OpenOutput(const MidiPortId& port) override;
  bool WatchPorts(std::function<void()> changed) override;

  // Whether inputs opened from now on pass active sensing (FE) on.
  void SetActiveSensing(bool pass);
  // The sequencer's number of the service's client.
  int ClientId() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vlx
