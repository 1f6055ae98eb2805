/*
 * Runs the command-line conversation with the controller over the ports that ChooseControllerPorts
 * picks. Connect opens the ports, sends the identity request and sets devicePort_; Identify,
 * ReadBody and WriteTable require that and throw ENoController before it or after Close. Each
 * request goes through Await, which sends the request, then sleeps on arrived_ and calls
 * conversation_.Tick at each IdentityRepeat tick until an answer or the time-out. OnSysEx runs on
 * the MIDI thread and feeds conversation_ under mutex_, which is the state the two threads share.
 * OpenInputs, by contrast, only opens the inputs for the monitor with the caller's handlers.
 */
#include "session/Session.h"

#include <algorithm>

#include "platform/UsbCheck.h"
#include "session/ControllerPorts.h"

namespace vlx {

namespace {

std::vector<std::string> Names(const TMidiDevices& ports) {
  std::vector<std::string> names;
  // Names follow port numbers, so names[i] is port i.
  for (int32_t i = 0; i < ports.Count(); ++i) names.push_back(ports.Name(i));
  return names;
}

std::string Ms(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

// The session's pace: ticks of IdentityRepeat, as many as fit in the
// time-out, the last one shortened to end on it.
int32_t TicksIn(std::chrono::milliseconds timeout, std::chrono::milliseconds tick) {
  if (tick.count() <= 0) return 1;
  // Rounded up, with at least one tick. A timeout of 1000 ms and a tick of 300 ms give (1000 +
  // 299) / 300 = 4 ticks, and a timeout of 0 gives 1.
  return static_cast<int32_t>(std::max<long long>(1, (timeout.count() + tick.count() - 1) / tick.count()));
}

}  // namespace

TSession::TSession(std::shared_ptr<IMidiService> service, TSessionOptions options)
    : module_(std::move(service)), options_(std::move(options)) {
  // A caller may put in its own USB test; without one, the platform's test is used.
  if (!options_.UsbPresent) options_.UsbPresent = [] { return UsbDevicePresent(); };
  const int32_t ticks = TicksIn(options_.Timeout, options_.IdentityRepeat);
  conversation_.Configure({ticks, ticks, /*FirstIdentityReplyHolds=*/true});
}

TSession::~TSession() {
  // The ports close before the handler's object goes.
  module_.Release();
}

std::vector<TPortInfo> TSession::Inputs() {
  const TChoice choice = Choose();
  std::vector<TPortInfo> out;
  TMidiInput& in = module_.InputPorts();
  for (int32_t i = 0; i < in.Count(); ++i)
    out.push_back({i, in.Name(i), std::find(choice.Inputs.begin(), choice.Inputs.end(), i) != choice.Inputs.end()});
  return out;
}

std::vector<TPortInfo> TSession::Outputs() {
  const TChoice choice = Choose();
  std::vector<TPortInfo> out;
  TMidiOutput& o = module_.OutputPorts();
  for (int32_t i = 0; i < o.Count(); ++i)
    out.push_back({i, o.Name(i), std::find(choice.Outputs.begin(), choice.Outputs.end(), i) != choice.Outputs.end()});
  return out;
}

TSession::TChoice TSession::Choose() {
  const TPortChoice c =
      ChooseControllerPorts(Names(module_.InputPorts()), Names(module_.OutputPorts()), nullptr, options_.PortName);
  return {c.Inputs, c.Outputs, c.Mode == 2};
}

void TSession::CheckPresence() {
  std::function<bool()> usb;
  // With UsbCheck off, usb stays empty and ChooseControllerPorts makes no USB test.
  if (options_.UsbCheck) usb = [this] { return options_.UsbPresent && options_.UsbPresent(); };
  const TPortChoice c =
      ChooseControllerPorts(Names(module_.InputPorts()), Names(module_.OutputPorts()), usb, options_.PortName);
  // Only these two causes are raised here. Having no matching port is reported by each caller from
  // its own Choose.
  if (c.Cause == ControllerCause::NoInputPort)
    throw ENoController("no controller: there is no MIDI input port at all (is the controller plugged in?)");
  if (c.Cause == ControllerCause::NoUsbDevice)
    throw ENoController("no controller: no USB device " + ControllerUsbIdText() +
                        " is plugged in (--no-usb-check skips this test, for example for a virtual controller)");
}

std::vector<std::string> TSession::OpenInputs(TMidiDataEvent onData, TSysExDataEvent onSysEx,
                                              std::function<void(int32_t port)> onLoss) {
  CheckPresence();
  TMidiInput& in = module_.InputPorts();
  const TChoice choice = Choose();
  if (choice.Inputs.empty())
    throw ENoController("no controller: no MIDI input port " + ControllerPortsText(options_.PortName));
  // The handlers are installed before any port opens, so the first message already reaches them.
  in.OnMidiData = std::move(onData);
  in.OnSysExData = std::move(onSysEx);
  in.OnLoss = std::move(onLoss);
  // Sized to every input and indexed by port number, with only the opened ports named, so it can
  // serve as FormatMonitorEvent's portNames.
  std::vector<std::string> names(static_cast<std::size_t>(in.Count()));
  try {
    for (int32_t i : choice.Inputs) {
      in.Open(i);
      // Recorded one by one, so that ports opened before a failure are still listed for Close.
      openInputs_.push_back(i);
      names[static_cast<std::size_t>(i)] = in.Name(i);
    }
  } catch (const EMidiError& e) {
    throw ENoController(std::string("the controller's MIDI input cannot be opened: ") + e.what(),
                        ErrorReason::CannotOpen);
  }
  return names;
}

void TSession::Close() {
  // After this, devicePort_ is -1, so every request throws "not connected" until Connect runs
  // again.
  module_.Release();
  openInputs_.clear();
  openOutputs_.clear();
  devicePort_ = -1;
}

int32_t TSession::Connect() {
  TMidiInput& in = module_.InputPorts();
  TMidiOutput& out = module_.OutputPorts();
  CheckPresence();

  const TChoice choice = Choose();
  const std::string what = ControllerPortsText(options_.PortName);
  if (choice.Outputs.empty()) throw ENoController("no controller: no MIDI output port " + what);
  if (choice.Inputs.empty())
    throw ENoController("no controller: no MIDI input port " + what + ", so no answer could arrive");

  // Installed before opening, so that an identity reply arriving early is not lost.
  in.OnSysExData = [this](int32_t port, TByteStream& stream) { OnSysEx(port, stream); };
  try {
    for (int32_t i : choice.Inputs) {
      in.Open(i);
      openInputs_.push_back(i);
    }
    for (int32_t i : choice.Outputs) {
      out.Open(i);
      openOutputs_.push_back(i);
    }
  } catch (const EMidiError& e) {
    throw ENoController(std::string("the controller's MIDI ports cannot be opened: ") + e.what(),
                        ErrorReason::CannotOpen);
  }

  // The request goes to every chosen output, since which one reaches the controller is not known
  // yet.
  if (Await(TWait::Identity, openOutputs_, IdentityRequestText)) {
    devicePort_ = openOutputs_.front();
    // The output of the same name as the input that answered.
    const int32_t port = conversation_.IdentityPort();
    if (choice.Fallback && port >= 0 && port < in.Count())
      devicePort_ = OutputOfAnsweringInput(Names(out), in.Name(port), devicePort_);
    return conversation_.FirmwareVersion();
  }
  std::string ports;
  // Names every output tried, each in quotes, for example "A", "B".
  for (int32_t i : openOutputs_) ports += (ports.empty() ? "\"" : ", \"") + out.Name(i) + "\"";
  throw ENoController(
      "no answer: the controller did not answer the identity request on " + ports + " within " + Ms(options_.Timeout),
      ErrorReason::NoAnswer);
}

std::string TSession::InputName() const {
  // The port lists are reached only through non-const accessors.
  auto& self = const_cast<TSession&>(*this);
  std::string names;
  for (int32_t i : openInputs_) names += (names.empty() ? "" : ", ") + self.module_.InputPorts().Name(i);
  return names;
}

std::string TSession::OutputName() const {
  if (devicePort_ < 0) return {};
  return const_cast<TSession&>(*this).module_.OutputPorts().Name(devicePort_);
}

void TSession::OnSysEx(int32_t port, TByteStream& stream) {
  {
    // Under the waiter's lock, so that it cannot miss the wake-up between
    // looking at the answer and going to sleep.
    std::lock_guard lock(mutex_);
    // Receive runs on the MIDI thread. The notification follows after the lock is released.
    conversation_.Receive(port, stream);
  }
  arrived_.notify_all();
}

bool TSession::Await(TWait wait, const std::vector<int32_t>& ports, const std::string& text, bool repeat) {
  TMidiOutput& out = module_.OutputPorts();
  conversation_.Start(wait);
  // Discards a dump that arrived before the request, so that it is not taken as this request's
  // answer.
  conversation_.TakeDump();  // one that came unasked before the request is not its answer
  const auto send = [&] {
    for (int32_t i : ports) out.SendSysEx(i, text);
  };
  send();
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + options_.Timeout;
  const auto answered = [&] {
    // A dump is the answer once taken: the session has nothing more to do
    // with it than keep it.
    if (wait == TWait::Read && !conversation_.Answered(TWait::Read)) {
      if (std::optional<TRxTokens> dump = conversation_.TakeDump()) {
        dump_ = std::move(*dump);
        conversation_.DumpApplied();
      }
    }
    return conversation_.Answered(wait);
  };
  for (int32_t k = 1;; ++k) {
    {
      std::unique_lock lock(mutex_);
      // Told at once, not only at the next tick.
      if (arrived_.wait_until(lock, std::min(deadline, start + k * options_.IdentityRepeat), answered)) return true;
    }
    const TTickResult tick = conversation_.Tick(wait);
    if (tick.Answered) return true;
    if (tick.Stop) return false;  // no request at the deadline: its answer would not be waited for
    // Only a request that may be repeated is sent again; Identify passes repeat as false.
    if (tick.SendRequest && repeat) send();
  }
}

void TSession::RequireConnected() const {
  if (devicePort_ < 0) throw ENoController("no controller: not connected");
}

int32_t TSession::Identify() {
  RequireConnected();
  // Sent once: an answer to an earlier request of its own would pass for
  // a quick one.
  if (!Await(TWait::Identity, {devicePort_}, IdentityRequestText, /*repeat=*/false))
    throw ENoController("no answer: the controller sent no identity reply within " + Ms(options_.Timeout),
                        ErrorReason::NoAnswer);
  return conversation_.FirmwareVersion();
}

TDumpBody TSession::ReadBody() {
  RequireConnected();
  if (!Await(TWait::Read, {devicePort_}, DumpRequestText))
    throw ENoController("no answer: the controller sent no parameter dump within " + Ms(options_.Timeout),
                        ErrorReason::NoAnswer);
  TDumpBody body{};
  for (std::size_t b = 0; b < body.size(); ++b)
    body[b] = static_cast<uint8_t>(std::stoi(dump_[DumpBodyOffset + b], nullptr, 16));
  return body;
}

std::vector<uint8_t> TSession::WriteTable(const TParaTable& table) {
  // The table is checked before the connection, so a bad profile fails even with no controller
  // present.
  CheckProfile(table, "profile");
  RequireConnected();
  const std::string text = BuildDumpText(table);
  TByteStream bytes;
  HexTextToBytes(text, bytes);
  if (!Await(TWait::Write, {devicePort_}, text))
    throw ENoController("no answer: the controller sent no acknowledgement of the dump within " +
                            Ms(options_.Timeout),
                        ErrorReason::NoAnswer);
  // Returns the bytes of the dump text that was sent, once the controller has acknowledged it.
  return bytes.Bytes;
}

}  // namespace vlx
