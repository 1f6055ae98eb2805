/*
 * Builds the command-line pieces that several commands share, using CLI11. The common options are
 * bound to one CommonOptions struct. Register gives each command its own subcommand and then its
 * options, and NumberIn checks a whole number against a range. The other helpers add arguments
 * that more than one command declares. CLI11 writes into the bound fields only when it parses the
 * command line, so every struct and string bound here must outlive that parse.
 */
#include "cli/Command.h"

#include <charconv>

#include "cli/Exit.h"
#include "session/ControllerPorts.h"

namespace vlx::cli {

void AddCommonOptions(CLI::App& app, CommonOptions& c) {
  app.add_option("--port", c.Port, "use the MIDI ports of exactly this name (no USB check)");
  // NumberIn keeps the value within 1..600000 ms, and the 1000 comes from the field's initializer
  // in CommonOptions.
  app.add_option("--timeout", c.TimeoutMs, "wait this long for each answer of the controller (default 1000)")
      ->check(NumberIn(1, 600000))
      ->type_name("MS");
  app.add_flag("-q,--quiet", c.Quiet, "no notes on stderr, only errors");
  app.add_flag("--no-usb-check", c.NoUsbCheck,
               "find the controller by its port names only, without its USB id " + ControllerUsbIdText() +
                   " (a virtual controller)");
  // The check lets only these three words through, so DeviceCommand::MakeService only needs to
  // test for alsa and jack and can treat anything else as auto.
  app.add_option("--midi-api", c.Api, "the MIDI service: auto (ALSA, else JACK), alsa or jack")
      ->check(CLI::IsMember({"auto", "alsa", "jack"}));
}

// AddOptions is virtual and is called here, after the command is fully built, so a subclass's
// override runs and its options belong to the subcommand rather than the main application.
CLI::App* Command::Register(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(name_, description_);
  AddOptions(*sub);
  return sub;
}

void Note(const CommonOptions& common, const std::string& text) {
  if (!common.Quiet) Say(text);
}

// An empty returned string means valid, and the second argument is the text help shows for the
// option. For example, with 1..600000, "12x" stops before x and is not a number, "+5" or " 5" is
// not a number because from_chars takes neither, "0" is out of range, and twenty nines overflow
// and are out of range.
CLI::Validator NumberIn(long long lo, long long hi) {
  return CLI::Validator(
      [lo, hi](std::string& text) -> std::string {
        long long v = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, v);
        if (text.empty() || ptr != end || ec == std::errc::invalid_argument)
          return "\"" + text + "\" is not a number";
        // This runs only after the whole text parsed as digits, so overflow is reported as out of
        // range rather than as not a number.
        if (ec == std::errc::result_out_of_range || v < lo || v > hi)
          return text + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi);
        return {};
      },
      std::to_string(lo) + ".." + std::to_string(hi));
}

CLI::Option* AddProfileArgument(CLI::App& sub, std::string& path) {
  return sub.add_option("FILE", path, "the profile (.cus, .json or .syx; - is standard input)")->required();
}

// FileArguments' ParseFormat treats any word other than cus and json as syx, which relies on this
// check.
CLI::Option* AddFormatOption(CLI::App& sub, std::string& format, const char* option, const char* file) {
  return sub.add_option(option, format, std::string("the format of ") + file + ", whatever its name: cus, json or syx")
      ->check(CLI::IsMember(std::vector<std::string>{"cus", "json", "syx"}));
}

CLI::Option* AddNoVerifyFlag(CLI::App& sub, bool& noVerify) {
  return sub.add_flag("--no-verify", noVerify, "do not read the profile back");
}

CLI::Option* AddRawFlag(CLI::App& sub, bool& raw) {
  return sub.add_flag("--raw", raw, "take list positions the editor has no item for (ARP MODE 5) as they are");
}

}  // namespace vlx::cli
