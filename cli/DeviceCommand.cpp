/*
 * Sets up the MIDI service, the session and its connection for every command that talks to the
 * controller, using the common options. MakeService turns the --midi-api word into an API choice
 * and reports any service that cannot be created or reached as a Failure. MakeSession(bool) warns
 * about a listening editor before the session exists, and ConnectedSession builds on it by also
 * calling Connect. SendProfile writes a table and can read it back to compare the stored fields.
 */
#include "cli/DeviceCommand.h"

#include "cli/Exit.h"
#include "profile/ProfileFormats.h"
#include "session/EditorPresence.h"

namespace vlx::cli {

namespace {

// The controller sends its dump to every program listening to it: an open
// editor window takes it as its profile. Said once, also with --quiet.
void WarnIfTheEditorListens(IMidiService& service) {
  // If listing the ports fails, no warning is given; the session then meets the same failure and
  // reports it.
  try {
    if (!EditorIsConnected(service.Inputs(), service.Outputs())) return;
  } catch (const std::exception&) {
    return;  // the session reports a failing service itself
  }
  Say("warning: the editor is running and connected to the controller: its window will take "
      "the controller's profile now; Ctrl+Z there brings its own back");
}

}  // namespace

std::shared_ptr<SystemMidiService> DeviceCommand::MakeService(bool activeSensing) const {
  const std::string& a = Common().Api;
  const MidiApiChoice api = a == "alsa" ? MidiApiChoice::Alsa : a == "jack" ? MidiApiChoice::Jack : MidiApiChoice::Auto;
  std::shared_ptr<SystemMidiService> service;
  try {
    service = std::make_shared<SystemMidiService>(api, "vellox-cli", false);
  } catch (const std::exception& e) {
    throw Failure{ExitNoController, std::string("no MIDI service: ") + e.what()};
  }
  // An empty text from Unreachable means the service answers; any other text becomes the message
  // for exit code ExitNoController.
  if (const std::string why = service->Unreachable(); !why.empty()) throw Failure{ExitNoController, why};
  service->SetActiveSensing(activeSensing);
  return service;
}

std::unique_ptr<TSession> DeviceCommand::MakeSession(std::shared_ptr<IMidiService> service) const {
  TSessionOptions o;
  o.PortName = Common().Port;
  o.Timeout = std::chrono::milliseconds(Common().TimeoutMs);
  o.UsbCheck = !Common().NoUsbCheck;
  return std::make_unique<TSession>(std::move(service), o);
}

std::unique_ptr<TSession> DeviceCommand::MakeSession(bool controllerSendsItsDump) const {
  auto service = MakeService();
  // The warning comes before the session is built or connected, so it precedes any dump the
  // controller sends.
  if (controllerSendsItsDump) WarnIfTheEditorListens(*service);
  return MakeSession(std::move(service));
}

std::unique_ptr<TSession> DeviceCommand::ConnectedSession(bool controllerSendsItsDump, int32_t* firmware) const {
  auto session = MakeSession(controllerSendsItsDump);
  const int32_t fw = session->Connect();
  if (firmware) *firmware = fw;
  return session;
}

int DeviceCommand::SendProfile(const TParaTable& table, bool verify, const std::string& what) const {
  if (const std::string none = FieldsWithoutSelection(table); !none.empty())
    Note(what + ": no selection in " + none + ": sent as 0, as the editor sends it");
  // The controller sends its dump only when the profile is read back, so the warning about the
  // editor is asked for only when verify is set.
  auto session = ConnectedSession(verify);
  session->WriteTable(table);
  if (!verify) {
    Note(what + " sent and acknowledged (not verified)");
    return ExitOk;
  }
  // Compared with what was sent: a list without a selection went as 0.
  const TParaTable back = TableOfDumpBody(session->ReadBody());
  // The sent table goes through DumpBodyOf and back, so both sides hold only stored fields, and a
  // list without a selection compares as the 0 that was sent.
  const auto diffs = CompareDumpFields(TableOfDumpBody(DumpBodyOf(table)), back);
  if (diffs.empty()) {
    Note(what + " sent, acknowledged and verified: the controller holds every field as sent");
    return ExitOk;
  }
  for (const auto& d : diffs) Say(DescribeDifference(d, "sent", "read back"));
  // Each difference is printed first; the count then picks "field differs" or "fields differ", for
  // example "2 fields differ".
  throw Failure{ExitMismatch, "verification failed: " + std::to_string(diffs.size()) +
                                  (diffs.size() == 1 ? " field differs" : " fields differ") +
                                  " between what was sent and what the controller holds"};
}

}  // namespace vlx::cli
