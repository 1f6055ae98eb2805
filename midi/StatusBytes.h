// The status bytes of the MIDI standard that the port layer, the monitor and
// the controller's messages (profile/Protocol.h) name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The bytes of a SysEx message up to and including its F7 (all of them when
// it has none); what follows F7 (the 00 bytes after every message the
// editor sends) is no part of it. Any other message: all its bytes.
inline std::size_t SysExLength(const uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0 || data[0] != SysExStart) return size;
  const auto* end = static_cast<const uint8_t*>(std::memchr(data, SysExEnd, size));
  return end ? static_cast<std::size_t>(end - data) + 1 : size;
}

}  // namespace vlx
