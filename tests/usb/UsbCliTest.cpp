// vellox-cli against the controller as a USB MIDI device (run inside the test
// VM): vellox-sim --usb makes the device with the kernel's USB gadget
// framework, the kernel's USB MIDI driver binds it, and the program finds it
// by its client name and by its USB id in the real /sys/bus/usb/devices.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "UsbSim.h"
#include "cli/SomeProfile.h"
#include "platform/UsbCheck.h"
#include "profile/ProfileFormats.h"
#include "support/TempDir.h"

using namespace vlx;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

CliResult Cli(std::vector<std::string> args) {
  args.insert(args.begin(), {"--midi-api", "alsa"});
  return RunCli(args);
}
std::vector<std::string> CliArgs(std::vector<std::string> args) {
  args.insert(args.begin(), {VLX_CLI_PATH, "--midi-api", "alsa"});
  return args;
}

// The device's client is there once the kernel's USB MIDI driver has bound
// it: until then the program finds no controller.
bool Listed() {
  return UsbSim::Until([] { return Contains(Cli({"ports"}).Out, "vellox  (controller)"); });
}

// The messages in a byte stream that begin with prefix, each up to its F7.
std::vector<Bytes> MessagesStartingWith(const Bytes& stream, const Bytes& prefix) {
  std::vector<Bytes> found;
  for (auto at = std::search(stream.begin(), stream.end(), prefix.begin(), prefix.end()); at != stream.end();
       at = std::search(at + 1, stream.end(), prefix.begin(), prefix.end())) {
    const auto end = std::find(at, stream.end(), 0xF7);
    found.emplace_back(at, end == stream.end() ? end : end + 1);
  }
  return found;
}

// Bytes that follow an F7 and are no status byte: what trailing bytes after
// a SysEx message leave on the device's side.
std::size_t BytesAfterF7(const Bytes& stream) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < stream.size(); ++i)
    if (stream[i] == 0xF7 && stream[i + 1] < 0x80) ++n;
  return n;
}

// Sends one SysEx event with these bytes to the device's sequencer port, as
// they are: trailing bytes after F7 included.
bool SendSysExEvent(const Bytes& bytes) {
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) return false;
  snd_seq_client_info_t* info = nullptr;
  snd_seq_client_info_alloca(&info);
  snd_seq_client_info_set_client(info, -1);
  int device = -1;
  while (snd_seq_query_next_client(seq, info) >= 0)
    if (std::string(snd_seq_client_info_get_name(info)) == "vellox") device = snd_seq_client_info_get_client(info);
  const int port = snd_seq_create_simple_port(seq, "out", SND_SEQ_PORT_CAP_READ, SND_SEQ_PORT_TYPE_APPLICATION);
  bool sent = device >= 0 && port >= 0 && snd_seq_connect_to(seq, port, device, 0) >= 0;
  if (sent) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, port);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(bytes.size()), const_cast<uint8_t*>(bytes.data()));
    sent = snd_seq_event_output_direct(seq, &ev) >= 0 && snd_seq_drain_output(seq) >= 0;
    snd_seq_sync_output_queue(seq);
  }
  snd_seq_close(seq);
  return sent;
}

struct UsbCli : ::testing::Test {
  TempDir dir;
  std::string record = dir.File("received.bin");
  // No gadget is left behind by a program that ended, and the USB bus no
  // longer holds the device.
  void TearDown() override {
    EXPECT_EQ(Gadgets(), std::vector<std::string>{});
    EXPECT_TRUE(UsbSim::Until([] { return !UsbDevicePresent(); }, 10s));
  }
};

TEST_F(UsbCli, PortsInfoAndDoctorFindTheDeviceOnTheUsbBus) {
  UsbSim sim(record, {"--fw", "2.10"});
  ASSERT_TRUE(sim.Ready()) << sim.Err();
  ASSERT_TRUE(Listed()) << Cli({"ports"}).Err;
  // The real USB bus holds the controller's id; the program's own USB check
  // reads it there.
  EXPECT_TRUE(UsbDevicePresent());
  auto r = Cli({"ports"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  // The gadget's own side is a sound card too ("f_midi"): listed, not taken.
  EXPECT_EQ(r.Out, "input  0  f_midi\ninput  1  vellox  (controller)\noutput 0  f_midi\noutput 1  vellox  (controller)\n");
  r = Cli({"info"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, "FW: V2.10\ninput: vellox\noutput: vellox\n");
  r = Cli({"doctor"});
  EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
  const auto lines = Lines(r.Out);
  ASSERT_GE(lines.size(), 6u) << r.Out;
  for (const auto& line : lines) EXPECT_EQ(line.rfind("ok ", 0), 0u) << line;
  EXPECT_TRUE(Contains(r.Out, "ok       USB device: /sys/bus/usb/devices/")) << r.Out;
  EXPECT_TRUE(Contains(r.Out, "(2F1B:0A07, ")) << r.Out;
}

TEST_F(UsbCli, WriteReachesTheDeviceEndingAtF7AndReadGivesTheExactBytesBack) {
  UsbSim sim(record);
  ASSERT_TRUE(sim.Ready()) << sim.Err();
  ASSERT_TRUE(Listed());
  const TParaTable t = TableOfDumpBody(SomeProfile());
  WriteProfile(dir.File("w.json"), t);
  auto r = Cli({"write", dir.File("w.json")});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "verified")) << r.Err;
  const Bytes received = sim.Recorded();
  const auto dumps = MessagesStartingWith(received, {0xF0, 0x34, 0x00, 0x27});
  ASSERT_EQ(dumps.size(), 1u) << HexBytes(received);
  EXPECT_EQ(dumps[0], DumpMessageOf(DumpBodyOf(t)));
  EXPECT_EQ(BytesAfterF7(received), 0u) << HexBytes(received);
  for (const char* name : {"r.json", "r.syx", "r.cus"}) {
    SCOPED_TRACE(name);
    r = Cli({"read", "-o", dir.File(name)});
    ASSERT_EQ(r.Code, 0) << r.Err;
    const TDumpBody body = DumpBodyOf(ReadProfile(dir.File(name)).Table);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), SomeProfile().begin()));
  }
}

// Data bytes after F7 in one SysEx event (the identity request text's four
// 00 bytes) go nowhere on USB: the USB MIDI driver packs the bytes of
// messages into USB MIDI events, and data bytes outside a message make none.
// The device gets the message and answers it.
TEST_F(UsbCli, DataBytesAfterF7NeverReachTheDevice) {
  UsbSim sim(record);
  ASSERT_TRUE(sim.Ready()) << sim.Err();
  ASSERT_TRUE(Listed());
  const Bytes request = ParseHexBytes("F0 7E 00 06 01 F7");
  Bytes withTrailing = request;
  withTrailing.insert(withTrailing.end(), 4, 0x00);
  ASSERT_TRUE(SendSysExEvent(withTrailing));
  ASSERT_TRUE(SendSysExEvent(ParseHexBytes("F0 7E 00 06 01 F7")));
  ASSERT_TRUE(UsbSim::Until([&] { return sim.Recorded().size() >= 2 * request.size(); }, 10s))
      << HexBytes(sim.Recorded());
  std::this_thread::sleep_for(300ms);  // anything more would have come now
  Bytes both = request;
  both.insert(both.end(), request.begin(), request.end());
  const Bytes received = sim.Recorded();
  EXPECT_EQ(received, both) << HexBytes(received);
  std::printf("over USB, \"%s\" in one SysEx event reached the device as \"%s\"\n", HexBytes(withTrailing).c_str(),
              HexBytes(Bytes(received.begin(), received.begin() + 6)).c_str());
}

TEST_F(UsbCli, AFaultyDeviceIsRefusedByFieldAndResetSendsTheFactoryProfile) {
  {
    UsbSim sim(record, {"--store-wrong", "22"});  // knob 2's value
    ASSERT_TRUE(sim.Ready()) << sim.Err();
    ASSERT_TRUE(Listed());
    WriteProfile(dir.File("w.syx"), TableOfDumpBody(SomeProfile()));
    const auto r = Cli({"write", dir.File("w.syx")});
    EXPECT_EQ(r.Code, 3);
    EXPECT_TRUE(Contains(r.Err, "vellox-cli: knob 2: value sent 40, read back 41\n")) << r.Err;
  }
  ASSERT_TRUE(UsbSim::Until([] { return Gadgets().empty() && !UsbDevicePresent(); }));
  UsbSim sim(record);
  ASSERT_TRUE(sim.Ready()) << sim.Err();
  ASSERT_TRUE(Listed());
  WriteProfile(dir.File("w.syx"), TableOfDumpBody(SomeProfile()));
  ASSERT_EQ(Cli({"write", dir.File("w.syx")}).Code, 0);
  auto r = Cli({"reset", "--yes"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  const auto dumps = MessagesStartingWith(sim.Recorded(), {0xF0, 0x34, 0x00, 0x27});
  ASSERT_EQ(dumps.size(), 2u);
  EXPECT_EQ(dumps[1], ParseHexBytes("F0 34 00 27 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 07 00 04 0C 00 04 "
                                    "0D 00 04 0E 00 04 0F 00 04 00 02 01 00 01 00 03 00 F7"));
  r = Cli({"read", "-o", dir.File("r.syx")});
  ASSERT_EQ(r.Code, 0) << r.Err;
  const TDumpBody body = DumpBodyOf(ReadProfile(dir.File("r.syx")).Table);
  EXPECT_TRUE(std::equal(body.begin(), body.end(), VirtualController::FactoryBody().begin()));
}

// The monitor shows what the device plays, says when the device is pulled
// out and when it is back, and then shows what the device sends again (its
// answer to another program's identity request).
TEST_F(UsbCli, TheMonitorFollowsTheDeviceOutAndBackIn) {
  UsbSim sim(record, {"--play", "90 3C 64", "--play", "B0 07 7F"});
  ASSERT_TRUE(sim.Ready()) << sim.Err();
  ASSERT_TRUE(Listed());
  CliProcess monitor(CliArgs({"monitor"}));
  ASSERT_TRUE(UsbSim::Until([&] { return Lines(monitor.Out()).size() >= 2; })) << monitor.Err();
  EXPECT_EQ(Lines(monitor.Out()), (std::vector<std::string>{"MIDI ch 1 (editor 0) note on C4 (60) velocity 100",
                                                             "MIDI ch 1 (editor 0) control change controller 7 value 127"}));
  ASSERT_TRUE(sim.Unplug());
  EXPECT_TRUE(UsbSim::Until([&] {
    return Contains(monitor.Err(), "vellox-cli: the controller has gone (vellox is no longer listed); waiting for it "
                                   "to come back\n");
  })) << monitor.Err();
  ASSERT_TRUE(sim.Plug());
  EXPECT_TRUE(UsbSim::Until([&] { return Contains(monitor.Err(), "vellox-cli: the controller is back: monitoring vellox\n"); }))
      << monitor.Err();
  ASSERT_TRUE(Listed());
  EXPECT_EQ(Cli({"info"}).Code, 0);
  EXPECT_TRUE(UsbSim::Until([&] { return Contains(monitor.Out(), "sysex F0 7E 00 06 02 1A 34 01 05 F7 (10 bytes)\n"); }))
      << monitor.Out();
  monitor.Signal(SIGINT);
  EXPECT_EQ(monitor.Wait(), 0) << monitor.Err();
}

// A SysEx burst that overruns the USB MIDI driver's raw MIDI input inside the
// kernel loses bytes that no sequencer client is told of; the monitor shows
// it cut, not as a whole message. A burst that fits is shown whole. The
// device's next message (its answer to another program) is shown after it.
TEST_F(UsbCli, ABurstThatOverranInTheKernelIsShownCut) {
  // Whether a long burst overruns depends on the kernel's timing: it is sent
  // again (to a new device) until one has, at most three times; each is
  // shown cut when it overran and whole when it did not.
  struct Case {
    std::size_t Size;
    bool MustOverrun;
  };
  for (const Case c : {Case{1000, false}, Case{60000, true}, Case{60000, true}, Case{60000, true}}) {
    SCOPED_TRACE(c.Size);
    Bytes burst(c.Size, 0x55);
    burst.front() = 0xF0;
    burst.back() = 0xF7;
    {
      std::ofstream out(dir.File("burst.syx"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(burst.data()), static_cast<std::streamsize>(burst.size()));
    }
    UsbSim sim(record, {"--play", "@" + dir.File("burst.syx")});
    ASSERT_TRUE(sim.Ready()) << sim.Err();
    ASSERT_TRUE(Listed());
    CliProcess monitor(CliArgs({"--quiet", "monitor"}));
    // Every byte of the burst has reached the USB MIDI driver (dropped or
    // not), and its reader has had time to pass on what it kept.
    ASSERT_TRUE(UsbSim::Until([&] { return sim.HostInput().RxBytes >= c.Size; })) << sim.HostInput().RxBytes;
    std::this_thread::sleep_for(500ms);
    const auto input = sim.HostInput();  // read while the monitor keeps it open
    ASSERT_EQ(Cli({"info"}).Code, 0);
    EXPECT_TRUE(UsbSim::Until([&] { return Lines(monitor.Out()).size() >= 2; })) << monitor.Err();
    monitor.Signal(SIGINT);
    ASSERT_EQ(monitor.Wait(), 0) << monitor.Err();
    const auto lines = Lines(monitor.Out());
    const auto shown = [&] {
      std::string text;
      for (const auto& l : lines) text += l.substr(0, 30) + " ... " + l.substr(l.size() - std::min<std::size_t>(l.size(), 60)) + "\n";
      return text;
    };
    ASSERT_EQ(lines.size(), 2u) << shown();
    EXPECT_EQ(lines[1], "sysex F0 7E 00 06 02 1A 34 01 05 F7 (10 bytes)");
    ASSERT_TRUE(input.Open);
    std::printf("a %zu-byte SysEx burst over USB: %llu bytes dropped in the kernel, shown as %s\n", c.Size,
                static_cast<unsigned long long>(input.Overruns), lines[0].substr(lines[0].rfind('(')).c_str());
    if (input.Overruns == 0) {
      EXPECT_EQ(lines[0], "sysex " + HexBytes(burst) + " (" + std::to_string(c.Size) + " bytes)");
    } else {
      EXPECT_TRUE(Contains(lines[0], "bytes, cut or damaged: its end is missing)")) << lines[0].substr(lines[0].size() - 80);
      if (c.MustOverrun) return;  // the cut has been shown
    }
  }
  FAIL() << "no burst overran the driver's input: the cut could not be shown";
}

// SIGINT ends the program and removes its gadget; the device leaves the bus.
TEST_F(UsbCli, EndingTheProgramRemovesTheDevice) {
  UsbSim sim(record);
  ASSERT_TRUE(sim.Ready()) << sim.Err();
  ASSERT_TRUE(Listed());
  EXPECT_EQ(Gadgets().size(), 1u);
  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(), 0) << sim.Err();
  EXPECT_TRUE(Gadgets().empty());
  // The host side lets the device go a moment later.
  EXPECT_TRUE(UsbSim::Until([] { return Cli({"ports"}).Out.empty(); })) << Cli({"ports"}).Out;
}

// Without root the program makes nothing, says what it lacks and fails.
TEST_F(UsbCli, WithoutRootItSaysSoAndFails) {
  CliProcess sim({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", VLX_SIM_PATH, "--usb"});
  EXPECT_EQ(sim.Wait(), 1);
  EXPECT_TRUE(Contains(sim.Err(), "vellox-sim: --usb needs root: ")) << sim.Err();
  EXPECT_FALSE(Contains(sim.Err(), "needs a software USB device controller")) << sim.Err();
}

}  // namespace
