// The conversation's rules, tick by tick, without a port or a clock.
#include "session/Conversation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vlx {
namespace {

TRxTokens Tokens(const char* hex) {
  TRxTokens t;
  CutTokens(std::string(hex) + " ", t);
  return t;
}

const TRxTokens IdentityReply = Tokens("F0 7E 00 06 02 1A 34 02 0A F7");
const TRxTokens NotAReply = Tokens("F0 7E 00 7F 02 1A 34 02 0A F7");  // 7F in place of 06
const TRxTokens Ack = Tokens("F0 34 01 00 09 F7");
const TRxTokens NotAnAck = Tokens("F0 34 02 00 09 F7");
const TRxTokens Dump = Tokens(
    "F0 34 01 27 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 07 00 04 0C 00 04 0D 00 04 0E 00 04 0F 00 04 "
    "00 02 01 00 01 00 03 00 F7");

// Events: S start, . tick, i identity reply, x a reply with a wrong byte,
// k acknowledgement, K one with a wrong byte, r a dump received, d a dump
// received and applied. Each tick writes one letter: - go on, A answered,
// T out of ticks.
std::string Play(TConversation& c, TWait wait, const std::string& events) {
  std::string ticks;
  for (char e : events) {
    switch (e) {
      case 'S': c.Start(wait); break;
      case 'i': c.Receive(1, IdentityReply); break;
      case 'x': c.Receive(1, NotAReply); break;
      case 'k': c.Receive(0, Ack); break;
      case 'K': c.Receive(0, NotAnAck); break;
      case 'r': c.Receive(0, Dump); break;
      case 'd':
        c.Receive(0, Dump);
        if (c.TakeDump()) c.DumpApplied();
        break;
      case '.': {
        const TTickResult r = c.Tick(wait);
        EXPECT_EQ(r.SendRequest, wait == TWait::Identity) << "the identity request goes with every tick";
        EXPECT_EQ(r.Stop, r.Answered || r.TimedOut);
        ticks += r.Answered ? 'A' : r.TimedOut ? 'T' : '-';
        break;
      }
      default: ADD_FAILURE() << "no event " << e;
    }
  }
  return ticks;
}

TEST(Conversation, WaitsEndAsTheWindowsTimersDo) {
  struct Case {
    const char* name;
    TWait wait;
    const char* events;
    const char* ticks;
    int32_t count;  // ticks counted at the end
  };
  const Case cases[] = {
      {"identity on the first tick", TWait::Identity, "Si.", "A", 1},
      {"identity on the seventh tick", TWait::Identity, "S......i.", "------A", 7},
      {"identity never: seven ticks", TWait::Identity, "S.......", "------T", 7},
      {"a wrong reply is no answer", TWait::Identity, "S.x.x.....", "------T", 7},
      {"a message after the reply takes its place", TWait::Identity, "S.ik......", "------T", 7},
      {"a reply after another message", TWait::Identity, "S.ki.", "-A", 2},
      {"a reply before the start is not the answer", TWait::Identity, "iS.......", "------T", 7},
      {"an acknowledgement before the first tick", TWait::Write, "Sk.", "A", 1},
      {"acknowledged on the eleventh tick", TWait::Write, "S..........k.", "----------A", 11},
      {"never acknowledged: eleven ticks", TWait::Write, "S...........", "----------T", 11},
      {"a wrong acknowledgement and a dump are no acknowledgement", TWait::Write, "SKd...........",
       "----------T", 11},
      {"a new send starts the count again", TWait::Write, "S...S..........k.", "---" "----------A", 11},
      {"a dump applied during a read", TWait::Read, "S..d.", "--A", 3},
      {"a dump received but not applied is not yet the answer", TWait::Read, "S.r..........", "----------T",
       11},
      {"an acknowledgement is no dump", TWait::Read, "Sk...........", "----------T", 11},
  };
  for (const Case& c : cases) {
    TConversation conversation;
    EXPECT_EQ(Play(conversation, c.wait, c.events), c.ticks) << c.name;
    EXPECT_EQ(conversation.Ticks(c.wait), c.count) << c.name;
    EXPECT_EQ(conversation.State(c.wait), c.ticks[std::string(c.ticks).size() - 1] == 'A' ? TWaitState::Answered
                                                                                            : TWaitState::TimedOut)
        << c.name;
  }
}

TEST(Conversation, TheAnswerIsKeptUntilAnnouncedAndTheReplyTellsVersionAndPort) {
  TConversation c({3, 2});
  // The three waits run side by side.
  c.Start(TWait::Identity);
  c.Start(TWait::Write);
  c.Receive(4, Ack);
  EXPECT_EQ(Play(c, TWait::Identity, "."), "-");
  c.Receive(5, IdentityReply);
  EXPECT_EQ(Play(c, TWait::Identity, "."), "A");
  EXPECT_EQ(c.FirmwareVersion(), 210);
  EXPECT_EQ(c.IdentityPort(), 5);
  EXPECT_EQ(Play(c, TWait::Write, "."), "A");
  // An acknowledgement while the success was on the screen is not announced
  // again; one after the wait is kept until the next start clears it.
  c.Receive(4, Ack);
  c.Settle(TWait::Write);
  EXPECT_FALSE(c.Answered(TWait::Write));
  c.Receive(4, Ack);
  EXPECT_TRUE(c.Answered(TWait::Write));
  c.Start(TWait::Write);
  EXPECT_FALSE(c.Answered(TWait::Write));
  EXPECT_EQ(Play(c, TWait::Write, ".."), "-T");
  c.Reset(TWait::Identity);
  EXPECT_EQ(c.State(TWait::Identity), TWaitState::Idle);
  EXPECT_EQ(c.Ticks(TWait::Identity), 0);
}

// The session wakes after the MIDI thread has passed on what followed the
// reply: for it the first reply since the start holds, port and version.
TEST(Conversation, ForTheSessionTheFirstReplyHoldsWhateverFollows) {
  TConversation c({7, 11, /*FirstIdentityReplyHolds=*/true});
  TRxTokens later = IdentityReply;
  later[7] = "03";  // another firmware, on another port
  c.Start(TWait::Identity);
  c.Receive(5, IdentityReply);
  c.Receive(6, later);
  c.Receive(5, Ack);
  EXPECT_TRUE(c.Answered(TWait::Identity));
  EXPECT_EQ(c.FirmwareVersion(), 210);
  EXPECT_EQ(c.IdentityPort(), 5);
  EXPECT_EQ(Play(c, TWait::Identity, "."), "A");
  // A new start waits for a reply of its own.
  c.Start(TWait::Identity);
  EXPECT_FALSE(c.Answered(TWait::Identity));
  c.Receive(6, later);
  EXPECT_EQ(c.FirmwareVersion(), 310);
  EXPECT_EQ(c.IdentityPort(), 6);
}

TEST(Conversation, OnlyTheLatestOfWaitingDumpsIsTaken) {
  TConversation c;
  EXPECT_TRUE(c.Receive(0, Dump).TakeDumpNow);
  TRxTokens second = Dump;
  second[4] = "7F";
  EXPECT_FALSE(c.Receive(0, second).TakeDumpNow) << "the owner was told already";
  const std::optional<TRxTokens> taken = c.TakeDump();
  ASSERT_TRUE(taken);
  EXPECT_EQ((*taken)[4], "7F");
  EXPECT_FALSE(c.TakeDump());
  EXPECT_TRUE(c.Receive(0, Dump).TakeDumpNow);
}

// Messages come on the MIDI thread while the owner ticks on its own.
TEST(Conversation, FedFromAnotherThreadWhileTicked) {
  TConversation c({1000, 1000});
  c.Start(TWait::Write);
  std::atomic<bool> stop{false};
  std::thread midi([&] {
    while (!stop) {
      c.Receive(0, Dump);
      c.Receive(0, Ack);
    }
  });
  bool answered = false;
  for (int i = 0; i < 1000 && !answered; ++i) {
    answered = c.Tick(TWait::Write).Answered;
    if (c.TakeDump()) c.DumpApplied();
    std::this_thread::yield();
  }
  stop = true;
  midi.join();
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace vlx
