/*
 * Reads the text of a raw MIDI device's /proc file and keeps, for each "Input N" section, its
 * substream number, received bytes and overrun count. RawMidiOverruns rereads that file on every
 * Count call and picks the section of its own substream. Grew compares each reading with the one
 * before, starting from the reading taken at construction.
 */
#include "midi/RawMidiOverruns.h"

#include <charconv>
#include <fstream>
#include <iterator>

namespace vlx {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

template <class T>
bool ReadNumber(std::string_view s, T& value) {
  s = Trim(s);
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole trimmed text must be the number: "12 bytes" fails and leaves value as it was.
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  value = v;
  return true;
}

}  // namespace

std::vector<RawMidiInputInfo> ParseRawMidiInputs(std::string_view text) {
  std::vector<RawMidiInputInfo> inputs;
  bool inInput = false;  // the lines belong to an input's section
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    // A last line without '\n' takes the rest of the text.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty()) continue;
    if (line.front() != ' ' && line.front() != '\t') {
      // A section's heading ("Input 0", "Output 0") or the device's name.
      const std::string_view heading = Trim(line);
      int number = -1;
      // Any other unindented line (an "Output" heading, the device name) ends the input section,
      // so its indented lines are skipped.
      inInput = heading.rfind("Input ", 0) == 0 && ReadNumber(heading.substr(6), number);
      if (inInput) inputs.push_back({number});
      continue;
    }
    if (!inInput) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, colon));
    const std::string_view value = line.substr(colon + 1);
    RawMidiInputInfo& input = inputs.back();
    if (key == "Rx bytes") {
      ReadNumber(value, input.RxBytes);
    } else if (key == "Owner PID") {
      // A reader's PID alone marks the input open, even before any Overruns line.
      input.Open = true;
    } else if (key == "Overruns") {
      input.Open = true;
      ReadNumber(value, input.Overruns);
    }
  }
  return inputs;
}

RawMidiAddress RawMidiAddressOfPort(int card, int port) {
  if (card < 0 || port < 0) return {};
  // The kernel numbers a card's ports device * 32 + substream, so port 33 gives device 1,
  // substream 1.
  return {card, port / 32, port % 32};
}

RawMidiOverruns::RawMidiOverruns(RawMidiAddress address, std::string procRoot)
    : file_(std::move(procRoot) + "/card" + std::to_string(address.Card) + "/midi" +
            std::to_string(address.Device)),
      substream_(address.Substream),
      last_(Count()) {}

uint64_t RawMidiOverruns::Count() const {
  std::ifstream in(file_);
  // The file is small (a few lines a substream); more is no such file.
  std::string text;
  text.resize(16384);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A missing or unreadable file gives gcount 0, an empty text, and a count of 0.
  text.resize(static_cast<std::size_t>(in.gcount()));
  for (const RawMidiInputInfo& input : ParseRawMidiInputs(text))
    if (input.Substream == substream_) return input.Overruns;
  return 0;
}

bool RawMidiOverruns::Grew() {
  const uint64_t now = Count();
  const bool grew = now > last_;
  // A lower count also becomes the new baseline, so a reopened input starts afresh.
  last_ = now;
  return grew;
}

}  // namespace vlx
