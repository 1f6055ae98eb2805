// The port layer on the real MIDI service (its JACK backend), talking to a
// peer client named "vellox" that reads and writes JACK directly.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "midi/Midi.h"
#include "midi/SystemMidiService.h"
#include "tools/jackpeer/JackPeer.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

template <typename F>
bool WaitUntil(F done, std::chrono::milliseconds timeout = 3s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int32_t IndexOf(const vlx::TMidiDevices& list, const std::string& name) {
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.Name(i) == name) return i;
  return -1;
}

std::vector<std::string> Names(const vlx::TMidiDevices& list) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list.Name(i));
  return names;
}

bool AnyOwn(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind("VLX210", 0) == 0; });
}

class JackPorts : public ::testing::Test {
 protected:
  std::shared_ptr<vlx::IMidiService> NewService() { return vlx::CreateSystemMidiService(vlx::MidiApiChoice::Jack); }

  static vlx::JackPeer::Options Controller() {
    vlx::JackPeer::Options options;
    options.ClientName = "vellox";
    return options;
  }

  // Opens the editor's input from and output to the peer, and waits until
  // the peer sees both connected.
  void OpenBoth() {
    const int32_t vin = IndexOf(midi.InputPorts(), "vellox");
    const int32_t vout = IndexOf(midi.OutputPorts(), "vellox");
    ASSERT_GE(vin, 0);
    ASSERT_GE(vout, 0);
    midi.InputPorts().Open(vin);
    midi.OutputPorts().Open(vout);
    ASSERT_TRUE(WaitUntil([&] { return peer.InConnections() == 1 && peer.OutConnections() == 1; }));
  }

  vlx::JackPeer peer{Controller()};
  std::shared_ptr<vlx::IMidiService> service = NewService();
  vlx::TMidiModule midi{service};
};

TEST_F(JackPorts, ListsNameThePeersClientAndLeaveOutTheEditorsOwnPorts) {
  ASSERT_EQ(peer.ClientName(), "vellox");
  auto& in = midi.InputPorts();
  auto& out = midi.OutputPorts();
  const int32_t vin = IndexOf(in, "vellox");
  const int32_t vout = IndexOf(out, "vellox");
  ASSERT_GE(vin, 0);
  ASSERT_GE(vout, 0);
  const auto names = Names(in);
  EXPECT_EQ(std::count(names.begin(), names.end(), "vellox"), 1);
  EXPECT_EQ(in.Devices[vin].Id.Key, "vellox:out");
  EXPECT_EQ(out.Devices[vout].Id.Key, "vellox:in");

  // With the editor's ports open, a fresh list still shows only the peer.
  in.Open(vin);
  out.Open(vout);
  ASSERT_TRUE(WaitUntil([&] { return peer.InConnections() == 1 && peer.OutConnections() == 1; }));
  EXPECT_EQ(peer.FindPorts("VLX210", true).size(), 1u);
  EXPECT_EQ(peer.FindPorts("VLX210", false).size(), 1u);
  vlx::TMidiModule second(NewService());
  EXPECT_FALSE(AnyOwn(Names(second.InputPorts()))) << ::testing::PrintToString(Names(second.InputPorts()));
  EXPECT_FALSE(AnyOwn(Names(second.OutputPorts()))) << ::testing::PrintToString(Names(second.OutputPorts()));
  EXPECT_GE(IndexOf(second.InputPorts(), "vellox"), 0);
}

TEST_F(JackPorts, OpenAndCloseRules) {
  auto& in = midi.InputPorts();
  auto& out = midi.OutputPorts();
  const int32_t vin = IndexOf(in, "vellox");
  const int32_t vout = IndexOf(out, "vellox");
  ASSERT_GE(vin, 0);
  ASSERT_GE(vout, 0);

  out.Open(vout);
  const auto* handle = out.DeviceHandle(vout);
  out.Open(vout);
  EXPECT_EQ(out.DeviceHandle(vout), handle);
  ASSERT_TRUE(WaitUntil([&] { return peer.InConnections() == 1; }));
  out.Close(vout);
  EXPECT_EQ(out.DeviceHandle(vout), nullptr);
  EXPECT_THROW(out.Close(vout), vlx::EMidiError);
  ASSERT_TRUE(WaitUntil([&] { return peer.InConnections() == 0; }));

  in.Open(vin);
  in.Open(vin);
  ASSERT_TRUE(WaitUntil([&] { return peer.OutConnections() == 1; }));
  in.Close(vin);
  EXPECT_NO_THROW(in.Close(vin));
  ASSERT_TRUE(WaitUntil([&] { return peer.OutConnections() == 0; }));

  // A port that has gone since the list was made cannot be opened, and says so.
  peer.RemovePorts();
  try {
    out.Open(vout);
    FAIL() << "opened a port that has gone";
  } catch (const vlx::EMidiError& e) {
    EXPECT_NE(std::string(e.what()).find("vellox:in"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(out.IsOpen(vout));
}

TEST_F(JackPorts, SendSysExPutsExactlyTheTextsBytesOnTheWire) {
  auto& out = midi.OutputPorts();
  const int32_t vout = IndexOf(out, "vellox");
  ASSERT_GE(vout, 0);
  out.Open(vout);
  ASSERT_TRUE(WaitUntil([&] { return peer.InConnections() == 1; }));

  out.SendSysEx(vout, "F0 7E 00 06 01 F7 00 00 00 00");
  ASSERT_TRUE(peer.WaitForEvents(1, 3s));
  EXPECT_EQ(peer.TakeReceived(), (std::vector<Bytes>{{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7, 0x00, 0x00, 0x00}}));

  // While the probe finds no input, nothing goes out; afterwards sends work.
  midi.LastProbeResult = vlx::BadDeviceId;
  out.SendSysEx(vout, "F0 34 00 01 F7 00 00 00 00");
  midi.LastProbeResult = 0;
  out.SendSysEx(vout, "F0 34 00 02 F7 00 00 00 00");
  ASSERT_TRUE(peer.WaitForEvents(1, 3s));
  std::this_thread::sleep_for(100ms);  // room for a wrongly sent first message to show up too
  EXPECT_EQ(peer.TakeReceived(), (std::vector<Bytes>{{0xF0, 0x34, 0x00, 0x02, 0xF7, 0x00, 0x00, 0x00}}));
}

TEST_F(JackPorts, IncomingSysExAndShortMessagesReachTheHandlers) {
  auto& in = midi.InputPorts();
  const int32_t vin = IndexOf(in, "vellox");
  ASSERT_GE(vin, 0);
  struct Short {
    int32_t port, status, data1, data2;
    bool operator==(const Short&) const = default;
  };
  std::mutex mutex;
  std::vector<Short> shorts;
  std::vector<std::pair<int32_t, Bytes>> sysex;
  in.OnMidiData = [&](int32_t port, uint8_t s, uint8_t d1, uint8_t d2) {
    std::lock_guard lock(mutex);
    shorts.push_back({port, s, d1, d2});
  };
  in.OnSysExData = [&](int32_t port, vlx::TByteStream& stream) {
    std::lock_guard lock(mutex);
    EXPECT_EQ(stream.Position, 0u);
    sysex.emplace_back(port, stream.Bytes);
  };
  in.Open(vin);
  ASSERT_TRUE(WaitUntil([&] { return peer.OutConnections() == 1; }));

  const Bytes reply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x1A, 0x34, 0x00, 0x00, 0x01, 0x05, 0xF7};
  ASSERT_TRUE(peer.Send(reply));
  ASSERT_TRUE(peer.Send({0x90, 0x3C, 0x64}));
  ASSERT_TRUE(peer.Send({0xFE}));  // active sensing is not passed on
  ASSERT_TRUE(peer.Send({0xF8}));  // a timing clock is
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return shorts.size() >= 2;
  }));
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(mutex);
  EXPECT_EQ(shorts, (std::vector<Short>{{vin, 144, 60, 100}, {vin, 248, 0, 0}}));
  ASSERT_EQ(sysex.size(), 1u);
  EXPECT_EQ(sysex[0].first, vin);
  EXPECT_EQ(sysex[0].second, reply);
}

TEST_F(JackPorts, ProbeReportsNoInputOnceThePeersPortsAreGone) {
  auto& in = midi.InputPorts();
  auto& out = midi.OutputPorts();
  const int32_t vin = IndexOf(in, "vellox");
  const int32_t vout = IndexOf(out, "vellox");
  ASSERT_GE(vin, 0);
  ASSERT_GE(vout, 0);
  in.Open(vin);
  out.Open(vout);  // the editor's own output is an input of the server's, and must not count

  EXPECT_EQ(midi.ProbeInputDevice(), 0);
  peer.RemovePorts();
  EXPECT_TRUE(WaitUntil([&] { return midi.ProbeInputDevice() == vlx::BadDeviceId; }));
  EXPECT_EQ(midi.LastProbeResult, vlx::BadDeviceId);
  EXPECT_NO_THROW(out.SendSysEx(vout, "F0 7E 00 06 01 F7 00 00 00 00"));

  // Release closes what is still open; the lists can be made again, empty now.
  midi.Release();
  EXPECT_EQ(IndexOf(midi.InputPorts(), "vellox"), -1);

  // Every listing and probe of this service went through one JACK client.
  EXPECT_EQ(static_cast<vlx::SystemMidiService&>(*service).ListingClientOpens(), 1);
}

// Listing, probing and renewing the lists again and again, as the window
// does while it waits for the controller, opens one JACK client in all.
TEST_F(JackPorts, OneClientServesEveryListingAndProbe) {
  auto& rt = static_cast<vlx::SystemMidiService&>(*service);
  EXPECT_EQ(rt.ListingClientOpens(), 0) << "nothing is opened before the first use";
  for (int i = 0; i < 20; ++i) {
    ASSERT_GE(IndexOf(midi.InputPorts(), "vellox"), 0);
    ASSERT_GE(IndexOf(midi.OutputPorts(), "vellox"), 0);
    ASSERT_EQ(midi.ProbeInputDevice(), 0);
    midi.Release();
  }
  EXPECT_TRUE(service->Reachable());
  EXPECT_EQ(rt.ListingClientOpens(), 1);
}

// A SysEx message that comes in pieces, one JACK event each (so over
// several cycles), is delivered whole, once.
TEST_F(JackPorts, SysExInPiecesIsDeliveredWhole) {
  auto& in = midi.InputPorts();
  const int32_t vin = IndexOf(in, "vellox");
  ASSERT_GE(vin, 0);
  std::mutex mutex;
  std::vector<Bytes> sysex;
  in.OnSysExData = [&](int32_t, vlx::TByteStream& stream) {
    std::lock_guard lock(mutex);
    sysex.push_back(stream.Bytes);
  };
  in.Open(vin);
  ASSERT_TRUE(WaitUntil([&] { return peer.OutConnections() == 1; }));
  Bytes whole = {0xF0, 0x34, 0x00};
  for (int i = 0; i < 3000; ++i) whole.push_back(static_cast<uint8_t>(i % 128));
  whole.push_back(0xF7);
  for (std::size_t at = 0; at < whole.size(); at += 1000) {
    ASSERT_TRUE(peer.Send(Bytes(whole.begin() + at, whole.begin() + std::min(whole.size(), at + 1000))));
    ASSERT_TRUE(peer.WaitSent(3s));  // each piece in a cycle of its own
  }
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return !sysex.empty();
  }));
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(mutex);
  ASSERT_EQ(sysex.size(), 1u);
  EXPECT_EQ(sysex[0], whole);
}

// A flood while the receiving side is held up stays bounded: what the
// service cannot hold is dropped and the loss is told through OnLoss, after
// what was held, and messages go on arriving afterwards. (Long SysEx
// messages: few JACK events for many bytes.)
TEST_F(JackPorts, AFloodIsBoundedAndItsLossTold) {
  auto& in = midi.InputPorts();
  const int32_t vin = IndexOf(in, "vellox");
  ASSERT_GE(vin, 0);
  std::mutex hold;
  std::atomic<int> dumps{0};
  std::atomic<int> shorts{0};
  std::atomic<int> losses{0};
  std::atomic<int> dumpsAtFirstLoss{-1};
  in.OnSysExData = [&](int32_t, vlx::TByteStream&) {
    std::lock_guard lock(hold);  // held up while the test holds it
    ++dumps;
  };
  in.OnMidiData = [&](int32_t, uint8_t, uint8_t, uint8_t) { ++shorts; };
  in.OnLoss = [&](int32_t) {
    int none = -1;
    dumpsAtFirstLoss.compare_exchange_strong(none, dumps.load());
    ++losses;
  };
  in.Open(vin);
  ASSERT_TRUE(WaitUntil([&] { return peer.OutConnections() == 1; }));

  constexpr int Sent = 300;  // 300 KB: more than twice what the service holds
  Bytes dump(1000, 0x11);
  dump.front() = 0xF0;
  dump.back() = 0xF7;
  {
    std::unique_lock lock(hold);
    for (int i = 0; i < Sent;) {
      if (peer.Send(dump))
        ++i;
      else
        ASSERT_TRUE(peer.WaitSent(10s));
    }
    ASSERT_TRUE(peer.WaitSent(10s));
    std::this_thread::sleep_for(200ms);  // the last cycles
  }
  ASSERT_TRUE(peer.Send({0x80, 0x3C, 0x00}));  // after the flood
  ASSERT_TRUE(WaitUntil([&] { return losses > 0 && shorts > 0; }, 10s));
  EXPECT_LT(dumps.load(), Sent);
  EXPECT_GT(dumps.load(), 50);
  EXPECT_GE(in.Losses(), 1u);
  EXPECT_GT(dumpsAtFirstLoss.load(), 50) << "the loss is told after what was held, not first";
}

// The service is one JACK client, "VLX210": it lists, and holds the input
// and output ports it opened; JACK made no further client of its name
// ("VLX210-01", "VLX210-02", as it names a second and third).
TEST_F(JackPorts, OneJackClientListsAndHoldsEveryOpenPort) {
  ASSERT_NO_FATAL_FAILURE(OpenBoth());
  EXPECT_EQ(peer.FindPorts("VLX210", true), std::vector<std::string>{"VLX210:out"});
  EXPECT_EQ(peer.FindPorts("VLX210", false), std::vector<std::string>{"VLX210:in"});

  jack_client_t* look = jack_client_open("vlx-test-look", JackNoStartServer, nullptr);
  ASSERT_NE(look, nullptr);
  const auto exists = [&](const char* name) {
    char* uuid = jack_get_uuid_for_client_name(look, name);
    if (uuid) jack_free(uuid);
    return uuid != nullptr;
  };
  EXPECT_TRUE(exists("VLX210"));
  EXPECT_FALSE(exists("VLX210-01"));
  EXPECT_FALSE(exists("VLX210-02"));
  jack_client_close(look);
  EXPECT_EQ(static_cast<vlx::SystemMidiService&>(*service).ListingClientOpens(), 1);
}

// A port that comes or goes is told through WatchPorts, on the service's
// thread, and a listing made then shows it; nothing is told while nothing
// changes.
TEST_F(JackPorts, WatchPortsTellsOfPortsThatComeAndGo) {
  std::mutex mutex;
  std::condition_variable cv;
  int told = 0;
  bool listed = true;
  ASSERT_TRUE(service->WatchPorts([&] {
    const auto ports = service->Inputs();  // a listing from the watcher shows the change already
    std::lock_guard lock(mutex);
    ++told;
    listed = std::any_of(ports.begin(), ports.end(), [](const vlx::MidiPortId& p) { return p.Name == "vellox"; });
    cv.notify_all();
  }));
  const auto toldThat = [&](bool present) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 3s, [&] { return told > 0 && listed == present; });
  };
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard lock(mutex);
    told = 0;
  }
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, 0) << "told while nothing changed";
  }

  peer.RemovePorts();
  EXPECT_TRUE(toldThat(false));
  {
    std::lock_guard lock(mutex);
    told = 0;
  }
  ASSERT_TRUE(peer.AddPorts());
  EXPECT_TRUE(toldThat(true));
  service->WatchPorts({});
}

// A JACK server that shuts down takes the service's client with it: the
// watcher is told, the ports vanish from the listings and a send says the
// server has gone; a server started again is found and told. (A server of
// the test's own: the shared one stays.)
TEST(JackShutdown, TheServerGoingIsToldAndItsPortsVanish) {
  const std::string server = "vlx-shutdown-" + std::to_string(getpid());
  const char* argv[] = {"jackd", "--no-realtime", "-n", server.c_str(), "-d", "dummy", nullptr};
  const auto startServer = [&] {
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "jackd", &quiet, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&quiet);
    return pid;
  };
  pid_t jackd = startServer();
  ASSERT_GT(jackd, 0);
  struct Stop {
    pid_t pid;
    std::string saved;
    ~Stop() {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
      setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    }
  } stop{jackd, getenv("JACK_DEFAULT_SERVER") ? getenv("JACK_DEFAULT_SERVER") : ""};
  setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);

  vlx::JackPeer::Options options;
  options.ClientName = "vellox";
  options.ServerName = server;
  std::unique_ptr<vlx::JackPeer> peer;
  // The controller's peer, once the server takes clients.
  const auto peerUp = [&] {
    return WaitUntil(
        [&] {
          try {
            peer = std::make_unique<vlx::JackPeer>(options);
          } catch (const std::runtime_error&) {
          }
          return peer != nullptr;
        },
        20s);
  };
  ASSERT_TRUE(peerUp());
  auto service = vlx::CreateSystemMidiService(vlx::MidiApiChoice::Jack);
  const auto ports = service->Outputs();
  ASSERT_EQ(ports.size(), 1u);
  auto out = service->OpenOutput(ports[0]);
  std::mutex mutex;
  std::condition_variable cv;
  bool told = false;
  ASSERT_TRUE(service->WatchPorts([&] {
    std::lock_guard lock(mutex);
    told = true;
    cv.notify_all();
  }));
  ASSERT_TRUE(WaitUntil([&] { return peer->InConnections() == 1; }));
  {
    std::lock_guard lock(mutex);
    told = false;
  }

  kill(jackd, SIGTERM);
  waitpid(jackd, nullptr, 0);
  stop.pid = -1;
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return told; }));
  }
  // libjack cannot close a client of a server that went once a new client
  // failed to open in the same process: the peer goes before the service
  // tries (the service closes its own first).
  peer.reset();
  EXPECT_FALSE(service->Reachable());
  EXPECT_TRUE(service->Inputs().empty());
  EXPECT_TRUE(service->Outputs().empty());
  const uint8_t identity[] = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
  EXPECT_THROW(out->Send(identity, sizeof identity), vlx::EMidiError);
  out.reset();

  // A server that starts tells no one: the watched service tries to reach
  // one now and then (every 5 s) and tells when it did.
  {
    std::lock_guard lock(mutex);
    told = false;
  }
  jackd = startServer();
  ASSERT_GT(jackd, 0);
  stop.pid = jackd;
  ASSERT_TRUE(peerUp());
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, 15s, [&] { return told; }));
  }
  EXPECT_TRUE(service->Reachable());
  EXPECT_EQ(service->Inputs().size(), 1u);
  service->WatchPorts({});
}

}  // namespace
