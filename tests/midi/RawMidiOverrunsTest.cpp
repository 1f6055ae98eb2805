// The raw MIDI overrun count as /proc/asound tells it: the text parsed, and
// the count followed for one input of one device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "midi/RawMidiOverruns.h"
#include "support/TempDir.h"

using namespace vlx;

namespace {

// As the kernel writes it for a USB MIDI device with two ports, the second
// input open (a reader subscribed) and overrun; the first output open.
const char* const TwoPorts =
    "vellox\n"
    "\n"
    "Output 0\n"
    "  Tx bytes     : 218\n"
    "  Owner PID    : 129\n"
    "  Mode         : native\n"
    "  Buffer size  : 4096\n"
    "  Avail        : 4096\n"
    "Output 1\n"
    "  Tx bytes     : 0\n"
    "Input 0\n"
    "  Rx bytes     : 110\n"
    "Input 1\n"
    "  Rx bytes     : 20000\n"
    "  Owner PID    : 159\n"
    "  Buffer size  : 4096\n"
    "  Avail        : 0\n"
    "  Overruns     : 6768\n";

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

}  // namespace

TEST(RawMidiOverruns, ParsesTheInputsAndPassesOverWhatItDoesNotKnow) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<RawMidiInputInfo> inputs;  // substream, rx bytes, open, overruns
  };
  const std::vector<Case> cases = {
      {"two ports", TwoPorts, {{0, 110, false, 0}, {1, 20000, true, 6768}}},
      {"an output's count is no input's", "x\n\nOutput 0\n  Overruns     : 5\n", {}},
      {"CR LF line ends and tabs", "x\r\n\r\nInput 0\r\n\tRx bytes : 7\r\n\tOwner PID : 1\r\n\tOverruns : 3\r\n",
       {{0, 7, true, 3}}},
      {"an unreadable number leaves the field", "Input 0\n  Rx bytes     : many\n  Overruns     : 2x\n",
       {{0, 0, true, 0}}},
      {"a heading without its number", "Input\n  Overruns     : 9\nInput 2\n  Overruns     : 4\n", {{2, 0, true, 4}}},
      {"cut off mid-line", "Input 0\n  Rx bytes     : 12\n  Overr", {{0, 12, false, 0}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = ParseRawMidiInputs(c.text);
    ASSERT_EQ(got.size(), c.inputs.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Substream, c.inputs[i].Substream);
      EXPECT_EQ(got[i].RxBytes, c.inputs[i].RxBytes);
      EXPECT_EQ(got[i].Open, c.inputs[i].Open);
      EXPECT_EQ(got[i].Overruns, c.inputs[i].Overruns);
    }
  }
}

TEST(RawMidiOverruns, ASequencerPortIsItsDevicesSubstream) {
  EXPECT_EQ(RawMidiAddressOfPort(1, 0).Device, 0);
  EXPECT_EQ(RawMidiAddressOfPort(1, 1).Substream, 1);
  const RawMidiAddress a = RawMidiAddressOfPort(3, 33);  // device 1, substream 1
  EXPECT_EQ(a.Card, 3);
  EXPECT_EQ(a.Device, 1);
  EXPECT_EQ(a.Substream, 1);
  EXPECT_EQ(RawMidiAddressOfPort(-1, 0).Card, -1);  // no sound card's client
}

// The count of the followed input only; growth is told once; a count that
// went down (the input closed and opened again) starts afresh.
TEST(RawMidiOverruns, TellsWhenTheFollowedInputsCountGrew) {
  TempDir proc;
  const std::string file = proc.File("card2/midi0");
  Write(file, TwoPorts);
  RawMidiOverruns followed({2, 0, 1}, proc.Path);
  EXPECT_EQ(followed.Count(), 6768u);
  EXPECT_FALSE(followed.Grew());  // counted from when it was made
  std::string text = TwoPorts;
  text.replace(text.find("Rx bytes     : 110"), 18, "Rx bytes     : 999");  // the other input
  Write(file, text);
  EXPECT_FALSE(followed.Grew());
  text.replace(text.find("6768"), 4, "6800");
  Write(file, text);
  EXPECT_TRUE(followed.Grew());
  EXPECT_FALSE(followed.Grew());
  text.replace(text.find("6800"), 4, "0");
  Write(file, text);
  EXPECT_FALSE(followed.Grew());
  text.replace(text.find("Overruns     : 0"), 16, "Overruns     : 1");
  Write(file, text);
  EXPECT_TRUE(followed.Grew());
  // The device gone (unplugged): no count, nothing grows.
  std::filesystem::remove(file);
  EXPECT_EQ(followed.Count(), 0u);
  EXPECT_FALSE(followed.Grew());
}
