// The doctor's checks against the in-process virtual controller, with the
// sequencer device, the user and the USB devices made by the test.
#include "session/Doctor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>

#include "VirtualControllerService.h"
#include "midi/FakeMidiService.h"
#include "support/TempDir.h"

namespace vlx {
namespace {

using namespace std::chrono_literals;

// The device's owner is whoever runs the test; its group, "audio" to the
// doctor, one the test may give a file (any group as root, its own
// otherwise), never root's.
const uint32_t OwnerUid = ::geteuid();
// As root the test may give the file any group, so a fixed nonzero id is used. Otherwise it uses
// its own effective group, the one group a non-root owner can always give its file. SetUp asserts
// the result is not zero, because the doctor must never see root's group here.
const uint32_t AudioGid = ::geteuid() == 0 ? 29 : ::getegid();
// The user whose access is judged: not the owner (and not root) unless a
// case says so.
const uint32_t UserUid = OwnerUid + 1000;

// Creates or truncates the file but makes no directories, so callers create the parent first, as
// SetUp does for each USB entry.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Each test gets a fresh temporary directory, a virtual controller and options wired to both. The
// Group callback reads groupMembers through this at call time, so a case can change the members
// after SetUp has run.
struct Doctor : ::testing::Test {
  TempDir dir;
  std::string seq = dir.File("seq");
  std::string usb = dir.File("usb");
  std::shared_ptr<VirtualControllerService> device = std::make_shared<VirtualControllerService>();
  TDoctorOptions o;
  std::vector<std::string> groupMembers;  // of the device's group, as the group database lists them

  // Tests that loop over cases call this again to restore the baseline. It rewrites the sequencer
  // file, which recreates it if a case removed it, and reassigns every option it sets.
  void SetUp() override {
    // The sequencer device as a desktop has it: group audio, mode 0660.
    WriteFile(seq, "");
    ASSERT_NE(AudioGid, 0u);
    // An owner of -1 leaves the owner unchanged; only the group is set.
    ASSERT_EQ(::chown(seq.c_str(), static_cast<uid_t>(-1), AudioGid), 0);
    ASSERT_EQ(::chmod(seq.c_str(), 0660), 0);
    // One USB device of the controller's id beside another device.
    for (const auto& [entry, vid, pid] : {std::tuple{"1-2", "2f1b", "0a07"}, std::tuple{"1-1", "1d6b", "0002"}}) {
      // 1-2 carries the controller's id in lower case, yet the expected Found text reads
      // 2F1B:0A07, so the ids are reported in upper case. 1-1 has another id and must not be
      // reported.
      std::filesystem::create_directories(usb + "/" + entry);
      WriteFile(usb + "/" + entry + "/idVendor", std::string(vid) + "\n");
      WriteFile(usb + "/" + entry + "/idProduct", std::string(pid) + "\n");
    }
    // Only the controller's entry has a product file, which gives the "vellox" in the USB line's
    // Found text.
    WriteFile(usb + "/1-2/product", "vellox\n");
    o.SequencerDevice = seq;
    // The user is not the owner but lists the device's group, so the 0660 mode set above lets it
    // read and write.
    o.User = {UserUid, "ann", {AudioGid}, false};
    // Only AudioGid is named "audio" and has members; any other gid is reported as root's group
    // with none.
    o.Group = [this](uint32_t gid) {
      return gid == AudioGid ? TGroupInfo{"audio", groupMembers} : TGroupInfo{"root", {}};
    };
    // The bool tells whether the sequencer device was judged usable. The later tests use it to
    // throw and fake a missing service. The lambda reads device at call time, so replacing device
    // in a test changes what is served.
    o.Connect = [this](bool) { return TDoctorService{device, "the ALSA sequencer"}; };
    o.UsbDevicesDir = usb;
    // The 500 ms appears word for word in the "did not answer ... within 500 ms" Found text.
    o.Timeout = 500ms;
  }

  std::vector<TDoctorLine> Run() { return RunDoctor(o); }
};

// Throws instead of returning nothing, so a missing check fails the test with its name rather than
// leaving a dangling reference.
const TDoctorLine& Line(const std::vector<TDoctorLine>& lines, const std::string& check) {
  for (const auto& l : lines)
    if (l.Check == check) return l;
  throw std::runtime_error("no line " + check);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Joins the formatted lines, for use as failure messages.
std::string Text(const std::vector<TDoctorLine>& lines) {
  std::string s;
  for (const auto& l : lines) s += FormatDoctorLine(l) + "\n";
  return s;
}

// Firmware (1, 5) is expected to read "V1.05". The callback is called once per check, in the same
// order as the returned lines.
TEST_F(Doctor, EverythingInOrderIsOkWithTheControllerThere) {
  device->Controller().SetFirmware(1, 5);
  std::vector<std::string> reported;
  const auto lines = RunDoctor(o, [&](const TDoctorLine& l) { reported.push_back(l.Check); });
  const std::vector<std::string> order = {"sequencer device", "MIDI service", "USB device", "controller's ports",
                                          "identity",         "dump request", "editor"};
  EXPECT_EQ(reported, order);
  ASSERT_EQ(lines.size(), order.size());
  for (const auto& l : lines) EXPECT_EQ(l.Verdict, DoctorVerdict::Ok) << FormatDoctorLine(l);
  EXPECT_EQ(DoctorExitCode(lines), 0);
  EXPECT_EQ(Line(lines, "sequencer device").Found, seq + " is readable and writable by ann");
  EXPECT_EQ(Line(lines, "MIDI service").Found, "the ALSA sequencer");
  EXPECT_EQ(Line(lines, "USB device").Found, usb + "/1-2 (2F1B:0A07, vellox)");
  EXPECT_EQ(Line(lines, "controller's ports").Found, "input vellox, output vellox");
  EXPECT_TRUE(Has(Line(lines, "identity").Found, "firmware V1.05, answered in ")) << Text(lines);
  EXPECT_TRUE(Has(Line(lines, "identity").Found, " ms on vellox")) << Text(lines);
  EXPECT_TRUE(Has(Line(lines, "dump request").Found, "the profile came back in ")) << Text(lines);
  EXPECT_TRUE(Has(Line(lines, "editor").Found, "not running")) << Text(lines);
  // Every port the doctor opened on the virtual controller must be closed when RunDoctor returns.
  EXPECT_EQ(device->OpenPortCount(), 0) << "the doctor closes what it opened";
  // An ok line is the verdict padded to nine characters, then the check, a colon and Found. No
  // advice follows it.
  EXPECT_EQ(FormatDoctorLine(lines[1]), "ok       MIDI service: the ALSA sequencer");
}

TEST_F(Doctor, TheSequencerDeviceOfTheUserIsJudgedFromItsOwnerGroupAndMode) {
  struct Case {
    const char* What;
    bool UserOwnsIt;
    unsigned Mode;
    std::vector<uint32_t> Groups;
    std::vector<std::string> Members;
    bool Usable;
    std::string Advice;  // part of it
  };
  const Case cases[] = {
      {"in the group", false, 0660, {AudioGid}, {}, true, ""},
      {"readable by all", false, 0666, {}, {}, true, ""},
      {"the owner", true, 0600, {}, {}, true, ""},
      {"not in the group", false, 0660, {}, {}, false, "join the group audio with `sudo usermod -aG audio ann`"},
      {"in the group database only", false, 0660, {}, {"bob", "ann"}, false, "log out and in again"},
      {"the group may not", false, 0600, {AudioGid}, {}, false, "ask the administrator"},
      // The owner's bits hold for the owner, whatever the group's say.
      {"an owner without rights", true, 0060, {AudioGid}, {}, false, "ask the administrator"},
      {"the group reads only", false, 0640, {AudioGid}, {}, false, "ask the administrator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_EQ(::chmod(seq.c_str(), c.Mode), 0);
    // As root the file is given to the user; otherwise the user is the one
    // who runs the test.
    const uint32_t owner = OwnerUid == 0 && c.UserOwnsIt ? UserUid : OwnerUid;
    // A group of -1 keeps the device's group; only the owner changes.
    ASSERT_EQ(::chown(seq.c_str(), owner, static_cast<gid_t>(-1)), 0);
    o.User.Uid = c.UserOwnsIt ? owner : UserUid;
    o.User.Groups = c.Groups;
    // Cases that list members but not User.Groups stand for a user who is in the database but not
    // yet in the session's groups.
    groupMembers = c.Members;
    // Without the device only a JACK server could serve; there is none.
    bool usableSeen = false;
    // The doctor must pass "usable" exactly as its own verdict; throwing when unusable means no
    // other service is there, so the problem stands.
    o.Connect = [&](bool usable) {
      usableSeen = usable;
      if (!usable) throw EMidiError("none: the ALSA sequencer cannot be opened and no JACK server is running");
      return TDoctorService{device, "the ALSA sequencer"};
    };
    const auto lines = Run();
    const TDoctorLine& l = Line(lines, "sequencer device");
    EXPECT_EQ(l.Verdict, c.Usable ? DoctorVerdict::Ok : DoctorVerdict::Problem) << FormatDoctorLine(l);
    EXPECT_EQ(usableSeen, c.Usable);
    // A problem anywhere gives exit status 2; ok lines alone give 0.
    EXPECT_EQ(DoctorExitCode(lines), c.Usable ? 0 : 2);
    if (!c.Usable) {
      EXPECT_TRUE(Has(l.Found, seq + " is not readable and writable by ann (owner ")) << l.Found;
      EXPECT_TRUE(Has(l.Found, ", group audio, mode ")) << l.Found;
      EXPECT_TRUE(Has(l.Advice, c.Advice)) << l.Advice;
    }
  }
}

// The sequencer device that cannot be used while a JACK server serves the
// controller: a note with the same advice for programs that need the
// sequencer, and exit status 0; with no service at all, a problem.
TEST_F(Doctor, AnUnusableSequencerDeviceIsAProblemOnlyWithoutAnotherService) {
  struct Case {
    const char* What;
    std::function<void()> Make;
    std::string Found, Advice;
  };
  const Case cases[] = {
      {"missing", [&] { std::filesystem::remove(seq); }, seq + " is missing: the ALSA sequencer is not loaded",
       "load it with `sudo modprobe snd-seq`"},
      {"not the user's", [&] { o.User.Groups = {}; }, seq + " is not readable and writable by ann",
       "join the group audio"},
  };
  for (const Case& c : cases) {
    for (const bool jack : {true, false}) {
      SCOPED_TRACE(std::string(c.What) + (jack ? ", JACK serves" : ", no service"));
      // SetUp is rerun so each case starts from the baseline device, user and Connect, before Make
      // spoils one of them.
      SetUp();
      c.Make();
      o.Connect = [&](bool usable) {
        // Only JACK ever serves here. The first clause throws if the doctor wrongly calls the
        // device usable, and the second throws when the case has no JACK.
        if (usable || !jack) throw EMidiError("none: the ALSA sequencer cannot be opened and no JACK server is running");
        return TDoctorService{device, "a JACK server"};
      };
      std::vector<std::string> reported;
      const auto lines = RunDoctor(o, [&](const TDoctorLine& l) { reported.push_back(l.Check); });
      // All seven lines come back even when the first is a problem; checks that could not run are
      // still listed.
      ASSERT_EQ(lines.size(), 7u) << Text(lines);
      EXPECT_EQ(reported[0], "sequencer device") << "reported in order";
      const TDoctorLine& l = lines[0];
      EXPECT_EQ(l.Verdict, jack ? DoctorVerdict::Note : DoctorVerdict::Problem) << Text(lines);
      EXPECT_TRUE(Has(l.Found, c.Found)) << l.Found;
      EXPECT_TRUE(Has(l.Advice, c.Advice)) << l.Advice;
      EXPECT_EQ(Has(l.Advice, "not needed here, a JACK server serves the controller"), jack) << l.Advice;
      EXPECT_TRUE(Has(FormatDoctorLine(l), jack ? "note     sequencer device: " : "PROBLEM  sequencer device: "))
          << FormatDoctorLine(l);
      EXPECT_EQ(DoctorExitCode(lines), jack ? 0 : 2) << Text(lines);
      if (jack) {
        // With JACK serving, the checks after the sequencer device all pass on the virtual
        // controller.
        for (std::size_t i = 1; i < lines.size(); ++i)
          EXPECT_EQ(lines[i].Verdict, DoctorVerdict::Ok) << FormatDoctorLine(lines[i]);
      }
    }
  }
}

TEST_F(Doctor, EachFaultIsNamedWithItsAdviceAndGivesExitTwo) {
  struct Case {
    const char* What;
    std::function<void()> Make;
    std::string Check, Found, Advice;  // the failing line: parts of its texts
    std::vector<std::string> NotChecked;
  };
  const Case cases[] = {
      {"no MIDI service",
       [&] {
         o.Connect = [](bool) -> TDoctorService {
           throw EMidiError("none: the ALSA sequencer cannot be opened and no JACK server is running");
         };
       },
       "MIDI service", "no JACK server is running", "start a JACK server",
       {"controller's ports", "identity", "dump request", "editor"}},
      {"no USB device", [&] { std::filesystem::remove_all(usb + "/1-2"); }, "USB device", "no device 2F1B:0A07 in ",
       "plug the controller in, or try another USB port", {}},
      {"no ports, the device on USB",
       [&] {
         auto empty = std::make_shared<FakeMidiService>();
         empty->AddInput("Other");
         o.Connect = [empty](bool) { return TDoctorService{empty, "the ALSA sequencer"}; };
       },
       "controller's ports", "no input and no output port named \"vellox\" (or beginning with \"USB\") among 1 inputs",
       "snd-usb-audio", {"identity", "dump request"}},
      {"no ports, no device",
       [&] {
         device->Unplug();
         std::filesystem::remove_all(usb + "/1-2");
       },
       "controller's ports", "no input and no output port", "plug the controller in", {"identity", "dump request"}},
      {"ports held by another program",
       [&] {
         auto held = std::make_shared<FakeMidiService>();
         const std::string in = held->AddInput("vellox");
         held->AddOutput("vellox");
         held->FailOpen(in, "Device or resource busy");
         o.Connect = [held](bool) { return TDoctorService{held, "the ALSA sequencer"}; };
       },
       "identity", "the controller's MIDI ports cannot be opened: Device or resource busy",
       "another program may hold the device", {"dump request"}},
      {"no identity answer", [&] { device->Controller().SetSilentIdentity(true); }, "identity",
       "did not answer the identity request on \"vellox\" within 500 ms", "unplug the controller and plug it in again",
       {"dump request"}},
      {"no dump", [&] { device->Controller().SetSilentDump(true); }, "dump request", "parameter dump",
       "sends no profile", {}},
      // The advice follows the error's reason, not words of its text.
      {"no identity answer on a port whose name reads like a busy one",
       [&] {
         auto quiet = std::make_shared<FakeMidiService>();
         quiet->AddInput("cannot be opened");
         quiet->AddOutput("cannot be opened");
         o.PortName = "cannot be opened";
         o.Connect = [quiet](bool) { return TDoctorService{quiet, "the ALSA sequencer"}; };
       },
       "identity", "did not answer the identity request on \"cannot be opened\"",
       "unplug the controller and plug it in again", {"USB device", "dump request"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // o is cleared before SetUp so that a PortName or Connect set by an earlier case does not
    // carry over. The device is replaced so that Unplug or silent flags do not carry over either.
    o = {};
    SetUp();
    device = std::make_shared<VirtualControllerService>();
    c.Make();
    const auto lines = Run();
    EXPECT_EQ(DoctorExitCode(lines), 2) << Text(lines);
    for (const auto& l : lines) {
      if (l.Check == c.Check) {
        EXPECT_EQ(l.Verdict, DoctorVerdict::Problem);
        EXPECT_TRUE(Has(l.Found, c.Found)) << l.Found;
        EXPECT_TRUE(Has(l.Advice, c.Advice)) << l.Advice;
        EXPECT_TRUE(Has(FormatDoctorLine(l), "PROBLEM  " + c.Check + ": ")) << FormatDoctorLine(l);
        EXPECT_TRUE(Has(FormatDoctorLine(l), l.Found + " -- " + l.Advice)) << FormatDoctorLine(l);
      } else if (std::find(c.NotChecked.begin(), c.NotChecked.end(), l.Check) != c.NotChecked.end()) {
        EXPECT_EQ(l.Verdict, DoctorVerdict::NotChecked) << FormatDoctorLine(l);
      } else if (!(c.Check == "controller's ports" && l.Check == "USB device")) {
        EXPECT_EQ(l.Verdict, DoctorVerdict::Ok) << FormatDoctorLine(l);
      }
    }
    // The line count stays seven whatever fails.
    EXPECT_EQ(lines.size(), 7u) << Text(lines);
  }
}

TEST_F(Doctor, TheEditorIsSeenByItsOpenPorts) {
  auto service = std::make_shared<FakeMidiService>();
  o.Connect = [&](bool) { return TDoctorService{service, "a JACK server"}; };
  // "VLX21" is only a prefix of "VLX210", so it must not count as the editor.
  service->AddInput("VLX21");  // another client whose name only begins like the editor's
  auto lines = Run();
  EXPECT_TRUE(Has(Line(lines, "editor").Found, "not running")) << Text(lines);
  // A numbered copy of the editor's name counts, and one open output is enough to see it.
  service->AddOutput("VLX210-02");
  lines = Run();
  EXPECT_EQ(Line(lines, "editor").Found, "running, with the controller's ports open");
  EXPECT_EQ(Line(lines, "editor").Verdict, DoctorVerdict::Ok);
}

TEST_F(Doctor, NoDumpIsAskedForWhileTheEditorListens) {
  // The controller would send its dump to the editor's window too.
  device->AddInput("VLX210");
  device->AddOutput("VLX210");
  const auto lines = Run();
  EXPECT_EQ(Line(lines, "identity").Verdict, DoctorVerdict::Ok) << Text(lines);
  // The dump request is skipped rather than failed, so NotChecked leaves the exit status at 0.
  EXPECT_EQ(Line(lines, "dump request").Verdict, DoctorVerdict::NotChecked) << Text(lines);
  EXPECT_TRUE(Has(Line(lines, "dump request").Found, "the editor is connected")) << Text(lines);
  EXPECT_EQ(Line(lines, "editor").Found, "running, with the controller's ports open");
  EXPECT_EQ(DoctorExitCode(lines), 0);
  const MidiMessage dumpRequest = {0xF0, 0x34, 0x00, 0x00, 0x08, 0xF7};
  // The size test comes first so that std::equal never reads past a message shorter than the
  // request.
  for (const auto& m : device->Controller().Received())
    EXPECT_FALSE(m.size() >= dumpRequest.size() && std::equal(dumpRequest.begin(), dumpRequest.end(), m.begin()))
        << "a dump request went out";
  // The identity request must have gone out, so the loop above did check at least one message.
  EXPECT_FALSE(device->Controller().Received().empty()) << "the identity request went out";
}

// Ids are matched without regard to case or a trailing newline. The same vendor with another
// product is left out, and results come back sorted by path.
TEST(DoctorUsb, EveryDeviceOfTheIdIsFoundWithItsNames) {
  TempDir dir;
  const std::string usb = dir.File("usb");
  for (const char* e : {"3-1", "1-4.2", "2-1"}) std::filesystem::create_directories(usb + "/" + e);
  WriteFile(usb + "/3-1/idVendor", "2F1B\n");
  WriteFile(usb + "/3-1/idProduct", "0A07\n");
  WriteFile(usb + "/3-1/manufacturer", "Acme\n");
  WriteFile(usb + "/3-1/product", "vellox\n");
  WriteFile(usb + "/1-4.2/idVendor", "2f1b");
  WriteFile(usb + "/1-4.2/idProduct", "0a07");
  WriteFile(usb + "/2-1/idVendor", "2f1b");
  WriteFile(usb + "/2-1/idProduct", "0a08");  // another product of the same maker
  const auto found = FindControllerUsbDevices(usb);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].Path, usb + "/1-4.2");
  EXPECT_EQ(found[0].Vendor, "2F1B");
  // Without manufacturer or product files the name is empty. With both, they are joined by a
  // space, as in "Acme vellox".
  EXPECT_EQ(found[0].Name, "");
  EXPECT_EQ(found[1].Path, usb + "/3-1");
  EXPECT_EQ(found[1].Product, "0A07");
  EXPECT_EQ(found[1].Name, "Acme vellox");
  // A directory that does not exist gives an empty list rather than an exception.
  EXPECT_TRUE(FindControllerUsbDevices(dir.File("none")).empty());
}

}  // namespace
}  // namespace vlx
