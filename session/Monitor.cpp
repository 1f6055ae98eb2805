/*
 * Decodes and filters what arrives on the controller's inputs, and carries it from the MIDI thread
 * to the printing thread. The MIDI thread calls PushShort, PushSysEx or PushLoss, each of which
 * appends under mutex_ while the byte budget allows. The printing thread either waits in TakeAll
 * or, after Arm returns true, sleeps in poll on WakeFd and calls ClearWake when woken. Either way
 * TakeAll then swaps out the whole queue and hands each event to FormatMonitorEvent.
 * FormatMonitorEvent applies the filter and appends one line in the chosen style.
 */
#include "session/Monitor.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "midi/StatusBytes.h"
#include "profile/TerminalText.h"

namespace vlx {

namespace {

// Indexed by note % 12; NoteName adds the octave.
const char* const NoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

struct KindName {
  const char* Name;
  uint32_t Kind;
};
// Kinds are matched by exact name. MonitorKindNames must list the same names, since it is kept by
// hand.
constexpr KindName KindNames[] = {{"note", KindNote},     {"poly-pressure", KindPolyPressure},
                                  {"cc", KindControl},    {"program", KindProgram},
                                  {"pressure", KindPressure}, {"bend", KindBend},
                                  {"sysex", KindSysEx},   {"system", KindSystem},
                                  {"realtime", KindRealtime}};

// Number of bytes of a short message with this status.
int ShortSize(uint8_t s) {
  // Channel messages take 2 bytes for C0 to DF (program change, channel pressure) and 3 otherwise.
  // For example 0xD3 & 0xE0 is 0xC0, giving 2, while 0xB0 & 0xE0 is 0xA0, giving 3.
  if (s < SysExStart) return (s & 0xE0) == 0xC0 ? 2 : 3;
  if (s == 0xF1 || s == 0xF3) return 2;
  if (s == 0xF2) return 3;
  // Tune request and every real-time status carry no data bytes.
  return 1;
}

uint32_t KindOf(uint8_t s) {
  switch (s & 0xF0) {
    case 0x80: case 0x90: return KindNote;
    case 0xA0: return KindPolyPressure;
    case 0xB0: return KindControl;
    case 0xC0: return KindProgram;
    case 0xD0: return KindPressure;
    case 0xE0: return KindBend;
    // Statuses F0 and above are split by IsRealTimeStatus. SysEx events never get here, because
    // FormatMonitorEvent gives them KindSysEx itself.
    default: return IsRealTimeStatus(s) ? KindRealtime : KindSystem;
  }
}

const char* SystemName(uint8_t s) {
  switch (s) {
    case 0xF1: return "time code";
    case 0xF2: return "song position";
    case 0xF3: return "song select";
    case 0xF6: return "tune request";
    case 0xF8: return "clock";
    case 0xFA: return "start";
    case 0xFB: return "continue";
    case 0xFC: return "stop";
    case ActiveSensing: return "active sensing";
    case 0xFF: return "reset";
    default: return "undefined";
  }
}

// Formats into a stack buffer, so nothing is allocated per line. Output longer than 159 characters
// is cut to 159, and a formatting error (n < 0) appends nothing.
void Append(std::string& out, const char* fmt, auto... args) {
  char buf[160];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  if (n > 0) out.append(buf, static_cast<std::size_t>(n < static_cast<int>(sizeof buf) ? n : sizeof buf - 1));
}

// A port's name comes from the MIDI system: any bytes.
void AppendJsonString(std::string& out, const std::string& s) {
  out.push_back('"');
  AppendJsonChars(out, s);
  out.push_back('"');
}

void AppendBytes(std::string& out, const uint8_t* b, std::size_t n, bool hex) {
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.push_back(' ');
    Append(out, hex ? "%02X" : "%u", b[i]);
  }
}

void FormatShortDecoded(const uint8_t* m, std::string& out) {
  const uint8_t s = m[0];
  // The channel as MIDI counts it (1 to 16), and as the editor's CHANNEL
  // lists count it (0 to 15), which set it.
  const int ch = (s & 0x0F) + 1;
  if (s < SysExStart) Append(out, "MIDI ch %d (editor %d) ", ch, ch - 1);
  switch (s & 0xF0) {
    case 0x80: Append(out, "note off %s (%d) velocity %d", NoteName(m[1]).c_str(), m[1], m[2]); return;
    case 0x90: Append(out, "note on %s (%d) velocity %d", NoteName(m[1]).c_str(), m[1], m[2]); return;
    case 0xA0: Append(out, "poly pressure %s (%d) pressure %d", NoteName(m[1]).c_str(), m[1], m[2]); return;
    case 0xB0: Append(out, "control change controller %d value %d", m[1], m[2]); return;
    case 0xC0: Append(out, "program change program %d", m[1]); return;
    case 0xD0: Append(out, "channel pressure pressure %d", m[1]); return;
    // The 14-bit value is centred on 8192. Bytes 00 40 give 0x40 << 7 = 8192, which prints as +0,
    // and the range is -8192 to +8191.
    case 0xE0: Append(out, "pitch bend %+d", (m[2] << 7 | m[1]) - 8192); return;
    default: break;
  }
  if (s == 0xF2) {
    // Song position is 14-bit, low seven bits first.
    Append(out, "song position %d", m[2] << 7 | m[1]);
  } else if (s == 0xF1 || s == 0xF3) {
    Append(out, "%s %d", SystemName(s), m[1]);
  } else {
    Append(out, "%s", SystemName(s));
  }
}

void FormatShortJson(const uint8_t* m, const std::string& port, std::string& out) {
  const uint8_t s = m[0];
  const int ch = (s & 0x0F) + 1;
  // "channel" counts 1 to 16 as MIDI does; "editor_channel" 0 to 15 as the
  // editor's CHANNEL lists do.
  out += "{\"port\":";
  AppendJsonString(out, port);
  switch (s & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
      // Note off, note on and poly pressure share one layout; only the kind and the name of the
      // third field ("velocity" or "pressure") differ.
      Append(out, ",\"kind\":\"%s\",\"channel\":%d,\"editor_channel\":%d,\"note\":%d,\"note_name\":\"%s\",\"%s\":%d",
             (s & 0xF0) == 0x80 ? "note off" : (s & 0xF0) == 0x90 ? "note on" : "poly pressure", ch, ch - 1, m[1],
             NoteName(m[1]).c_str(), (s & 0xF0) == 0xA0 ? "pressure" : "velocity", m[2]);
      break;
    case 0xB0: Append(out, ",\"kind\":\"control change\",\"channel\":%d,\"editor_channel\":%d,\"controller\":%d,\"value\":%d", ch, ch - 1, m[1], m[2]); break;
    case 0xC0: Append(out, ",\"kind\":\"program change\",\"channel\":%d,\"editor_channel\":%d,\"program\":%d", ch, ch - 1, m[1]); break;
    case 0xD0: Append(out, ",\"kind\":\"channel pressure\",\"channel\":%d,\"editor_channel\":%d,\"pressure\":%d", ch, ch - 1, m[1]); break;
    case 0xE0: Append(out, ",\"kind\":\"pitch bend\",\"channel\":%d,\"editor_channel\":%d,\"bend\":%d", ch, ch - 1, (m[2] << 7 | m[1]) - 8192); break;
    default:
      Append(out, ",\"kind\":\"%s\"", SystemName(s));
      if (s == 0xF2) Append(out, ",\"value\":%d", m[2] << 7 | m[1]);
      if (s == 0xF1 || s == 0xF3) Append(out, ",\"value\":%d", m[1]);
      break;
  }
  out += ",\"bytes\":[";
  // Only the message's real bytes go into "bytes". The Dec and Hex styles, by contrast, always
  // print three bytes.
  const int n = ShortSize(s);
  for (int i = 0; i < n; ++i) Append(out, i ? ",%u" : "%u", m[i]);
  out += "]}";
}

}  // namespace

uint32_t MonitorKindOfName(const std::string& name) {
  for (const auto& k : KindNames)
    if (name == k.Name) return k.Kind;
  return 0;
}

const char* MonitorKindNames() { return "note, poly-pressure, cc, program, pressure, bend, sysex, system, realtime"; }

std::string NoteName(int note) {
  // Outside 0 to 127 the name is "?". For example 60 gives NoteNames[0] "C" and octave 60 / 12 - 1
  // = 4, so "C4".
  if (note < 0 || note > 127) return "?";
  return std::string(NoteNames[note % 12]) + std::to_string(note / 12 - 1);
}

bool FormatMonitorEvent(const TMonitorEvent& e, MonitorStyle style, const TMonitorFilter& filter,
                        const std::vector<std::string>& portNames, std::string& out) {
  if (e.Loss) return false;  // no message: the monitor tells it on stderr
  const bool sysex = !e.SysEx.empty();
  // A SysEx event is treated as status SysExStart, so the system-message rules below apply to it
  // too.
  const uint8_t s = sysex ? SysExStart : e.Short[0];
  const uint32_t kind = sysex ? KindSysEx : KindOf(s);
  if (!(filter.Kinds & kind)) return false;
  if (s == ActiveSensing && !filter.KindsGiven) return false;  // active sensing, as the window ignores it
  // Filters[c-1] holds channel c: status 0x93 is channel 4, tested against bit 3.
  if (!sysex && s < SysExStart && !(filter.Channels & (1u << (s & 0x0F)))) return false;
  // With any channel left out, SysEx and system messages are hidden, because they have no channel
  // to match.
  if (s >= SysExStart && filter.Channels != 0xFFFF) return false;  // a channel filter leaves only channel messages
  const std::string port =
      e.Port >= 0 && static_cast<std::size_t>(e.Port) < portNames.size() ? portNames[e.Port] : std::to_string(e.Port);

  switch (style) {
    case MonitorStyle::Dec:
    case MonitorStyle::Hex:
      // Three bytes for a short message, as the window's three boxes show it.
      if (sysex) {
        AppendBytes(out, e.SysEx.data(), e.SysEx.size(), style == MonitorStyle::Hex);
      } else {
        AppendBytes(out, e.Short, 3, style == MonitorStyle::Hex);
      }
      break;
    case MonitorStyle::Json:
      if (sysex) {
        out += "{\"port\":";
        AppendJsonString(out, port);
        out += ",\"kind\":\"sysex\",\"hex\":\"";
        AppendBytes(out, e.SysEx.data(), e.SysEx.size(), true);
        // The "cut" field appears only when the last byte is not F7.
        Append(out, "\",\"length\":%zu%s}", e.SysEx.size(), e.SysEx.back() == SysExEnd ? "" : ",\"cut\":true");
      } else {
        FormatShortJson(e.Short, port, out);
      }
      break;
    case MonitorStyle::Decoded:
      if (sysex) {
        out += "sysex ";
        AppendBytes(out, e.SysEx.data(), e.SysEx.size(), true);
        // Without its F7 the message was cut (too long to keep) or damaged
        // (bytes of it lost on the way).
        Append(out, e.SysEx.back() == SysExEnd ? " (%zu bytes)" : " (%zu bytes, cut or damaged: its end is missing)",
               e.SysEx.size());
      } else {
        FormatShortDecoded(e.Short, out);
      }
      break;
  }
  out.push_back('\n');
  return true;
}

// The eventfd is non-blocking, so ClearWake's read returns at once when there is nothing to clear.
TMonitorQueue::TMonitorQueue(std::size_t budget) : budget_(budget) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

TMonitorQueue::~TMonitorQueue() { ::close(wakeFd_); }

bool TMonitorQueue::Arm() {
  std::lock_guard lock(mutex_);
  // Events already wait, so the reader must not sleep, and no wake-up is armed.
  if (!queue_.empty()) return false;
  waiting_ = true;
  return true;
}

void TMonitorQueue::Wake() {
  const uint64_t one = 1;
  // Adds 1 to the eventfd counter and retries only when interrupted by a signal; any other failure
  // is left as it is.
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void TMonitorQueue::ClearWake() {
  uint64_t count = 0;
  // A read takes the whole counter and resets it to zero, so any number of Wake calls is cleared
  // by one read.
  while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

// The reader waits in TakeAll or sleeps in poll on WakeFd: both are woken.
void TMonitorQueue::WakeReader() {
  arrived_.notify_one();
  Wake();
}

bool TMonitorQueue::Room(std::size_t cost) {
  // Room keeps bytes_ at or below budget_, so budget_ - bytes_ cannot wrap around. With the
  // default budget of 32 MiB, a short event is refused once less than sizeof(TMonitorEvent) is
  // left.
  if (cost <= budget_ - bytes_) {
    bytes_ += cost;
    return true;
  }
  ++dropped_;
  return false;
}

std::size_t TMonitorQueue::Bytes() {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void TMonitorQueue::PushShort(int32_t port, uint8_t status, uint8_t data1, uint8_t data2) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    if (!Room(sizeof(TMonitorEvent))) return;
    TMonitorEvent& e = queue_.emplace_back();
    e.Port = port;
    e.Short[0] = status;
    e.Short[1] = data1;
    e.Short[2] = data2;
    // waiting_ is read and cleared under the lock, so only the first push after a reader arms pays
    // for a wake-up.
    wake = waiting_;
    waiting_ = false;
  }
  // Counted after the lock is released, because the counter is atomic.
  ++pushed_;
  if (wake) WakeReader();
}

void TMonitorQueue::PushLoss(int32_t port) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    if (!Room(sizeof(TMonitorEvent))) return;
    TMonitorEvent& e = queue_.emplace_back();
    e.Port = port;
    e.Loss = true;
    wake = waiting_;
    waiting_ = false;
  }
  // Loss markers are not counted in Pushed.
  if (wake) WakeReader();
}

void TMonitorQueue::PushSysEx(int32_t port, const uint8_t* data, std::size_t size) {
  if (size == 0) return;
  {
    // A message beyond the budget is dropped before it is copied.
    std::lock_guard lock(mutex_);
    // This is a first look only; copying the bytes happens outside the lock so that the reader is
    // not held up.
    if (sizeof(TMonitorEvent) + size > budget_ - bytes_) {
      ++dropped_;
      return;
    }
  }
  std::vector<uint8_t> bytes(data, data + size);  // outside the lock
  bool wake;
  {
    std::lock_guard lock(mutex_);
    // Checked again, because the queue may have changed while the lock was released.
    if (!Room(sizeof(TMonitorEvent) + size)) return;
    TMonitorEvent& e = queue_.emplace_back();
    e.Port = port;
    e.SysEx = std::move(bytes);
    wake = waiting_;
    waiting_ = false;
  }
  ++pushed_;
  if (wake) WakeReader();
}

void TMonitorQueue::TakeAll(std::vector<TMonitorEvent>& out, std::chrono::milliseconds wait) {
  out.clear();
  std::unique_lock lock(mutex_);
  if (queue_.empty()) {
    // Only a waiting reader is woken: a flood costs no wake-up per message.
    waiting_ = true;
    // The predicate also guards against spurious wake-ups. If the wait times out with the queue
    // still empty, out ends up empty.
    arrived_.wait_for(lock, wait, [&] { return !queue_.empty(); });
    waiting_ = false;
  }
  // out was cleared above, so queue_ receives its empty vector with that vector's capacity. A
  // queue that has grown therefore needs no new allocation for short messages.
  out.swap(queue_);
  // All queued events have been handed over, so the budget is free again.
  bytes_ = 0;
  waiting_ = false;
}

}  // namespace vlx
