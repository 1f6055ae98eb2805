/*
 * Simulates the controller's MIDI side. Receive splits any byte stream into channel and SysEx
 * messages, logs them in a bounded ring and builds the replies the options allow for identity
 * requests, dump requests and parameter dumps. The parser state (state_, sysex_, runningStatus_,
 * channelMessage_, dropped_) persists between calls, so a message split across reads is
 * reassembled. mutex_ guards all of it. Receive gathers log lines under the lock and calls the
 * logger only after releasing it, so a logger may call back into the controller. Hex formatting
 * and parsing helpers and a firmware version parser follow.
 */
#include "VirtualController.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "midi/StatusBytes.h"

namespace vlx {

namespace {

// The controller's own bytes are written here a second time, on purpose:
// the virtual controller plays the device the editor's messages
// (profile/Protocol.h) are tested against. Only the MIDI standard's status
// bytes are shared.
constexpr uint8_t kSysExStart = SysExStart;
constexpr uint8_t kSysExEnd = SysExEnd;
constexpr uint8_t kUniversalNonRealTime = 0x7E;
constexpr uint8_t kAllCall = 0x7F;
constexpr uint8_t kDeviceId = 0x00;
constexpr uint8_t kMaker = 0x34;
constexpr uint8_t kToController = 0x00;
constexpr uint8_t kFromController = 0x01;

// CompleteSysEx compares a whole message against these exact six bytes.
const MidiMessage kDumpRequest = {kSysExStart, kMaker, kToController, 0x00, 0x08, kSysExEnd};

// Data bytes that follow a channel status byte.
std::size_t ChannelDataBytes(uint8_t status) {
  // Program change (Cx) and channel pressure (Dx) carry one data byte, and every other channel
  // message carries two; for example, 0x91 gives 2 and 0xC3 gives 1.
  const uint8_t kind = status & 0xF0;
  return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

void CheckDataByte(uint8_t b, const char* what) {
  if (b > 0x7F) throw std::invalid_argument(std::string(what) + " must be 0..127 (7F)");
}

void CheckBodyByte(int index) {
  if (index < -1 || index >= static_cast<int>(VirtualController::BodySize))
    throw std::invalid_argument("the body byte stored wrongly must be 0..38 (or -1 for none)");
}

}  // namespace

// Built once, on the first call. The loops fill 16 notes, 5 triples and 8 more bytes, 39 bytes in
// order; b{} zeroes anything past them.
const VirtualController::Body& VirtualController::FactoryBody() {
  static const Body body = [] {
    Body b{};
    std::size_t i = 0;
    for (uint8_t note = 0x1E; note <= 0x2D; ++note) b[i++] = note;  // pads A1..B8
    for (uint8_t cc : {0x07, 0x0C, 0x0D, 0x0E, 0x0F}) {             // slider, knobs 1..4
      b[i++] = cc;    // controller number
      b[i++] = 0x00;  // channel
      b[i++] = 0x04;  // data type CC
    }
    for (uint8_t g : {0x00, 0x02, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00}) b[i++] = g;
    return b;
  }();
  return body;
}

// A universal non-real-time identity reply ending in the firmware major and minor bytes before F7.
MidiMessage VirtualController::IdentityReply(uint8_t major, uint8_t minor) {
  return {kSysExStart, kUniversalNonRealTime, kDeviceId, 0x06, 0x02, 0x1A, kMaker, major, minor, kSysExEnd};
}

// Layout is F0, maker, direction, length byte, body, F7, which makes BodySize + 5 bytes.
MidiMessage VirtualController::DumpMessage(const Body& body) {
  MidiMessage m(BodySize + 5);
  m[0] = kSysExStart;
  m[1] = kMaker;
  m[2] = kFromController;
  m[3] = static_cast<uint8_t>(BodySize);
  std::copy(body.begin(), body.end(), m.begin() + 4);
  m[BodySize + 4] = kSysExEnd;
  return m;
}

MidiMessage VirtualController::DumpAck() { return {kSysExStart, kMaker, kFromController, 0x00, 0x09, kSysExEnd}; }

VirtualController::VirtualController(const VirtualControllerOptions& options) { SetOptions(options); }

std::vector<MidiMessage> VirtualController::Receive(const uint8_t* data, std::size_t size) {
  std::vector<MidiMessage> replies;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> logger;
  {
    std::lock_guard lock(mutex_);
    logger = logger_;
    for (std::size_t i = 0; i < size; ++i) {
      const uint8_t b = data[i];
      if (IsRealTimeStatus(b)) continue;  // real-time bytes may come anywhere and change nothing
      if (state_ == State::SysEx) {
        if (IsDataByte(b)) {
          // One slot is always kept for F7, so a completed message never exceeds MaxSysExSize
          // bytes. dropped_ counts this byte too. shrink_to_fit frees the buffer while the rest is
          // only counted.
          if (sysex_.size() + 1 >= MaxSysExSize) {  // no room left for this byte and F7
            dropped_ = sysex_.size() + 1;
            sysex_.clear();
            sysex_.shrink_to_fit();
            state_ = State::Dropping;
          } else {
            sysex_.push_back(b);
          }
          continue;
        }
        if (b == kSysExEnd) {
          sysex_.push_back(b);
          state_ = State::Idle;
          CompleteSysEx(replies, lines);
          continue;
        }
        // Any other status byte ends the message before its F7.
        dropped_ = sysex_.size();
        sysex_.clear();
        state_ = State::Idle;
        Discard(lines, "no F7");
      } else if (state_ == State::Dropping) {
        if (IsDataByte(b)) {
          ++dropped_;
          continue;
        }
        // Any non-data byte ends dropping. Only F7 is consumed here; any other status byte falls
        // through and is handled as Idle.
        state_ = State::Idle;
        if (b == kSysExEnd) {
          ++dropped_;
          Discard(lines, "too long");
          continue;
        }
        Discard(lines, "too long, no F7");
      }

      // Idle: outside a SysEx message.
      if (b == kSysExStart) {
        // A SysEx start cancels running status and any half-built channel message.
        runningStatus_ = 0;
        channelMessage_.clear();
        sysex_.assign(1, b);
        state_ = State::SysEx;
      } else if (b >= 0xF1) {  // system common (and a stray F7): cancels running status
        runningStatus_ = 0;
        channelMessage_.clear();
      } else if (b >= 0x80) {
        runningStatus_ = b;
        channelMessage_.assign(1, b);
      } else if (runningStatus_ != 0) {
        // Running status lets data bytes restart a message under the remembered status. For
        // example, 90 3C 40 3E 40 logs 90 3C 40 and then 90 3E 40.
        if (channelMessage_.empty()) channelMessage_.assign(1, runningStatus_);
        channelMessage_.push_back(b);
        if (channelMessage_.size() == 1 + ChannelDataBytes(runningStatus_)) {
          Log(channelMessage_);
          if (logger) lines.push_back("rx " + HexBytes(channelMessage_));
          channelMessage_.clear();
        }
      }
      // Data bytes without a status (such as the 00 bytes after an F7) are ignored.
    }
    if (logger) {
      for (const MidiMessage& r : replies) lines.push_back("tx " + HexBytes(r));
    }
  }
  // The logger is called without mutex_ held, in rx-then-tx order.
  for (const std::string& line : lines) logger(line);
  return replies;
}

void VirtualController::CompleteSysEx(std::vector<MidiMessage>& replies, std::vector<std::string>& lines) {
  const MidiMessage& m = sysex_;
  Log(m);
  const char* what = "not understood";
  // Matches F0 7E id 06 01 F7, where id is this device or all-call.
  if (m.size() == 6 && m[1] == kUniversalNonRealTime && (m[2] == kDeviceId || m[2] == kAllCall) && m[3] == 0x06 &&
      m[4] == 0x01) {
    what = "identity request";
    if (!options_.SilentIdentity) replies.push_back(IdentityReply(options_.FirmwareMajor, options_.FirmwareMinor));
  } else if (m == kDumpRequest) {
    what = "dump request";
    if (!options_.SilentDump) replies.push_back(DumpMessage(profile_));
  } else if (m.size() == BodySize + 5 && m[1] == kMaker && m[2] == kToController && m[3] == BodySize) {
    what = "parameter dump";
    std::copy(m.begin() + 4, m.begin() + 4 + BodySize, profile_.begin());
    // Stores one byte raised by 1 modulo 128 (0x1E becomes 0x1F, 0x7F becomes 0x00), so a later
    // dump request returns a profile that differs from what was sent.
    if (options_.StoreWrongByte >= 0) {
      uint8_t& wrong = profile_[static_cast<std::size_t>(options_.StoreWrongByte)];
      wrong = static_cast<uint8_t>((wrong + 1) & 0x7F);
    }
    ++dumpsStored_;
    if (!options_.SilentAck) replies.push_back(DumpAck());
  }
  if (logger_) lines.push_back("rx " + HexBytes(m) + " (" + what + ")");
  sysex_.clear();
  // The buffer is released after a long message, so a single large SysEx does not keep its memory.
  if (sysex_.capacity() > 256) sysex_.shrink_to_fit();
}

void VirtualController::Discard(std::vector<std::string>& lines, const char* why) {
  ++discarded_;
  // dropped_ is reset after each report, so the next discard counts from zero.
  if (logger_) lines.push_back("rx SysEx of " + std::to_string(dropped_) + " bytes discarded (" + why + ")");
  dropped_ = 0;
}

void VirtualController::Log(const MidiMessage& message) {
  // Once the log is full, the oldest entry at logStart_ is overwritten. For example, with 3
  // entries, messages a, b, c, d leave d, b, c with logStart_ at 1.
  if (log_.size() < MaxLogEntries) {
    log_.push_back(message);
  } else {
    log_[logStart_] = message;
    logStart_ = (logStart_ + 1) % MaxLogEntries;
  }
}

VirtualController::Body VirtualController::Profile() const {
  std::lock_guard lock(mutex_);
  return profile_;
}

void VirtualController::SetProfile(const Body& body) {
  // Every byte is checked before locking, so an invalid body throws and leaves the profile
  // unchanged.
  for (uint8_t b : body) CheckDataByte(b, "a profile byte");
  std::lock_guard lock(mutex_);
  profile_ = body;
}

void VirtualController::ResetProfile() { SetProfile(FactoryBody()); }

std::size_t VirtualController::DumpsStored() const {
  std::lock_guard lock(mutex_);
  return dumpsStored_;
}

VirtualControllerOptions VirtualController::Options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void VirtualController::SetOptions(const VirtualControllerOptions& options) {
  // Validation happens before the lock, so a throw leaves the options untouched.
  CheckDataByte(options.FirmwareMajor, "the firmware major version");
  CheckDataByte(options.FirmwareMinor, "the firmware minor version");
  CheckBodyByte(options.StoreWrongByte);
  std::lock_guard lock(mutex_);
  options_ = options;
}

void VirtualController::SetStoreWrongByte(int bodyByte) {
  CheckBodyByte(bodyByte);
  std::lock_guard lock(mutex_);
  options_.StoreWrongByte = bodyByte;
}

void VirtualController::SetFirmware(uint8_t major, uint8_t minor) {
  CheckDataByte(major, "the firmware major version");
  CheckDataByte(minor, "the firmware minor version");
  std::lock_guard lock(mutex_);
  options_.FirmwareMajor = major;
  options_.FirmwareMinor = minor;
}

void VirtualController::SetSilentIdentity(bool silent) {
  std::lock_guard lock(mutex_);
  options_.SilentIdentity = silent;
}

void VirtualController::SetSilentDump(bool silent) {
  std::lock_guard lock(mutex_);
  options_.SilentDump = silent;
}

void VirtualController::SetSilentAck(bool silent) {
  std::lock_guard lock(mutex_);
  options_.SilentAck = silent;
}

std::vector<MidiMessage> VirtualController::Received() const {
  std::lock_guard lock(mutex_);
  std::vector<MidiMessage> out;
  out.reserve(log_.size());
  // Unrolls the ring from its oldest entry; the example above returns b, c, d.
  for (std::size_t i = 0; i < log_.size(); ++i) out.push_back(log_[(logStart_ + i) % log_.size()]);
  return out;
}

void VirtualController::ClearReceived() {
  std::lock_guard lock(mutex_);
  log_.clear();
  logStart_ = 0;
}

std::size_t VirtualController::Discarded() const {
  std::lock_guard lock(mutex_);
  return discarded_;
}

void VirtualController::SetLogger(std::function<void(const std::string&)> logger) {
  std::lock_guard lock(mutex_);
  logger_ = std::move(logger);
}

// Uppercase pairs separated by spaces: {0xF0, 0x7E} gives "F0 7E", and an empty input gives "".
std::string HexBytes(const uint8_t* data, std::size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(size * 3);
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) text.push_back(' ');
    text.push_back(digits[data[i] >> 4]);
    text.push_back(digits[data[i] & 0x0F]);
  }
  return text;
}

// "1.05" gives 1 and 5, "1.5" is padded to "50" and gives 1 and 50, and "2" gives 2 and 0. The
// minor value is at most 99, so only the major needs the 127 check. stoi sees at most three
// digits.
std::pair<uint8_t, uint8_t> ParseFirmwareVersion(const std::string& text) {
  const auto bad = [&] { return std::invalid_argument("not a firmware version (such as 1.05): \"" + text + "\""); };
  const std::size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  std::string hundredths = dot == std::string::npos ? "00" : text.substr(dot + 1);
  const auto digits = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || whole.size() > 3 || !digits(hundredths) || hundredths.size() > 2) throw bad();
  if (hundredths.size() == 1) hundredths += '0';
  const int major = std::stoi(whole);
  const int minor = std::stoi(hundredths);
  if (major > 0x7F) throw bad();
  return {static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
}

// Tokens are separated by spaces, commas or tabs and may carry a 0x prefix. A single digit makes
// one byte, and an even-length token is split into pairs, so "F0 7e,0x0102 5" gives F0 7E 01 02
// 05. Any other odd length throws.
MidiMessage ParseHexBytes(const std::string& text) {
  auto digit = [&](char c) -> uint8_t {
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      throw std::invalid_argument("not a hexadecimal byte list: \"" + text + "\"");
    }
    return static_cast<uint8_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                              : std::toupper(c) - 'A' + 10);
  };
  MidiMessage bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == ',' || text[i] == '\t') {
      ++i;
      continue;
    }
    std::size_t end = text.find_first_of(" ,\t", i);
    if (end == std::string::npos) end = text.size();
    std::string token = text.substr(i, end - i);
    i = end;
    // The prefix is stripped only when digits follow it.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) token.erase(0, 2);
    if (token.size() == 1) {
      bytes.push_back(digit(token[0]));
    } else if (!token.empty() && token.size() % 2 == 0) {
      for (std::size_t k = 0; k < token.size(); k += 2) {
        bytes.push_back(static_cast<uint8_t>(digit(token[k]) << 4 | digit(token[k + 1])));
      }
    } else {
      throw std::invalid_argument("not a hexadecimal byte list: \"" + text + "\"");
    }
  }
  return bytes;
}

}  // namespace vlx
