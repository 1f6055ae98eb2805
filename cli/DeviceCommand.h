// The base of the commands that talk to the controller: the MIDI service,
// the warning when the editor listens, the session and its connection are
// set up here, the same for every command.
#pragma once

#include <memory>
#include <string>

#include "cli/Command.h"
#include "midi/SystemMidiService.h"
#include "profile/ParaTable.h"
#include "session/Session.h"

namespace vlx::cli {

class DeviceCommand : public Command {
 protected:
  using Command::Command;

  // The MIDI service, reachable, or Failure with exit code 2 naming what is
  // missing.
  std::shared_ptr<SystemMidiService> MakeService(bool activeSensing = false) const;
  // A session on service with the common options (nothing opened yet).
  std::unique_ptr<TSession> MakeSession(std::shared_ptr<IMidiService> service) const;
  // A session on a service of its own. controllerSendsItsDump: the command
  // makes the controller send its dump, which an editor connected to it
  // takes too; the user is warned of that first.
  std::unique_ptr<TSession> MakeSession(bool controllerSendsItsDump = false) const;
  // The same, connected: the controller found and its identity answered.
  // firmware, when given, receives it (100 x major + minor).
  std::unique_ptr<TSession> ConnectedSession(bool controllerSendsItsDump, int32_t* firmware = nullptr) const;

  // Sends the table, then (verify) reads it back and compares every stored
  // field. what names the profile in the notes.
  int SendProfile(const TParaTable& table, bool verify, const std::string& what) const;
};

}  // namespace vlx::cli
