// vellox-cli: the controller from the command line. Reads, writes (with a
// read-back that checks every stored field), resets, shows, compares and
// converts profiles, and monitors what the controller sends. Data goes to
// stdout, diagnostics to stderr. Each command is a file of its own
// (cli/<Name>Command.cpp, on cli/Command.h); this file puts them together,
// reads the command line and turns what a command throws into a line on
// stderr and an exit code.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <sstream>
#include <string>

#include "cli/Command.h"
#include "cli/Exit.h"
#include "midi/Midi.h"
#include "profile/ProfileFormats.h"
#include "session/Session.h"

namespace {

using namespace vlx;
using namespace vlx::cli;

int NoOption(const std::string& word) {
  Say("no option \"" + word + "\" here (vellox-cli --help lists them; a command's own options follow the command)");
  return ExitUsage;
}

int Main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  CLI::App app{"vellox-cli: read, write, reset, inspect, convert and monitor the vellox MIDI controller.\n"
               "Profile files: .cus (the editor's), .json (readable), .syx (the parameter dump, for amidi -s).\n"
               "A file named - is standard input or output, with its format given by --format (--from, --to).",
               "vellox-cli"};
  app.footer(kExitCodes);
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", std::string("vellox-cli ") + VLX_VERSION);

  CommonOptions c;
  AddCommonOptions(app, c);

  // The commands, in the order --help lists them.
  std::unique_ptr<Command> commands[] = {
      MakePortsCommand(c), MakeInfoCommand(c), MakeReadCommand(c),    MakeWriteCommand(c),   MakeResetCommand(c),
      MakeShowCommand(c),  MakeDiffCommand(c), MakeConvertCommand(c), MakeMonitorCommand(c), MakeDoctorCommand(c),
  };
  Command* chosen = nullptr;
  for (auto& command : commands) command->Register(app)->callback([&chosen, &command] { chosen = command.get(); });

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e) == 0 ? ExitOk : ExitUsage;  // --help, --version: printed on stdout
  } catch (const CLI::ParseError& e) {
    // A word that is no command would otherwise be told "A subcommand is
    // required".
    if (dynamic_cast<const CLI::RequiredError*>(&e) && app.get_subcommands().empty() && !app.remaining().empty()) {
      const std::string word = app.remaining().front();
      if (!word.empty() && word[0] == '-') return NoOption(word);
      std::string names;
      for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        names += (names.empty() ? "" : ", ") + sub->get_name();
      Say("no command \"" + word + "\"; the commands are " + names + " (vellox-cli --help)");
      return ExitUsage;
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
      // "The following arguments were not expected: 3 --count"
      const std::string what = e.what();
      const auto colon = what.find(": ");
      std::istringstream words(colon == std::string::npos ? what : what.substr(colon + 2));
      for (std::string w; words >> w;)
        if (w.size() > 1 && w[0] == '-') return NoOption(w);
    }
    Say(std::string(e.what()) + " (vellox-cli --help)");
    return ExitUsage;
  }

  int code = ExitOk;
  try {
    code = chosen->Run();
  } catch (const Failure& f) {
    Say(f.Text);
    code = f.Code;
  } catch (const ENoController& e) {
    std::string text = e.what();
    if (!c.Port.empty()) text += " (vellox-cli ports lists the ports there are)";
    Say(text);
    code = ExitNoController;
  } catch (const EProfileFormatError& e) {
    Say(e.what());
    code = ExitFile;
  } catch (const EInOutError& e) {
    Say(e.what());
    code = ExitFile;
  } catch (const EMidiError& e) {
    Say(std::string("MIDI error: ") + e.what());
    code = ExitNoController;
  } catch (const std::exception& e) {
    Say(std::string("internal error: ") + e.what());
    code = ExitInternal;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) { return CloseStdout(Main(argc, argv)); }
