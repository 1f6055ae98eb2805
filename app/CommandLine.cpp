/*
 * Parses the editor's arguments into one action: open at most one file, print help or the version,
 * or report an error. Qt's own options, as -NAME or --NAME, are skipped, with their value where
 * they take one, and "--" makes every later argument a file name. An error returns at once, even
 * after -h, while help or version replaces a file only once the whole list is read. The usage
 * text, the version line and the program's base name are built here too.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vlx {

namespace {

// The options QGuiApplication, QApplication and the X11 platform plug-in
// take from the command line: those followed by a value, and those without.
constexpr std::array<std::string_view, 13> QtOptionsWithValue = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon", "qwindowtitle",
    "session",  "display",            "geometry",      "style",  "stylesheet",      "name"};
constexpr std::array<std::string_view, 5> QtFlags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
// Given as -NAME=VALUE only.
constexpr std::array<std::string_view, 5> QtOptionsWithEquals = {"style=", "stylesheet=", "qmljsdebugger=", "dialogs=",
                                                                 "fontengine="};

template <std::size_t N>
bool OneOf(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

TEditorCommandLine ParseEditorCommandLine(const std::vector<std::string>& args) {
  TEditorCommandLine cl;
  // Clears the file so that a failed parse carries only the error; the lambda returns a copy of
  // cl, ready to be returned.
  const auto fail = [&cl](std::string text) {
    cl.What = TEditorCommandLine::Action::Error;
    cl.Error = std::move(text);
    cl.File.clear();
    return cl;
  };
  bool filesOnly = false;
  bool help = false, version = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!filesOnly && arg == "--") {
      filesOnly = true;
      continue;
    }
    // A lone "-" is no option: being one character long, it is taken as a file name.
    if (!filesOnly && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--help" || arg == "-h") {
        help = true;
        continue;
      }
      if (arg == "--version" || arg == "-v") {
        version = true;
        continue;
      }
      // Qt takes -NAME and --NAME alike.
      const std::string_view name = std::string_view(arg).substr(arg.compare(0, 2, "--") == 0 ? 2 : 1);
      // The next argument is taken as the value whatever it is, so "-display -x" swallows "-x"; a
      // trailing option with no value is an error.
      if (OneOf(QtOptionsWithValue, name)) {
        if (i + 1 >= args.size()) return fail("option " + arg + " needs a value");
        ++i;
        continue;
      }
      if (OneOf(QtFlags, name)) continue;
      // A prefix match: "-fontengine=freetype" gives the name "fontengine=freetype", which begins
      // with "fontengine=".
      if (std::any_of(QtOptionsWithEquals.begin(), QtOptionsWithEquals.end(),
                      [name](std::string_view p) { return name.substr(0, p.size()) == p; }))
        continue;
      return fail("unknown option " + arg);
    }
    // An empty argument is refused rather than read as no file.
    if (arg.empty()) return fail("an empty file name");
    if (!cl.File.empty()) return fail("more than one file: " + cl.File + " and " + arg);
    cl.File = arg;
  }
  // Help wins when both are asked for.
  if (help || version) {
    cl.What = help ? TEditorCommandLine::Action::Help : TEditorCommandLine::Action::Version;
    cl.File.clear();
  }
  return cl;
}

std::string EditorUsage(const std::string& program) {
  return "usage: " + program +
         " [options] [FILE]\n"
         "The editor of the vellox USB MIDI controller. FILE, a .cus profile, is opened once the window is\n"
         "up, as OPEN opens one; without it the profile named in System.ini is loaded. A FILE that is no\n"
         "whole profile (.cus, 4536 bytes) is refused; vellox-cli convert makes one of a .json or .syx.\n"
         "  -h, --help     print this text and exit\n"
         "  -v, --version  print the version and exit\n"
         "  --             what follows is a file name, even when it begins with '-'\n"
         "Qt's options, such as -platform NAME, -style NAME, -display NAME, -reverse, are passed to Qt.\n";
}

std::string EditorVersionLine(const std::string& program, const std::string& version) {
  return program + " " + version + "\n";
}

std::string ProgramName(const char* argv0, const std::string& fallback) {
  if (argv0 == nullptr || argv0[0] == '\0') return fallback;
  const std::string_view s(argv0);
  // "/usr/bin/vellox" gives "vellox"; "dir/" leaves nothing after the slash and gives the
  // fallback.
  const std::size_t slash = s.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  return name.empty() ? fallback : std::string(name);
}

}  // namespace vlx
