// Bytes lost inside the kernel on a raw MIDI device's input. When a USB MIDI
// device sends faster than the kernel's reader empties the device's input
// buffer, the bytes that do not fit are dropped there and only counted
// ("Overruns" in /proc/asound/cardN/midiD); no sequencer client is told. A
// SysEx message during which that count grew has lost bytes, however whole it
// looks when its F7 arrives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _snd_seq snd_seq_t;

namespace vlx {

// One input of a raw MIDI device as /proc/asound/cardN/midiD tells it.
struct RawMidiInputInfo {
  int Substream = -1;
  uint64_t RxBytes = 0;
  bool Open = false;      // someone reads it (the count below exists only then)
  uint64_t Overruns = 0;  // bytes dropped since it was opened
};

// The inputs listed in the text of /proc/asound/cardN/midiD, in order.
// Lines it does not know are passed over; a number that cannot be read
// leaves its field as it was.
std::vector<RawMidiInputInfo> ParseRawMidiInputs(std::string_view text);

// The raw MIDI device and substream behind a port of a sound card's
// sequencer client: the kernel numbers those ports device * 32 + substream.
struct RawMidiAddress {
  int Card = -1;
  int Device = -1;
  int Substream = -1;
};
RawMidiAddress RawMidiAddressOfPort(int card, int port);

// Follows the overrun count of one raw MIDI input.
class RawMidiOverruns {
 public:
  // procRoot: where the cards' folders are (/proc/asound; tests give a folder
  // of their own). The count is read once now, as the starting point.
  explicit RawMidiOverruns(RawMidiAddress address, std::string procRoot = "/proc/asound");

  // The sequencer port client:port, when it is a sound card's (a kernel
  // client with a card number, such as a USB MIDI device's) whose raw MIDI
  // device is listed; otherwise null: nothing to follow.
  static std::unique_ptr<RawMidiOverruns> ForSequencerPort(snd_seq_t* seq, int client, int port,
                                                           std::string procRoot = "/proc/asound");

  // True when the count grew since the last call (or since this was made).
  // A count that went down (the input was closed and opened again by its
  // reader) starts afresh.
  bool Grew();

  // The count now (0 while the input is not open or not listed).
  uint64_t Count() const;

 private:
  std::string file_;
  int substream_;
  uint64_t last_;
};

}  // namespace vlx
