/*
 * Runs the three waits as a table of TWaitData guarded by one mutex, so Receive on the MIDI thread
 * and Tick on the owner's clock can interleave. Start and Reset set a wait's state and take its
 * limit from the current config. Receive marks answers and keeps the latest dump. Tick reports and
 * advances the count, ending the wait on an answer or at the limit. Settle, TakeDump and
 * DumpApplied let the owner clear or take what was received.
 */
#include "session/Conversation.h"

namespace vlx {

TConversation::TConversation(TConversationConfig config) : config_(config) {}

void TConversation::Configure(TConversationConfig config) {
  std::lock_guard lock(mutex_);
  config_ = config;
}

int32_t TConversation::LimitOf(TWait wait) const {
  // Read and Write share TransferTicks.
  return wait == TWait::Identity ? config_.IdentityTicks : config_.TransferTicks;
}

void TConversation::Start(TWait wait) {
  std::lock_guard lock(mutex_);
  // The limit is copied here, so Configure changes only waits started later.
  Of(wait) = {TWaitState::Waiting, 0, LimitOf(wait), false};
}

void TConversation::Reset(TWait wait) {
  std::lock_guard lock(mutex_);
  Of(wait) = {TWaitState::Idle, 0, LimitOf(wait), false};
  // Only the identity wait records a port; the firmware version is kept.
  if (wait == TWait::Identity) identityPort_ = -1;
}

TTickResult TConversation::Tick(TWait wait) {
  std::lock_guard lock(mutex_);
  TWaitData& w = Of(wait);
  TTickResult r;
  // The count before this tick, so the first tick reports 0.
  r.Tick = w.Ticks;
  r.SendRequest = wait == TWait::Identity;
  // The answer is looked for on every tick, the last one included.
  if (w.Answer) {
    r.Answered = true;
    r.Stop = true;
    w.State = TWaitState::Answered;
    // An identity reply is taken by the tick that finds it.
    if (wait == TWait::Identity) w.Answer = false;
  }
  // With a limit of 7, the tick numbered 6 brings Ticks to 7 and stops the wait.
  ++w.Ticks;
  if (w.Ticks >= w.Limit) {
    r.Stop = true;
    // A wait already Answered that reaches the limit stops without TimedOut.
    if (w.State == TWaitState::Waiting) {
      r.TimedOut = true;
      w.State = TWaitState::TimedOut;
    }
  }
  return r;
}

void TConversation::Settle(TWait wait) {
  std::lock_guard lock(mutex_);
  Of(wait).Answer = false;
}

TReceived TConversation::Receive(int32_t port, const TRxTokens& tokens) {
  TReceived r;
  // Messages are classified before the lock is taken, so only the shared updates wait for it.
  r.Kind.IdentityReply = IsIdentityReply(tokens);
  r.Kind.DumpAck = IsDumpAck(tokens);
  r.Kind.ParameterDump = IsParameterDump(tokens);
  std::lock_guard lock(mutex_);
  TWaitData& identity = Of(TWait::Identity);
  if (config_.FirstIdentityReplyHolds) {
    // The first reply since Start holds, whatever follows it.
    if (r.Kind.IdentityReply && !identity.Answer) {
      identity.Answer = true;
      version_ = vlx::FirmwareVersion(tokens);
      identityPort_ = port;
    }
  } else {
    // Only the latest message is looked at for the identity reply: one of
    // another kind that follows it before the tick takes its place.
    identity.Answer = r.Kind.IdentityReply;
    if (r.Kind.IdentityReply) {
      version_ = vlx::FirmwareVersion(tokens);
      identityPort_ = port;
    }
  }
  if (r.Kind.DumpAck) Of(TWait::Write).Answer = true;
  if (r.Kind.ParameterDump) {
    // Only a dump arriving while none waits raises TakeDumpNow; a later one replaces the waiting
    // tokens without a second signal.
    r.TakeDumpNow = !dump_.has_value();
    dump_ = tokens;
  }
  return r;
}

TReceived TConversation::Receive(int32_t port, TByteStream& stream) {
  TRxTokens tokens;
  TokenizeSysEx(stream, tokens);
  return Receive(port, tokens);
}

std::optional<TRxTokens> TConversation::TakeDump() {
  std::lock_guard lock(mutex_);
  std::optional<TRxTokens> dump = std::move(dump_);
  // Reset after the move leaves dump_ empty for certain, so the next dump raises TakeDumpNow
  // again.
  dump_.reset();
  return dump;
}

void TConversation::DumpApplied() {
  std::lock_guard lock(mutex_);
  Of(TWait::Read).Answer = true;
}

bool TConversation::Answered(TWait wait) const {
  std::lock_guard lock(mutex_);
  return Of(wait).Answer;
}

int32_t TConversation::Ticks(TWait wait) const {
  std::lock_guard lock(mutex_);
  return Of(wait).Ticks;
}

TWaitState TConversation::State(TWait wait) const {
  std::lock_guard lock(mutex_);
  return Of(wait).State;
}

int32_t TConversation::FirmwareVersion() const {
  std::lock_guard lock(mutex_);
  return version_;
}

int32_t TConversation::IdentityPort() const {
  std::lock_guard lock(mutex_);
  return identityPort_;
}

}  // namespace vlx
