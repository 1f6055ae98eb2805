// The root of every error the core raises: a text for the user and a reason
// that a reader tests instead of the text. Each kind of error below it sets
// its reason: EInOutError (profile/ProfileFile.h) Io, EProfileFormatError
// (profile/ProfileFormats.h) Format, EMidiError (midi/MidiService.h) Midi,
// ENoController (session/Session.h) one of the controller's reasons.
#pragma once

#include <stdexcept>
#include <string>

namespace vlx {

enum class ErrorReason {
  Io,            // a file, a folder or a standard stream cannot be read or written
  Format,        // input that is not what it must be: a profile file, a number typed
  Midi,          // the MIDI service failed, or a port of it has gone
  NoController,  // no port of the controller, no USB device, or not connected
  CannotOpen,    // the controller's ports are there but cannot be opened (held by another program)
  NoAnswer,      // the controller did not answer in time
};

// An error with a text for the user (shown followed by a full stop).
class EVlxError : public std::runtime_error {
 public:
  EVlxError(ErrorReason reason, const std::string& text) : std::runtime_error(text), Reason(reason) {}
  ErrorReason Reason;
};

}  // namespace vlx
