/*
 * Picks the controller's MIDI ports from the service's port names and words why none were found.
 * ChooseControllerPorts matches by exact name, falling back to names beginning with
 * FallbackPortPrefix when no output has the controller's name. It then records the first failed
 * check as the cause. OutputOfAnsweringInput later narrows a fallback choice to the output named
 * like the input that answered. The text functions build the user's sentences from the same
 * constants.
 */
#include "session/ControllerPorts.h"

#include "platform/UsbCheck.h"

namespace vlx {

std::string ControllerUsbIdText() {
  // "USB\VID_2F1B&PID_0A07": the vendor after "VID_", the product after "PID_".
  const std::string_view id = ControllerUsbId;
  const auto vid = id.find("VID_"), pid = id.find("PID_");
  // Takes the four characters after each marker and joins them with ':'; this expects
  // ControllerUsbId to hold both markers.
  return std::string(id.substr(vid + 4, 4)) + ":" + std::string(id.substr(pid + 4, 4));
}

std::string ControllerPortsText(const std::string& portName, bool fallbackInBrackets) {
  // A given port name replaces the whole description with just the name in quotes.
  if (!portName.empty()) return "\"" + portName + "\"";
  const std::string fallback = "beginning with \"" + std::string(FallbackPortPrefix) + "\"";
  return "named \"" + std::string(ControllerPortName) + "\" " +
         (fallbackInBrackets ? "(or " + fallback + ")" : "or " + fallback);
}

// substr clips to the name's length, so a name shorter than the prefix compares unequal ("US"
// fails). The compare is case-sensitive.
bool IsFallbackPortName(std::string_view name) { return name.substr(0, FallbackPortPrefix.size()) == FallbackPortPrefix; }

bool IsControllerPortName(std::string_view name) { return name == ControllerPortName || IsFallbackPortName(name); }

std::string ControllerCauseText(ControllerCause cause) {
  const std::string id = ControllerUsbIdText(), name(ControllerPortName);
  switch (cause) {
    case ControllerCause::NoMidiService:
      return "No MIDI service: the ALSA sequencer cannot be opened and no JACK server is running.";
    case ControllerCause::NoInputPort:
      return "No MIDI input port at all: is the controller plugged in?";
    case ControllerCause::NoUsbDevice:
      return "MIDI ports are there, but no USB device " + id + ": is the controller plugged in?";
    case ControllerCause::NoControllerPort:
      return "The USB device " + id + " is there, but no MIDI port named \"" + name + "\".";
    case ControllerCause::NoAnswer:
      return "The controller's ports are open, but it did not answer the identity request.";
    case ControllerCause::Connected:
      return "The controller answers.";
    // Found shares the closing sentence after the switch: ports are chosen and the identity
    // request is under way.
    case ControllerCause::Found:
      break;
  }
  return "Asking the controller for its identity.";
}

TPortChoice ChooseControllerPorts(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                                  const std::function<bool()>& usbPresent, const std::string& portName) {
  TPortChoice c;
  const bool named = !portName.empty();
  // A port named by the user is matched exactly, just like the controller's own name.
  const std::string_view wanted = named ? std::string_view(portName) : ControllerPortName;
  const auto count = [](const std::vector<std::string>& v) { return static_cast<int32_t>(v.size()); };

  // The first output of the name, and every input of it.
  for (int32_t i = 0; i < count(outputs); ++i) {
    if (outputs[static_cast<std::size_t>(i)] == wanted) {
      c.Outputs.push_back(i);
      c.Mode = 1;
      break;
    }
  }
  // A named port never falls back: even with no output of that name, only inputs of that name are
  // collected, and Mode stays 0.
  if (c.Mode == 1 || named) {
    for (int32_t i = 0; i < count(inputs); ++i)
      if (inputs[static_cast<std::size_t>(i)] == wanted) c.Inputs.push_back(i);
  } else {
    // No output of the name: every port whose name begins with "USB".
    for (int32_t i = 0; i < count(outputs); ++i)
      if (IsFallbackPortName(outputs[static_cast<std::size_t>(i)])) c.Outputs.push_back(i);
    for (int32_t i = 0; i < count(inputs); ++i)
      if (IsFallbackPortName(inputs[static_cast<std::size_t>(i)])) c.Inputs.push_back(i);
    // Mode 2 needs at least one fallback port, whether input or output.
    if (!c.Outputs.empty() || !c.Inputs.empty()) c.Mode = 2;
  }

  // The first failure is kept. A named port skips the input and USB checks. The USB callback is
  // called only when inputs exist, and an empty callback counts as present.
  if (!named && inputs.empty()) {
    c.Cause = ControllerCause::NoInputPort;
  } else if (!named && usbPresent && !usbPresent()) {
    c.Cause = ControllerCause::NoUsbDevice;
  } else if (c.Outputs.empty() && c.Inputs.empty()) {
    c.Cause = ControllerCause::NoControllerPort;
  }
  return c;
}

int32_t OutputOfAnsweringInput(const std::vector<std::string>& outputs, const std::string& inputName,
                               int32_t current) {
  // Every output is scanned, so with duplicate names the last match wins; with no match, current
  // comes back unchanged.
  for (std::size_t i = 0; i < outputs.size(); ++i)
    if (outputs[i] == inputName) current = static_cast<int32_t>(i);
  return current;
}

}  // namespace vlx
