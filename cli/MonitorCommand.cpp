// vellox-cli monitor: every message the controller sends, one line each,
// until Ctrl+C, a count, or the reader of the output going away.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "cli/DeviceCommand.h"
#include "cli/Exit.h"
#include "session/Monitor.h"

namespace vlx::cli {

namespace {

struct MonitorArgs {
  bool Hex = false, Dec = false, Json = false;
  std::vector<std::string> Kinds;
  std::vector<int> Channels;
  long long Count = 0;
};

// What the monitor holds at most: the queue between the MIDI threads and the
// printing loop, and the text not yet taken by stdout. Beyond the queue's
// budget messages are dropped (and counted); beyond the text's the loop
// takes nothing from the queue. Each message is decoded in time linear in
// its size, and a SysEx message is cut by the port layer at its largest
// size, so the monitor's input costs bounded time and memory.
constexpr std::size_t MonitorQueueBytes = 4u << 20;
constexpr std::size_t MonitorTextBytes = 1u << 20;

// Standard output without blocking the loop: poll, then at most PIPE_BUF
// bytes per write (a pipe that polls writable takes that many at once).
// Every wait also watches the signalfd, so a signal ends it at once.
class MonitorOutput {
 public:
  enum class State { Fine, Signal, ReaderGone };
  std::string Text;  // not yet written, from Sent on
  std::size_t Sent = 0;

  bool Pending() const { return Sent < Text.size(); }
  std::size_t PendingBytes() const { return Text.size() - Sent; }

  // Writes while stdout takes it; waits at most timeoutMs for it to take
  // more. Signal: a signal is waiting on signalFd (not read).
  State Flush(int signalFd, int timeoutMs) {
    while (Pending()) {
      pollfd p[2] = {{STDOUT_FILENO, POLLOUT, 0}, {signalFd, POLLIN, 0}};
      const int n = ::poll(p, 2, timeoutMs);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return State::Fine;
      if (p[1].revents & POLLIN) return State::Signal;
      if (p[0].revents & POLLERR) return State::ReaderGone;  // a pipe whose reader has gone
      const std::size_t chunk = std::min<std::size_t>(PendingBytes(), PIPE_BUF);
      const ssize_t w = ::write(STDOUT_FILENO, Text.data() + Sent, chunk);
      if (w < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == EPIPE) return State::ReaderGone;
        FailOutput(errno);
      }
      Sent += static_cast<std::size_t>(w);
      timeoutMs = 0;
    }
    Text.clear();
    Sent = 0;
    return State::Fine;
  }
};

// The signal waiting on the signalfd, read; 0 when none is.
int TakeSignal(int signalFd) {
  pollfd p{signalFd, POLLIN, 0};
  signalfd_siginfo info{};
  if (::poll(&p, 1, 0) > 0 && ::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    return static_cast<int>(info.ssi_signo);
  return 0;
}

// Said on stderr when the MIDI service lost incoming messages (its input
// queue was full): a SysEx message it damaged shows as cut, but whole
// messages may have gone without a trace on stdout.
std::string LossText(const std::string& port) {
  return "messages from " + port +
         " were lost: they came faster than the MIDI input's queue could hold them";
}


class MonitorCommand : public DeviceCommand {
 public:
  explicit MonitorCommand(const CommonOptions& common)
      : DeviceCommand(common, "monitor", "print every message the controller sends, one line each") {}

  int Run() override;

 protected:
  void AddOptions(CLI::App& sub) override {
    MonitorArgs& m = args_;
    auto* hex = sub.add_flag("--hex", m.Hex, "the raw bytes in hexadecimal, as the window shows them");
    auto* dec = sub.add_flag("--dec", m.Dec, "the raw bytes in decimal, as the window shows them");
    auto* json = sub.add_flag("--json", m.Json, "one JSON object per line");
    hex->excludes(dec)->excludes(json);
    dec->excludes(json);
    sub.add_option("--kind", m.Kinds, std::string("show only these kinds: ") + MonitorKindNames())
        ->delimiter(',')
        ->type_name("KIND[,KIND...]");
    sub.add_option("--channel", m.Channels,
                   "show only channel messages of these MIDI channels (1..16; the editor's channel 0 is MIDI channel 1)")
        ->delimiter(',')
        ->check(NumberIn(1, 16))
        ->type_name("N[,N...]");
    sub.add_option("--count", m.Count, "end after this many messages")->check(NumberIn(1LL, 1LL << 62));
  }

 private:
  MonitorArgs args_;
};

int MonitorCommand::Run() {
  const MonitorArgs& m = args_;
  TMonitorFilter filter;
  if (!m.Kinds.empty()) {
    filter.Kinds = 0;
    filter.KindsGiven = true;
    for (const auto& k : m.Kinds) {
      const uint32_t kind = MonitorKindOfName(k);
      if (kind == 0) throw Failure{ExitUsage, "unknown kind \"" + k + "\" (one of " + MonitorKindNames() + ")"};
      filter.Kinds |= kind;
    }
  }
  if (!m.Channels.empty()) {
    filter.Channels = 0;
    for (int ch : m.Channels) filter.Channels |= static_cast<uint16_t>(1u << (ch - 1));
  }
  const MonitorStyle style = m.Json  ? MonitorStyle::Json
                             : m.Hex ? MonitorStyle::Hex
                             : m.Dec ? MonitorStyle::Dec
                                     : MonitorStyle::Decoded;

  // SIGINT, SIGTERM and SIGPIPE are taken through a signalfd by the loop
  // below, which never blocks in a write: the MIDI service's threads start
  // after this and inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGPIPE);
  ::signal(SIGPIPE, SIG_DFL);  // an ignored signal would never reach the signalfd
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) throw Failure{ExitInternal, std::string("signalfd: ") + std::strerror(errno)};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{signalFd};

  TMonitorQueue queue(MonitorQueueBytes);
  const bool activeSensing = filter.KindsGiven && (filter.Kinds & KindRealtime);
  const std::shared_ptr<SystemMidiService> service = MakeService(activeSensing);
  auto session = MakeSession(service);
  const auto open = [&] {
    return session->OpenInputs(
        [&queue](int32_t port, uint8_t s, uint8_t d1, uint8_t d2) { queue.PushShort(port, s, d1, d2); },
        [&queue](int32_t port, TByteStream& stream) { queue.PushSysEx(port, stream.Memory(), stream.Size()); },
        [&queue](int32_t port) { queue.PushLoss(port); });
  };
  std::vector<std::string> names = open();
  std::vector<std::string> watched;  // the client names of the ports opened
  for (const auto& n : names)
    if (!n.empty()) watched.push_back(n);
  std::string opened;
  for (const auto& n : watched) opened += (opened.empty() ? "" : ", ") + n;
  Note("monitoring " + opened + " (Ctrl+C ends)");

  MonitorOutput output;
  std::vector<TMonitorEvent> events;  // taken from the queue, formatted from next on
  std::size_t next = 0;
  long long shown = 0;
  const auto countReached = [&] { return m.Count > 0 && shown >= m.Count; };
  const auto roomForText = [&] { return !countReached() && output.PendingBytes() < MonitorTextBytes; };
  // Formats what was taken while the text is within its budget, and takes
  // from the queue only once all of that is formatted: a stdout that takes
  // nothing never makes the monitor format (and hold) more than the budget.
  // False when the queue had nothing more to take.
  const auto take = [&] {
    if (next >= events.size()) {
      queue.TakeAll(events, std::chrono::milliseconds(0));
      next = 0;
      if (events.empty()) return false;
    }
    while (next < events.size() && roomForText()) {
      const TMonitorEvent& e = events[next++];
      if (e.Loss) {
        const std::string port = e.Port >= 0 && static_cast<std::size_t>(e.Port) < names.size()
                                     ? names[static_cast<std::size_t>(e.Port)]
                                     : std::to_string(e.Port);
        Say(LossText(port));
        continue;
      }
      if (FormatMonitorEvent(e, style, filter, names, output.Text)) ++shown;
    }
    return true;
  };
  // Whether the controller's ports are listed.
  const auto listed = [&] {
    for (const MidiPortId& p : service->Inputs())
      if (std::find(watched.begin(), watched.end(), p.Name) != watched.end()) return true;
    return false;
  };
  bool present = true;
  // The ports are looked at when the MIDI service says they changed (the
  // ALSA sequencer's announcements, JACK's port registrations); where it
  // cannot say, once a second. A controller seen back but not yet complete
  // is looked at again a second later.
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> portsChanged{false};
  const bool told = service->WatchPorts([&] {
    portsChanged = true;
    queue.Wake();
  });
  struct Unwatch {
    SystemMidiService& service;
    bool told;
    ~Unwatch() {
      if (told) service.WatchPorts({});  // no call reaches the loop's state once it ends
    }
  } unwatch{*service, told};
  constexpr Clock::time_point never = Clock::time_point::max();  // no look is due
  Clock::time_point nextCheck = told ? never : Clock::now() + std::chrono::seconds(1);

  bool readerGone = false;
  for (;;) {
    const bool canTake = roomForText();
    if (canTake) take();
    if (countReached() && !output.Pending()) break;
    if (const int sig = TakeSignal(signalFd); sig != 0) {
      readerGone = sig == SIGPIPE;
      break;
    }
    const MonitorOutput::State state = output.Flush(signalFd, 0);
    if (state == MonitorOutput::State::ReaderGone) {
      readerGone = true;
      break;
    }
    if (state == MonitorOutput::State::Signal) continue;  // taken at the top
    if (countReached() && !output.Pending()) break;
    const bool due = nextCheck != never && Clock::now() >= nextCheck;
    if (portsChanged.exchange(false) || due) {
      nextCheck = told ? never : Clock::now() + std::chrono::seconds(1);
      const bool now = listed();
      if (present && !now) {
        Say("the controller has gone (" + opened + " is no longer listed); waiting for it to come back");
      } else if (!present && now) {
        // Its ports are new ones: the monitor's own are opened again.
        session->Close();
        try {
          names = open();
          Say("the controller is back: monitoring " + opened);
        } catch (const ENoController&) {
          nextCheck = Clock::now() + std::chrono::seconds(1);  // not complete yet
          continue;
        }
      }
      present = now;
    }
    // Asleep until a message comes (when there is room for it), stdout
    // takes more, a signal comes, the ports change or the next look is due.
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {signalFd, POLLIN, 0};
    fds[n++] = {queue.WakeFd(), POLLIN, 0};
    if (output.Pending()) fds[n++] = {STDOUT_FILENO, POLLOUT, 0};
    if (canTake && !queue.Arm()) continue;  // messages came meanwhile
    int timeout = -1;
    if (nextCheck != never) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextCheck - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 1000));
    }
    ::poll(fds, n, timeout);
    queue.ClearWake();
  }
  // No callback runs once the ports are closed; what came before is printed
  // as far as stdout takes it within half a second; another signal, or the
  // reader gone, ends that too.
  session->Close();
  if (!readerGone) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (;;) {
      // No message comes any more: everything the queue holds is formatted,
      // as far as the text's budget allows (filtered messages make none).
      bool more = true;
      while (more && roomForText()) more = take();
      if (!output.Pending() || std::chrono::steady_clock::now() >= until) break;
      if (output.Flush(signalFd, 20) != MonitorOutput::State::Fine) break;
    }
  }
  if (queue.Dropped() > 0)
    Say(std::to_string(queue.Dropped()) + " messages were dropped: the output could not keep up");
  return ExitOk;
}


}  // namespace

std::unique_ptr<Command> MakeMonitorCommand(const CommonOptions& common) {
  return std::make_unique<MonitorCommand>(common);
}

}  // namespace vlx::cli
