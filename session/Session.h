// A synchronous session with the controller, for programs without a window:
// find the controller's ports as the editor's discovery does, and hold the
// conversation with it (session/Conversation.h, the window's rules) on the
// session's own clock, waiting for each answer with a time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi/Midi.h"
#include "profile/ProfileFile.h"
#include "profile/ProfileFormats.h"
#include "session/Conversation.h"
#include "sync/SysEx.h"

namespace vlx {

// No controller was found (NoController), its ports cannot be opened
// (CannotOpen), or it did not answer in time (NoAnswer).
class ENoController : public EVlxError {
 public:
  explicit ENoController(const std::string& text, ErrorReason reason = ErrorReason::NoController)
      : EVlxError(reason, text) {}
};

struct TSessionOptions {
  // Empty: look for the ports named "vellox", then for ports whose names
  // begin with "USB" (with the USB check). Otherwise the ports of exactly
  // this name, without the USB check.
  std::string PortName;
  // How long to wait for each answer; the last tick of a wait falls on it.
  std::chrono::milliseconds Timeout{1000};
  // Whether the controller's USB id must be present (automatic search only).
  bool UsbCheck = true;
  // The USB check; unset: UsbDevicePresent() (platform/UsbCheck.h).
  std::function<bool()> UsbPresent;
  // The session's tick: the identity request is repeated this often while
  // it is unanswered (a new connection may not carry the first one).
  std::chrono::milliseconds IdentityRepeat{50};
};

// One port the session may use, as listed.
struct TPortInfo {
  int32_t Index;
  std::string Name;
  bool Controller;  // chosen by the session
};

class TSession {
 public:
  TSession(std::shared_ptr<IMidiService> service, TSessionOptions options);
  ~TSession();  // closes the ports
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  // The ports of the service (no port is opened).
  std::vector<TPortInfo> Inputs();
  std::vector<TPortInfo> Outputs();
  // Which ports the session would use: indices of the inputs and the output
  // (-1: none). Runs the name part of discovery, opens nothing.
  struct TChoice {
    std::vector<int32_t> Inputs;
    std::vector<int32_t> Outputs;  // one for "vellox" or --port; all "USB" outputs
    bool Fallback = false;         // chosen by the "USB" prefix
  };
  TChoice Choose();

  // Opens the chosen ports and asks for the identity until a reply comes or
  // the time-out passes. Throws ENoController with a sentence for the user.
  // Returns 100 x major + minor, as the window reads it.
  int32_t Connect();
  bool Connected() const { return devicePort_ >= 0; }
  std::string InputName() const;   // the ports in use after Connect
  std::string OutputName() const;

  // Opens only the controller's input ports, with these handlers (the
  // monitor). Throws ENoController. Returns the names of the ports opened,
  // by input index (empty for ports not opened). onLoss, when given, is
  // told every loss of incoming messages (TMidiInput::OnLoss).
  std::vector<std::string> OpenInputs(TMidiDataEvent onData, TSysExDataEvent onSysEx,
                                      std::function<void(int32_t port)> onLoss = {});
  // Closes every open port; no handler runs once it has returned.
  void Close();

  // Asks the connected controller for its identity again (Connect first),
  // once, so that the time to its answer is that of this request alone.
  // Returns 100 x major + minor. Throws ENoController.
  int32_t Identify();
  // The dump request and the controller's dump (Connect first).
  TDumpBody ReadBody();
  // Sends the 47 bytes of the table's dump and waits for the acknowledgement.
  // Returns the bytes that were sent.
  std::vector<uint8_t> WriteTable(const TParaTable& table);

  TMidiModule& Module() { return module_; }

 private:
  void OnSysEx(int32_t port, TByteStream& stream);
  void CheckPresence();  // the checks before any port is chosen
  // One wait of the conversation on the session's clock: text goes to the
  // ports when it starts and, with repeat, again whenever a tick asks for
  // it; true once answered, false when the wait ran out of ticks.
  bool Await(TWait wait, const std::vector<int32_t>& ports, const std::string& text, bool repeat = true);
  void RequireConnected() const;

  TMidiModule module_;
  TSessionOptions options_;
  int32_t devicePort_ = -1;
  std::vector<int32_t> openInputs_;
  std::vector<int32_t> openOutputs_;

  TConversation conversation_;
  TRxTokens dump_;    // the dump that answered ReadBody's request
  std::mutex mutex_;  // with arrived_: the waiter is woken by each message
  std::condition_variable arrived_;
};

}  // namespace vlx
