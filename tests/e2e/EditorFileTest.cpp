// The editor's program as a user meets it on an X display: a file named on
// its command line, clicks and keys sent to its windows through the X server
// (an Xvfb of the test's own, no window manager), and the window closed as a
// window manager closes it. Every box that opens is answered with Return,
// its default button, as a hurried user answers it.
//
// Needs Xvfb (skipped without it). The MIDI services are out of reach (a JACK
// server that does not exist), which the editor only notes on stderr.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "profile/ParaTable.h"
#include "profile/ProfileFile.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t KeyReturn = 0xff0d, KeyEnd = 0xff57, KeyBackSpace = 0xff08, Key9 = 0x39;
const char* const MainTitle = "vellox MIDI Editor V0.3";

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// An Xvfb of its own, on the first free display number.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// What the test does on the display: finds the program's windows, clicks,
// presses keys and closes a window, all through the X server.
class Desk {
 public:
  explicit Desk(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_) != 0) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    protocols_ = Atom("WM_PROTOCOLS");
    deleteWindow_ = Atom("WM_DELETE_WINDOW");
    netName_ = Atom("_NET_WM_NAME");
    utf8_ = Atom("UTF8_STRING");
  }
  ~Desk() {
    if (c_ != nullptr) xcb_disconnect(c_);
  }
  bool Ok() const { return c_ != nullptr && xcb_connection_has_error(c_) == 0; }

  // The windows on the screen (mapped, not override-redirect), in stacking order.
  std::vector<xcb_window_t> Shown() {
    std::vector<xcb_window_t> shown;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (tree == nullptr) return shown;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
      if (a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect)
        shown.push_back(children[i]);
      std::free(a);
    }
    std::free(tree);
    return shown;
  }
  std::string Title(xcb_window_t w) {
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, netName_, utf8_, 0, 256), nullptr);
    std::string title;
    if (r != nullptr)
      title.assign(static_cast<const char*>(xcb_get_property_value(r)),
                   static_cast<std::size_t>(xcb_get_property_value_length(r)));
    std::free(r);
    return title;
  }
  // The main window, or 0.
  xcb_window_t Main() {
    for (xcb_window_t w : Shown())
      if (Title(w) == MainTitle) return w;
    return 0;
  }
  // A window of the program other than the main window (a message box), or 0.
  xcb_window_t Box() {
    for (xcb_window_t w : Shown())
      if (Title(w) != MainTitle) return w;
    return 0;
  }

  void Key(xcb_window_t w, uint32_t keysym) {
    const xcb_keycode_t code = CodeOf(keysym);
    for (uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
      xcb_key_press_event_t e{};
      e.response_type = type;
      e.detail = code;
      e.time = XCB_CURRENT_TIME;
      e.root = root_;
      e.event = w;
      e.same_screen = 1;
      xcb_send_event(c_, 0, w, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                     reinterpret_cast<const char*>(&e));
    }
    Settle();
  }
  void Click(xcb_window_t w, int x, int y) {
    for (uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
      xcb_button_press_event_t e{};
      e.response_type = type;
      e.detail = 1;
      e.time = XCB_CURRENT_TIME;
      e.root = root_;
      e.event = w;
      e.event_x = static_cast<int16_t>(x);
      e.event_y = static_cast<int16_t>(y);
      e.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
      e.same_screen = 1;
      xcb_send_event(c_, 0, w,
                     type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE,
                     reinterpret_cast<const char*>(&e));
    }
    Settle();
  }
  // As a window manager asks a window to close.
  void Close(xcb_window_t w) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = protocols_;
    e.data.data32[0] = deleteWindow_;
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(c_);
  }

 private:
  xcb_atom_t Atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  }
  xcb_keycode_t CodeOf(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* r = xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
    xcb_keycode_t code = 0;
    if (r != nullptr) {
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
      for (int k = 0; k < count && code == 0; ++k)
        if (syms[k * r->keysyms_per_keycode] == keysym) code = static_cast<xcb_keycode_t>(setup->min_keycode + k);
    }
    std::free(r);
    return code;
  }
  // The program gets the event and handles it: the X round trip, then time
  // for its event loop.
  void Settle() {
    xcb_flush(c_);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    std::this_thread::sleep_for(300ms);
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t protocols_ = 0, deleteWindow_ = 0, netName_ = 0, utf8_ = 0;
};

struct Outcome {
  int Boxes = 0;  // boxes answered with Return
  bool Ended = false;
  int ExitCode = -1;
  std::string Err;
};

class EditorProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb on this machine";
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    desk = std::make_unique<Desk>(x.Display());
    ASSERT_TRUE(desk->Ok());
    // A copy of the program in a folder of its own, with its System.ini
    // and customer.cus beside it, as a portable copy keeps them.
    program = dir.File("prog/VLX210_MIDI_Editor");
    std::filesystem::create_directories(dir.File("prog"));
    std::filesystem::copy_file(VLX_EDITOR_BINARY, program);
    vlx::TParaTable factory;
    vlx::ApplyFactoryValues(factory);
    factoryBytes = vlx::EncodeProfile(factory);
    WriteBytes(Profile(), factoryBytes);
    const std::string ini = "[System]\nFilePath=" + Profile() + "\n";
    WriteBytes(dir.File("prog/System.ini"), std::vector<uint8_t>(ini.begin(), ini.end()));
  }
  std::string Profile() const { return dir.File("prog/customer.cus"); }

  // Starts the editor with args, lets act work on its main window once any
  // box at start-up is answered, closes the window and answers every box
  // that opens then, until the program ends.
  Outcome RunEditor(const QStringList& args, bool startBox, const std::function<void(xcb_window_t)>& act,
                    int* startBoxes) {
    Outcome run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(x.Display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", QString::fromStdString(dir.Path));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir.File("config")));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir.Path));
    env.insert("JACK_DEFAULT_SERVER", "vlx-no-server-" + QString::number(::getpid()));
    // On an X display Qt runs threads of its own (the X event reader, the
    // D-Bus thread of its accessibility bridge) whose locks live in
    // libraries not built for ThreadSanitizer: under it, what those
    // libraries do is not checked; the program's own code still is.
    if (env.contains("TSAN_OPTIONS"))
      env.insert("TSAN_OPTIONS", env.value("TSAN_OPTIONS") + ":ignore_noninstrumented_modules=1");
    QProcess editor;
    editor.setProcessEnvironment(env);
    editor.setWorkingDirectory(QString::fromStdString(dir.Path));
    editor.start(QString::fromStdString(program), args);
    EXPECT_TRUE(editor.waitForStarted(10000));
    xcb_window_t main = 0;
    EXPECT_TRUE(WaitFor([&] { return (main = desk->Main()) != 0; }, 15s)) << "no main window";
    if (main != 0) {
      // A box at start-up comes once the event loop runs: waited for where
      // one is expected, otherwise given a moment to show.
      if (startBox)
        WaitFor([&] { return desk->Box() != 0; }, 15s);
      else
        std::this_thread::sleep_for(1s);
      *startBoxes = 0;
      for (xcb_window_t box; (box = desk->Box()) != 0 && *startBoxes < 3; ++*startBoxes) {
        desk->Key(box, KeyReturn);
        WaitFor([&] { return desk->Box() != box; }, 3s);
      }
      act(main);
      desk->Close(main);
      run.Ended = WaitFor(
          [&] {
            if (editor.waitForFinished(50) || editor.state() == QProcess::NotRunning) return true;
            if (const xcb_window_t box = desk->Box(); box != 0 && run.Boxes < 5) {
              ++run.Boxes;
              desk->Key(box, KeyReturn);
            }
            return false;
          },
          15s);
    }
    if (!editor.waitForFinished(5000)) {
      editor.kill();
      editor.waitForFinished(5000);
    }
    run.ExitCode = editor.exitCode();
    run.Err = editor.readAllStandardError().toStdString();
    return run;
  }

  Xvfb x;
  std::unique_ptr<Desk> desk;
  TempDir dir;
  std::string program;
  std::vector<uint8_t> factoryBytes;
};

// A file that is no whole profile is refused by name, answered with Return;
// the window goes on with the profile of System.ini, and closing it with
// Return for anything asked writes neither file.
TEST_F(EditorProgram, AFileThatIsNoWholeProfileIsRefusedAndLeftAsItWas) {
  const std::string json = "{\"format\": \"vellox-profile\", \"version\": 1}\n";
  std::vector<uint8_t> cut = factoryBytes;
  cut.resize(1000);
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;  // nothing: no file
    std::string said;
  };
  const Case cases[] = {
      {"some.json", {json.begin(), json.end()}, " is a JSON profile, not a .cus profile.\nTo edit it, make a .cus "
                                                 "profile of it first:\nvellox-cli convert some.json some.cus\n"},
      {"cut.cus", cut, " holds 1000 bytes; a profile file has 4536 bytes.\n"},
      {"missing.cus", {}, " does not exist.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    if (!c.bytes.empty()) WriteBytes(path, c.bytes);
    int startBoxes = -1;
    const Outcome run = RunEditor({QString::fromStdString(c.name)}, true, [](xcb_window_t) {}, &startBoxes);
    EXPECT_EQ(startBoxes, 1) << "the refusal box";
    EXPECT_TRUE(run.Ended);
    EXPECT_EQ(run.Boxes, 0) << "closing asked something";
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Err.find("VLX210_MIDI_Editor: Not opened: " + c.name + c.said), std::string::npos) << run.Err;
    if (c.bytes.empty())
      EXPECT_FALSE(std::filesystem::exists(path));
    else
      EXPECT_EQ(ReadBytes(path), c.bytes);
    EXPECT_EQ(ReadBytes(Profile()), factoryBytes);
  }
}

// Clicking pad A1 on the factory profile and closing asks nothing; a value
// typed for it is asked about, and Return saves it.
TEST_F(EditorProgram, LookingAsksNothingAndAnEditIsAskedAbout) {
  const auto clickPad1 = [&](xcb_window_t main) { desk->Click(main, 59, 428); };
  int startBoxes = -1;
  Outcome run = RunEditor({}, false, clickPad1, &startBoxes);
  EXPECT_EQ(startBoxes, 0);
  EXPECT_TRUE(run.Ended);
  EXPECT_EQ(run.Boxes, 0) << "looking at pad A1 was taken for a change";
  EXPECT_EQ(ReadBytes(Profile()), factoryBytes);

  run = RunEditor({}, false, [&](xcb_window_t main) {
    clickPad1(main);
    desk->Click(main, 661, 432);  // the value box
    desk->Key(main, KeyEnd);
    for (int i = 0; i < 3; ++i) desk->Key(main, KeyBackSpace);
    desk->Key(main, Key9);
    desk->Key(main, Key9);
  }, &startBoxes);
  EXPECT_TRUE(run.Ended);
  EXPECT_EQ(run.Boxes, 1) << "the edit was not asked about";
  vlx::TParaTable saved;
  vlx::LoadProfileFile(Profile(), saved);
  EXPECT_EQ(saved[1].Value, 99);
}

}  // namespace
