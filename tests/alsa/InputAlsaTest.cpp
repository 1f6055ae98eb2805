// The editor's own ALSA input in this process, on a real sequencer (run
// inside the test VM): a long SysEx handed over as one event or in pieces
// arrives whole, the input's thread does not spin meanwhile, and it sleeps
// while nothing comes.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "AlsaVirtualController.h"
#include "midi/Midi.h"
#include "midi/SystemMidiService.h"

using namespace vlx;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

// A field of /proc/self/task/TID/stat or .../status.
std::string TaskFile(long tid, const char* name) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/" + name);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Processor time the thread has used, in clock ticks: utime + stime.
long long CpuTicks(long tid) {
  const std::string stat = TaskFile(tid, "stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));  // after the name, which may hold spaces
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

// How often the thread went to sleep of its own accord (each wake-up ends one).
long long Sleeps(long tid) {
  const std::string status = TaskFile(tid, "status");
  const auto at = status.find("voluntary_ctxt_switches:");
  return at == std::string::npos ? -1 : std::stoll(status.substr(at + 24));
}

template <class F>
bool WaitFor(F&& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Received {
  std::mutex mutex;
  std::vector<Bytes> sysex;
  int shorts = 0;
  std::atomic<long> tid{0};
  void Install(TMidiInput& in) {
    in.OnMidiData = [this](int32_t, uint8_t, uint8_t, uint8_t) {
      tid = static_cast<long>(::syscall(SYS_gettid));
      std::lock_guard lock(mutex);
      ++shorts;
    };
    in.OnSysExData = [this](int32_t, TByteStream& stream) {
      std::lock_guard lock(mutex);
      sysex.emplace_back(stream.Bytes.begin(), stream.Bytes.end());
    };
  }
  std::size_t SysExCount() {
    std::lock_guard lock(mutex);
    return sysex.size();
  }
  int Shorts() {
    std::lock_guard lock(mutex);
    return shorts;
  }
};

class AlsaInput : public ::testing::TestWithParam<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(Pieces, AlsaInput, ::testing::Values(0, 256), [](const auto& info) {
  return info.param == 0 ? std::string("OneEvent") : "InPiecesOf" + std::to_string(info.param);
});

TEST_P(AlsaInput, ALongSysExArrivesWholeWithoutSpinningAndTheInputSleepsWhenIdle) {
  AlsaVirtualController::Options o;
  o.SysExPiece = GetParam();
  AlsaVirtualController device(nullptr, o);
  auto service = std::make_shared<SystemMidiService>(MidiApiChoice::Alsa, "vlx-input-test");
  TMidiModule midi(service);
  TMidiInput& in = midi.InputPorts();
  int32_t index = -1;
  for (int32_t i = 0; i < in.Count(); ++i)
    if (in.Name(i) == "vellox") index = i;
  ASSERT_GE(index, 0);
  Received got;
  got.Install(in);
  in.Open(index);
  // Notes until one arrives: the sequencer lists a connection a moment
  // before it delivers through it. The input's thread is the callback's.
  ASSERT_TRUE(WaitFor(
      [&] {
        device.Play({0xB0, 0x7F, 0x7F});
        return WaitFor([&] { return got.Shorts() > 0; }, 200ms);
      },
      30s));
  const long tid = got.tid;
  ASSERT_GT(tid, 0);
  std::this_thread::sleep_for(200ms);  // the last notes read

  // Idle: the thread sleeps until an event comes (no time-out of its own).
  const long long sleepsBefore = Sleeps(tid);
  std::this_thread::sleep_for(1s);
  EXPECT_LE(Sleeps(tid) - sleepsBefore, 1) << "the input's thread woke while nothing came";

  Bytes message(20000, 0x55);
  message.front() = 0xF0;
  message.back() = 0xF7;
  const long long ticksBefore = CpuTicks(tid);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(device.Play(message));
  ASSERT_TRUE(WaitFor([&] { return got.SysExCount() > 0; }, 20s)) << "the message did not arrive";
  std::this_thread::sleep_for(500ms);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = static_cast<double>(CpuTicks(tid) - ticksBefore) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  {
    std::lock_guard lock(got.mutex);
    ASSERT_EQ(got.sysex.size(), 1u);
    EXPECT_TRUE(got.sysex[0] == message) << got.sysex[0].size() << " bytes";
  }
  // A sanity bound, not a timing: a thread spinning on an event it cannot
  // read uses all of the time it has.
  EXPECT_LT(cpu, 0.1 + 0.5 * wall) << "the input's thread used " << cpu << " s of " << wall << " s";
  EXPECT_EQ(in.Losses(), 0u);
  std::printf("a 20000-byte SysEx in %s: whole; the input's thread used %.3f s of processor time in %.2f s\n",
              GetParam() ? "256-byte pieces" : "one event", cpu, wall);
  in.Close(index);  // the thread ends at once, asleep or not
}

// The service is one sequencer client, whatever it opens: the ports other
// programs see are its "in" and "out", and its own are not listed.
TEST(AlsaService, OneClientHoldsEveryPortItOpens) {
  AlsaVirtualController device;
  auto service = std::make_shared<SystemMidiService>(MidiApiChoice::Alsa, "vlx-one-client");
  TMidiModule midi(service);
  TMidiInput& in = midi.InputPorts();
  TMidiOutput& out = midi.OutputPorts();
  ASSERT_EQ(in.Count(), 1);
  ASSERT_EQ(out.Count(), 1);
  EXPECT_EQ(in.Name(0), "vellox");
  in.Open(0);
  out.Open(0);
  EXPECT_EQ(device.OutConnections(), 1);
  std::ifstream f("/proc/asound/seq/clients");
  const std::string clients((std::istreambuf_iterator<char>(f)), {});
  std::size_t count = 0;
  for (std::size_t at = clients.find("\"vlx-one-client\""); at != std::string::npos;
       at = clients.find("\"vlx-one-client\"", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << clients;
  // Listed again with its ports open: still only the controller.
  EXPECT_EQ(service->Inputs().size(), 1u);
  EXPECT_EQ(service->Outputs().size(), 1u);
  out.Close(0);
  in.Close(0);
  EXPECT_TRUE(WaitFor([&] { return device.OutConnections() == 0; }, 5s));
}

// The presence probe is answered without a listing while nothing changes,
// and follows the controller's client going and coming back.
TEST(AlsaService, ThePresenceProbeFollowsTheControllerAwayAndBack) {
  AlsaVirtualController device;
  auto service = std::make_shared<SystemMidiService>(MidiApiChoice::Alsa, "vlx-probe");
  TMidiModule midi(service);
  ASSERT_EQ(midi.ProbeInputDevice(), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    device.Unplug();
    EXPECT_TRUE(WaitFor([&] { return midi.ProbeInputDevice() == BadDeviceId; }, 5s));
    EXPECT_EQ(midi.ProbeInputDevice(), BadDeviceId);
    ASSERT_TRUE(device.Plug());
    EXPECT_TRUE(WaitFor([&] { return midi.ProbeInputDevice() == 0; }, 5s));
    EXPECT_EQ(midi.ProbeInputDevice(), 0);
  }
}

}  // namespace
