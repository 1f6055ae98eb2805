// vellox-cli reset: the factory profile to the controller, after asking.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/DeviceCommand.h"
#include "cli/Exit.h"

namespace vlx::cli {

namespace {

// Asks on the terminal (the controlling terminal, else the one standard
// input is) and reads one line of answer there. False unless it is yes.
bool AskOnTerminal(const std::string& question) {
  // /dev/tty is tried first, so the question reaches the user even when standard input is
  // redirected; the terminal named by standard input is the fallback.
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (const char* name = ::ttyname(STDIN_FILENO)) fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  // errno comes from the last failed open; failing to open the terminal ends the reset with
  // ExitCancelled before anything is sent.
  if (fd < 0) throw Failure{ExitCancelled, "reset cancelled: the terminal cannot be opened to ask (" +
                                               std::string(std::strerror(errno)) + "); nothing was sent"};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // A short or failed write of the question counts as no, so nothing is sent.
  if (::write(fd, question.data(), question.size()) != static_cast<ssize_t>(question.size())) return false;
  std::string answer;
  char ch = 0;
  // Reads one character at a time, at most 256, up to a newline; end of file or a read error also
  // stops it, and an interrupted read is retried.
  while (answer.size() < 256) {
    const ssize_t n = ::read(fd, &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || ch == '\n') break;
    answer.push_back(ch);
  }
  // A trailing carriage return is dropped so "y\r" still counts. Only y, Y and yes are accepted;
  // anything else, an empty line included, is no.
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer == "y" || answer == "Y" || answer == "yes";
}

class ResetCommand : public DeviceCommand {
 public:
  explicit ResetCommand(const CommonOptions& common)
      : DeviceCommand(common, "reset", "send the factory profile to the controller and verify it") {}

  int Run() override {
    // --yes skips both the terminal check and the question.
    if (!yes_) {
      if (!isatty(STDIN_FILENO))
        throw Failure{ExitCancelled,
                      "reset not confirmed: standard input is no terminal to ask on, so nothing was sent "
                      "(--yes sends the factory profile without asking)"};
      if (!AskOnTerminal("Send the factory profile to the controller? [y/N] "))
        throw Failure{ExitCancelled, "reset cancelled: nothing was sent"};
    }
    TParaTable table;
    // The table is filled with factory values and sent through SendProfile, which verifies it
    // unless --no-verify was given.
    ApplyFactoryValues(table);
    return SendProfile(table, !noVerify_, "the factory profile");
  }

 protected:
  void AddOptions(CLI::App& sub) override {
    sub.add_flag("-y,--yes", yes_, "do not ask first (asked on the terminal when standard input is one)");
    AddNoVerifyFlag(sub, noVerify_);
  }

 private:
  bool yes_ = false;
  bool noVerify_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeResetCommand(const CommonOptions& common) {
  return std::make_unique<ResetCommand>(common);
}

}  // namespace vlx::cli
