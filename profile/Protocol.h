// The controller's System Exclusive messages, byte by byte. Every byte of
// them that the programs send, recognise or index is named here, once:
//
//   identity request  F0 7E 00 06 01 F7                 editor -> controller
//   identity reply    F0 7E dd 06 xx 1A 34 MM mm F7     firmware MM.mm
//   dump request      F0 34 00 00 08 F7                 editor -> controller
//   parameter dump    F0 34 dd 27 <39 body bytes> F7    both ways (dd below)
//   acknowledgement   F0 34 01 00 09 F7                 the controller took a dump
//
// The maker's messages carry its id (34) and the way they go (00: to the
// controller, 01: from it). The dump's fourth byte, 27, is its body's length.
// A new message: name its bytes here, build it with a function beside
// IdentityRequestMessage, recognise it with a list of TByteAt beside
// IdentityReplyBytes (sync/SysEx.h applies the lists to what arrives).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "midi/StatusBytes.h"

namespace vlx {

// ---- the maker's messages

inline constexpr uint8_t MakerId = 0x34;
inline constexpr std::size_t MakerIdAt = 1;
// Which way a message of the maker goes: its third byte.
inline constexpr std::size_t DirectionAt = 2;
inline constexpr uint8_t ToController = 0x00;
inline constexpr uint8_t FromController = 0x01;
// The dump request and the acknowledgement: 00 and their kind after the
// direction.
inline constexpr uint8_t DumpRequestKind = 0x08;
inline constexpr uint8_t DumpAckKind = 0x09;

// ---- the identity: a universal non-real-time message

inline constexpr uint8_t UniversalNonRealTime = 0x7E;
inline constexpr uint8_t AnyDevice = 0x00;  // the device id the request names
inline constexpr uint8_t GeneralInformation = 0x06;
inline constexpr uint8_t IdentityRequestKind = 0x01;
// The reply's family byte, before the maker's id.
inline constexpr uint8_t IdentityFamily = 0x1A;
// The firmware version in the reply: major, then minor.
inline constexpr std::size_t FirmwareMajorAt = 7;
inline constexpr std::size_t FirmwareMinorAt = 8;

// ---- the parameter dump

// The body: what the controller stores, in the order of DumpLayout()
// (profile/Fields.h).
inline constexpr std::size_t DumpBodySize = 39;
using TDumpBody = std::array<uint8_t, DumpBodySize>;
// F0 34 dd 27, the body, F7.
inline constexpr std::size_t DumpBodyOffset = 4;
inline constexpr std::size_t DumpFrameSize = DumpBodyOffset + DumpBodySize + 1;
inline constexpr uint8_t DumpLength = static_cast<uint8_t>(DumpBodySize);

// The editor's messages go out with three 00 bytes after their F7 (their
// texts end in "F7 00 00 00 00", and the last pair of a text is never sent:
// midi/HexCodec.h); a .syx file may hold them.
inline constexpr std::size_t SentTailSize = 3;

// ---- what the recognisers test

// A byte a message has at a place; the places not listed may hold anything.
struct TByteAt {
  std::size_t At;
  uint8_t Byte;
};
inline constexpr std::array<TByteAt, 6> IdentityReplyBytes = {{{0, SysExStart},
                                                               {1, UniversalNonRealTime},
                                                               {3, GeneralInformation},
                                                               {5, IdentityFamily},
                                                               {6, MakerId},
                                                               {9, SysExEnd}}};
inline constexpr std::array<TByteAt, 6> DumpAckBytes = {{{0, SysExStart},
                                                         {MakerIdAt, MakerId},
                                                         {DirectionAt, FromController},
                                                         {3, 0x00},
                                                         {4, DumpAckKind},
                                                         {5, SysExEnd}}};
inline constexpr std::array<TByteAt, 5> ParameterDumpBytes = {{{0, SysExStart},
                                                               {MakerIdAt, MakerId},
                                                               {DirectionAt, FromController},
                                                               {3, DumpLength},
                                                               {DumpFrameSize - 1, SysExEnd}}};

// ---- the messages the editor sends

inline std::vector<uint8_t> IdentityRequestMessage() {
  return {SysExStart, UniversalNonRealTime, AnyDevice, GeneralInformation, IdentityRequestKind, SysExEnd};
}

inline std::vector<uint8_t> DumpRequestMessage() {
  return {SysExStart, MakerId, ToController, 0x00, DumpRequestKind, SysExEnd};
}

// The dump the editor sends: F0 34 00 27, the body, F7 (DumpFrameSize bytes).
inline std::vector<uint8_t> DumpFrame(const TDumpBody& body) {
  std::vector<uint8_t> m;
  m.reserve(DumpFrameSize);
  m.insert(m.end(), {SysExStart, MakerId, ToController, DumpLength});
  m.insert(m.end(), body.begin(), body.end());
  m.push_back(SysExEnd);
  return m;
}

// The body of a dump frame of at least DumpFrameSize bytes, as received.
inline TDumpBody DumpBodyOfFrame(std::span<const uint8_t> frame) {
  TDumpBody body{};
  std::copy_n(frame.begin() + DumpBodyOffset, DumpBodySize, body.begin());
  return body;
}

}  // namespace vlx
