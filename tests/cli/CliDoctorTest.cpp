// vellox-cli doctor as users run it: against the virtual controller on the
// JACK server, and with each fault that can be made here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "cli/Run.h"
#include "e2e/RecordingJackController.h"

using namespace std::chrono_literals;

namespace {

// The first word of each line and the check it names, "ok identity".
std::vector<std::string> Verdicts(const std::string& out) {
  std::vector<std::string> v;
  for (const auto& line : Lines(out)) {
    const std::size_t colon = line.find(':');
    std::string head = line.substr(0, colon);
    std::string verdict = head.substr(0, head.find(' '));
    // Each verdict word is padded to nine characters ("ok", "-", "note" or "PROBLEM" plus spaces),
    // so the check's name starts at index 9; "ok       identity: firmware V1.07" gives head "ok
    // identity", verdict "ok", check "identity", pushed as "ok identity".
    std::string check = head.substr(9);
    v.push_back(verdict + " " + check);
  }
  return v;
}

// Appends the subcommand after the given arguments, so every option passed here comes before
// "doctor" on the command line.
CliResult Doctor(std::vector<std::string> args) {
  args.push_back("doctor");
  return RunCli(args);
}

}  // namespace

// The shipped virtual controller, as a user without hardware tries it.
TEST(CliDoctor, AgainstTheVirtualControllerEverythingIsOk) {
  // The simulator is started as its own process, and the assertion below requires its output to
  // announce the JACK client "vellox" before doctor looks for it.
  SimProcess sim({VLX_SIM_PATH, "--fw", "1.07"});
  ASSERT_TRUE(Contains(sim.Out(), "vellox-sim: JACK client \"vellox\"")) << sim.Out() << sim.Err();

  // The virtual controller has no USB device, so that check is skipped by flag; the timeout is in
  // milliseconds, as the "within 300 ms" problem below shows.
  const auto r = Doctor({"--midi-api", "jack", "--no-usb-check", "--timeout", "5000"});
  EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Err, "");
  // All seven checks in their printed order; "-" marks a check that was not run.
  const std::vector<std::string> expected = {"- sequencer device",  "ok MIDI service", "- USB device",
                                             "ok controller's ports", "ok identity",     "ok dump request",
                                             "ok editor"};
  EXPECT_EQ(Verdicts(r.Out), expected) << r.Out;
  const auto lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "-        sequencer device: not used (JACK chosen)");
  EXPECT_EQ(lines[1], "ok       MIDI service: a JACK server");
  EXPECT_EQ(lines[2], "-        USB device: not checked (--no-usb-check)");
  EXPECT_EQ(lines[3], "ok       controller's ports: input vellox, output vellox");
  EXPECT_TRUE(Contains(lines[4], "ok       identity: firmware V1.07, answered in ")) << lines[4];
  EXPECT_TRUE(Contains(lines[5], "ok       dump request: the profile came back in ")) << lines[5];
}

class CliDoctorFaults : public ::testing::Test {
 protected:
  // A fresh controller for each case; if its client did not get the name "vellox", doctor would
  // find someone else's ports, so the case stops here.
  void SetUp() override {
    device = std::make_unique<RecordingJackController>();
    ASSERT_EQ(device->Peer().ClientName(), "vellox") << "another client holds the name";
  }
  std::unique_ptr<RecordingJackController> device;
};

TEST_F(CliDoctorFaults, EachFaultIsTheOneProblemWithItsAdvice) {
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    std::function<void()> Make;
    std::string Problem;  // the problem line begins so
    std::string Advice;   // and holds this
  };
  // Each case makes one fault: the USB check left on for a device that is not there, a controller
  // that ignores the identity request, or no controller client at all.
  const Case cases[] = {
      {"no USB id", {"--midi-api", "jack", "--timeout", "5000"}, [] {},
       "PROBLEM  USB device: no device 2F1B:0A07 in /sys/bus/usb/devices -- ", "for a virtual controller use --no-usb-check"},
      {"no answer", {"--midi-api", "jack", "--no-usb-check", "--timeout", "300"},
       [this] { device->Controller().SetSilentIdentity(true); },
       "PROBLEM  identity: no answer: the controller did not answer the identity request on \"vellox\" within 300 ms",
       "unplug the controller and plug it in again"},
      {"no ports", {"--midi-api", "jack", "--no-usb-check"}, [this] { device.reset(); },
       "PROBLEM  controller's ports: no input and no output port named \"vellox\"", "vellox-sim"},
  };
  // The cases share one fixture, so a fault persists into later cases; SetUp runs again only after
  // "no ports" has dropped the controller.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    if (!device) SetUp();
    c.Make();
    const auto r = Doctor(c.Args);
    // Exit status 2 means a problem was found.
    EXPECT_EQ(r.Code, 2) << r.Out << r.Err;
    int problems = 0;
    for (const auto& line : Lines(r.Out)) {
      // rfind with position 0 is a prefix test: only lines beginning with "PROBLEM" are counted.
      if (line.rfind("PROBLEM", 0) != 0) continue;
      ++problems;
      EXPECT_EQ(line.rfind(c.Problem, 0), 0u) << line;
      EXPECT_TRUE(Contains(line, c.Advice)) << line;
    }
    EXPECT_EQ(problems, 1) << r.Out;
    // A fault does not shorten the report: every check still prints its line.
    EXPECT_EQ(Lines(r.Out).size(), 7u) << r.Out;
  }
}

TEST(CliDoctor, NoMidiServiceLeavesTheLaterChecksOut) {
  // A JACK server of a name nobody runs, for the program only.
  const char* before = std::getenv("JACK_DEFAULT_SERVER");
  // The old value is copied now, because the pointer from getenv may not survive the setenv below.
  const std::string saved = before ? before : "";
  ::setenv("JACK_DEFAULT_SERVER", ("vlx-no-server-" + std::to_string(::getpid())).c_str(), 1);
  const auto r = Doctor({"--midi-api", "jack", "--no-usb-check"});
  // The environment is put back as it was, unset if it was unset, before any assertion can end the
  // test early.
  if (before) {
    ::setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
  } else {
    ::unsetenv("JACK_DEFAULT_SERVER");
  }
  EXPECT_EQ(r.Code, 2) << r.Out << r.Err;
  EXPECT_EQ(r.Err, "") << "nothing of libjack's reaches the terminal";
  const auto lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), 7u) << r.Out;
  EXPECT_EQ(lines[1], "PROBLEM  MIDI service: no JACK server is running -- start a JACK server, or load the ALSA "
                      "sequencer (`sudo modprobe snd-seq`)");
  for (std::size_t i = 3; i < lines.size(); ++i) EXPECT_TRUE(Contains(lines[i], ": not checked: no MIDI service")) << lines[i];
}

// A machine without the sequencer device (its path given to the program):
// with JACK serving the controller that is a note and the exit status is 0;
// with no MIDI service at all it is the first problem.
TEST(CliDoctor, AMissingSequencerDeviceIsAProblemOnlyWithoutAnotherService) {
  // A path under a directory that cannot exist, made unique by the process id.
  const std::string missing = "/nonexistent-" + std::to_string(::getpid()) + "/seq";
  const std::string found = "sequencer device: " + missing + " is missing: the ALSA sequencer is not loaded -- ";
  const std::string load =
      "load it with `sudo modprobe snd-seq` (and name snd-seq in /etc/modules to load it at every start)";
  {
    SCOPED_TRACE("JACK serves the virtual controller");
    SimProcess sim({VLX_SIM_PATH, "--midi-api", "jack"});
    ASSERT_TRUE(Contains(sim.Out(), "vellox-sim: JACK client \"vellox\"")) << sim.Out() << sim.Err();
    // The sequencer path is an option of the doctor subcommand, so it follows "doctor".
    const auto r = RunCli({"--no-usb-check", "--timeout", "5000", "doctor", "--sequencer-device", missing});
    EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
    const std::vector<std::string> expected = {"note sequencer device", "ok MIDI service",  "- USB device",
                                               "ok controller's ports",  "ok identity",      "ok dump request",
                                               "ok editor"};
    EXPECT_EQ(Verdicts(r.Out), expected) << r.Out;
    const auto lines = Lines(r.Out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "note     " + found +
                            "not needed here, a JACK server serves the controller; for programs that use the ALSA "
                            "sequencer itself, " + load);
  }
  {
    SCOPED_TRACE("no JACK server either");
    CliSetup setup;
    // Here the missing server is given through the run's own environment rather than this
    // process's.
    setup.Env = {"JACK_DEFAULT_SERVER=vlx-no-server-" + std::to_string(::getpid())};
    const auto r = RunCli({"--no-usb-check", "doctor", "--sequencer-device", missing}, setup);
    EXPECT_EQ(r.Code, 2) << r.Out << r.Err;
    const auto lines = Lines(r.Out);
    ASSERT_EQ(lines.size(), 7u) << r.Out;
    // With no other service, the missing sequencer is the first problem, and its advice also
    // suggests starting a JACK server.
    EXPECT_EQ(lines[0], "PROBLEM  " + found + load + ", or start a JACK server");
    EXPECT_EQ(lines[1].rfind("PROBLEM  MIDI service: ", 0), 0u) << lines[1];
  }
}
