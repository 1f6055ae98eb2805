// The conversation with the controller, written once for the window and
// for vellox-cli: asking for its identity, reading its dump, writing a dump
// and waiting for the acknowledgement. It has no clock and no thread: its
// owner gives it time as ticks (the window's timers, the session's own
// clock) and the messages the controller sends (from the MIDI thread); it
// says what to send again, what was answered and when a wait is over.
//
// The rules, each in one place here:
// - what answers: the identity request is answered when the latest message
//   received is an identity reply (any device id), or, for an owner that
//   wakes only after messages may have followed it (FirstIdentityReplyHolds),
//   by the first identity reply since Start; a written dump by the
//   acknowledgement; the dump request by a dump that its owner has applied
//   (DumpApplied). Every message is tested for all three, whether a request
//   is outstanding or not. Start clears the answer before the request goes
//   out, so that one arriving at once is not lost. The acknowledgement and
//   the dump are kept until the next Start or Settle; an identity reply
//   until a message of another kind replaces it or a tick takes it.
// - how many ticks: a wait runs at most its count of ticks (TConversationConfig);
//   the identity request goes out again on every tick.
// - what ends a wait: the first tick that finds the answer, or the last
//   tick without one (a time-out), which still looks for the answer first.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "midi/HexCodec.h"
#include "sync/SysEx.h"

namespace vlx {

// The three waits; they run independently of one another.
enum class TWait { Identity, Read, Write };

enum class TWaitState {
  Idle,      // never started, or reset
  Waiting,   // started, neither answered nor out of ticks
  Answered,  // a tick found the answer
  TimedOut,  // the last tick found none
};

// The window's pace: the identity request every 300 ms, seven times; a
// transfer's answer looked for every 100 ms, eleven times.
inline constexpr int32_t IdentityTickMs = 300;
inline constexpr int32_t TransferTickMs = 100;

struct TConversationConfig {
  int32_t IdentityTicks = 7;
  int32_t TransferTicks = 11;  // both the read and the write wait
  // The window looks at the latest message at each tick; vellox-cli's
  // session may wake after other messages have followed the reply, so for
  // it the first reply since Start holds, with its version and port.
  bool FirstIdentityReplyHolds = false;
};

// What one tick asks of the owner, in this order: send the request again
// (identity only), announce the answer, stop ticking.
struct TTickResult {
  bool SendRequest = false;
  bool Answered = false;
  bool Stop = false;      // the wait is over: answered, or out of ticks
  bool TimedOut = false;  // over at this tick without an answer
  int32_t Tick = 0;       // this tick's number: 0 for the first
};

// What a received message was, and what its owner has to do about it.
struct TReceived {
  TSysExKind Kind;
  // A dump came and none was waiting to be taken: the owner is to call
  // TakeDump (once; later dumps replace the one waiting).
  bool TakeDumpNow = false;
};

class TConversation {
 public:
  explicit TConversation(TConversationConfig config = {});

  // Configuration is read at Start.
  void Configure(TConversationConfig config);

  // Begins a wait: its answer is cleared and its count set to 0. Call it
  // before the request goes out.
  void Start(TWait wait);
  // Back to idle with a count of 0 and no answer, as at the start.
  void Reset(TWait wait);
  // One tick of the wait's clock.
  TTickResult Tick(TWait wait);
  // The answer has been announced: it is cleared, so that one arriving
  // after it (while the announcement was up) is not announced again.
  void Settle(TWait wait);

  // A received message (MIDI thread): recognised and kept where it answers.
  TReceived Receive(int32_t port, const TRxTokens& tokens);
  TReceived Receive(int32_t port, TByteStream& stream);
  // The latest dump received and not yet taken (tokens as received).
  std::optional<TRxTokens> TakeDump();
  // The owner has applied a dump: that answers the dump request.
  void DumpApplied();

  // Whether the wait's answer has come (kept until Start or Settle).
  bool Answered(TWait wait) const;
  int32_t Ticks(TWait wait) const;
  TWaitState State(TWait wait) const;
  // Of the identity reply that answered: 100 x major + minor, and the
  // input port that delivered it (-1: none yet).
  int32_t FirmwareVersion() const;
  int32_t IdentityPort() const;

 private:
  struct TWaitData {
    TWaitState State = TWaitState::Idle;
    int32_t Ticks = 0;
    int32_t Limit = 0;
    bool Answer = false;
  };
  TWaitData& Of(TWait wait) { return waits_[static_cast<int>(wait)]; }
  const TWaitData& Of(TWait wait) const { return waits_[static_cast<int>(wait)]; }
  int32_t LimitOf(TWait wait) const;

  mutable std::mutex mutex_;
  TConversationConfig config_;
  TWaitData waits_[3];
  int32_t version_ = 0;
  int32_t identityPort_ = -1;
  std::optional<TRxTokens> dump_;
};

}  // namespace vlx
