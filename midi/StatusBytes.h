// The status bytes of the MIDI standard that the port layer, the monitor and
// the controller's messages (profile/Protocol.h) name.
#pragma once

#include <cstdint>

namespace vlx {

// A System Exclusive message: SysExStart, data bytes, SysExEnd.
inline constexpr uint8_t SysExStart = 0xF0;
inline constexpr uint8_t SysExEnd = 0xF7;
// Sent by some devices every 300 ms to say they are there; the window and
// the monitor pass over it.
inline constexpr uint8_t ActiveSensing = 0xFE;

// A data byte is 0..7F; a status byte begins a message: 80..EF one of a
// channel (its high four bits the kind, its low four the channel), from
// SysExStart up a system message.
inline constexpr bool IsDataByte(uint8_t b) { return b < 0x80; }
// F8..FF: real-time bytes, which may stand anywhere, even inside a SysEx
// message, and end nothing.
inline constexpr bool IsRealTimeStatus(uint8_t b) { return b >= 0xF8; }

}  // namespace vlx
