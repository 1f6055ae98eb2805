// Wake-ups while idle, and how soon a controller plugged in is found: the
// real window (headless, in this process) and `vellox-cli monitor` (a
// process of its own) against the controller program vellox-sim, on the
// ALSA sequencer or a JACK server (one of its own, dummy driver).
//
// For each thread of the window's process, and of the monitor's, the times
// it woke up (its voluntary context switches: each sleep ends in one) per second while
// connected and idle, and the whole process's sum. Then the controller is
// unplugged and plugged in again (SIGUSR1 to vellox-sim) a few times: the
// time from its client's port appearing (seen by a watcher of this
// benchmark's own on the MIDI service) to "Connect" in the window and to
// the monitor's "the controller is back" line.
//
// On JACK, before the window starts, `vellox-cli info` is timed side by
// side with a floor program that does the same identity exchange with one
// JACK client (jack_info_floor.cpp): ten pairs, in turn, and the medians.
//
//   cmake --build <build> --target vlx_bench_wakeups vellox-sim vellox-cli
//   <build>/tools/bench/vlx_bench_wakeups alsa|jack [seconds]   (default 20)
// On ALSA run it where the sequencer is (in the test VM:
//   bash tests/alsa/vm-run.sh -- <build>/tools/bench/vlx_bench_wakeups alsa).
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "midi/SystemMidiService.h"
#include "tools/bench/BenchDialogs.h"
#include "tools/bench/EventLoopWait.h"

namespace {

using Clock = std::chrono::steady_clock;

using vlx::bench::RunFor;

// Waits looking every 2 ms (which wakes this thread: only while a time is
// measured).
bool RunUntil(const std::function<bool()>& done, int ms) { return vlx::bench::RunUntil(done, ms, 2); }

// Per thread of a process: its name and the times it went to sleep so far.
std::map<long, std::pair<std::string, long long>> Switches(long pid) {
  std::map<long, std::pair<std::string, long long>> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name + "/status");
    std::string line, name;
    long long n = 0;
    while (std::getline(f, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      // Each time it went to sleep of its own accord; being preempted
      // (nonvoluntary_ctxt_switches) is no wake-up.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n = std::stoll(line.substr(line.find(':') + 1));
    }
    out[std::atol(e->d_name)] = {name, n};
  }
  ::closedir(d);
  return out;
}

// The wall time of a program run to its end, in ms; negative when it failed.
double TimedRun(const QString& program, const QStringList& args) {
  QProcess p;
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  QElapsedTimer timer;
  timer.start();
  p.start(program, args);
  if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return -1;
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// `vellox-cli info` and the one-client floor, in turn, ten pairs.
void PrintInfoAgainstFloor() {
  std::vector<double> info, floor;
  std::printf("vellox-cli info against the one-client floor, 10 pairs (ms):\n");
  for (int pair = 1; pair <= 10; ++pair) {
    const double i = TimedRun(VLX_CLI_BINARY, {"--midi-api", "jack", "--no-usb-check", "info"});
    const double f = TimedRun(VLX_FLOOR_BINARY, {});
    std::printf("  pair %2d: info %7.1f  floor %7.1f%s\n", pair, i, f, i < 0 || f < 0 ? "  (failed)" : "");
    if (i >= 0 && f >= 0) {
      info.push_back(i);
      floor.push_back(f);
    }
  }
  if (!info.empty())
    std::printf("  median: info %.1f ms, floor %.1f ms: %.2fx\n", Median(info), Median(floor),
                Median(info) / Median(floor));
  std::fflush(stdout);
}

void PrintWakeups(const char* what, long pid, int seconds) {
  const auto before = Switches(pid);
  RunFor(seconds * 1000);
  const auto after = Switches(pid);
  double total = 0;
  std::printf("%s, connected and idle, %d s:\n", what, seconds);
  for (const auto& [tid, entry] : after) {
    const auto b = before.find(tid);
    const long long base = b == before.end() ? 0 : b->second.second;
    const double rate = static_cast<double>(entry.second - base) / seconds;
    total += rate;
    std::printf("  thread %-7ld %-16s %7.2f wake-ups/s%s\n", tid, entry.first.c_str(), rate,
                b == before.end() ? " (new)" : "");
  }
  std::printf("  whole process            %7.2f wake-ups/s\n", total);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::string(argv[1]) != "alsa" && std::string(argv[1]) != "jack")) {
    std::fprintf(stderr, "usage: vlx_bench_wakeups alsa|jack [seconds]\n");
    return 2;
  }
  const std::string api = argv[1];
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;

  QProcess jackd;
  if (api == "jack") {
    const QByteArray server = "vlxwake-" + QByteArray::number(getpid());
    qputenv("JACK_DEFAULT_SERVER", server);
    qputenv("JACK_NO_AUDIO_RESERVATION", "1");
    jackd.setStandardOutputFile(QProcess::nullDevice());
    jackd.setStandardErrorFile(QProcess::nullDevice());
    jackd.start("jackd", {"--no-realtime", "-n", server, "-d", "dummy"});
  }
  QProcess sim, monitor;
  const auto stopAll = [&] {
    for (QProcess* p : {&monitor, &sim, &jackd}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) p->kill();
      p->waitForFinished(5000);
    }
  };
  sim.setStandardOutputFile(QProcess::nullDevice());
  bool started = false;
  for (int attempt = 0; attempt < 50 && !started; ++attempt) {
    RunFor(200);
    sim.start(VLX_SIM_BINARY, {"--midi-api", QString::fromStdString(api)});
    started = sim.waitForStarted(5000) && !sim.waitForFinished(500);
  }
  if (!started) {
    std::fprintf(stderr, "vlx_bench_wakeups: the controller program did not start\n");
    stopAll();
    return 1;
  }

  if (api == "jack") PrintInfoAgainstFloor();

  // The benchmark's own watcher: when the controller's port is listed.
  const vlx::MidiApiChoice choice = api == "alsa" ? vlx::MidiApiChoice::Alsa : vlx::MidiApiChoice::Jack;
  vlx::SystemMidiService watcher(choice, "vlx-bench-watch");
  std::atomic<int64_t> appearedNs{0};
  const auto listedNow = [&] {
    for (const auto& p : watcher.Inputs())
      if (p.Name == "vellox") return true;
    return false;
  };
  const bool told = watcher.WatchPorts([&] {
    if (appearedNs == 0 && listedNow()) appearedNs = Clock::now().time_since_epoch().count();
  });

  TForm1::Services s;
  s.Dialogs = std::make_shared<vlx::bench::BenchDialogs>();
  s.Midi = vlx::CreateSystemMidiService(choice);
  s.UsbDevicePresent = [] { return true; };
  s.AppDir = dir.path().toStdString() + "/";
  auto w = std::make_unique<TForm1>(s);
  if (!RunUntil([&] { return w->LbConnect->text() == "Connect"; }, 20000)) {
    std::fprintf(stderr, "vlx_bench_wakeups: the window did not connect\n");
    stopAll();
    return 1;
  }
  monitor.start(VLX_CLI_BINARY, {"--midi-api", QString::fromStdString(api), "--no-usb-check", "monitor"});
  if (!monitor.waitForStarted(5000) ||
      !RunUntil([&] { return monitor.readAllStandardError().contains("monitoring"); }, 10000)) {
    std::fprintf(stderr, "vlx_bench_wakeups: the monitor did not start\n");
    stopAll();
    return 1;
  }
  RunFor(1000);  // settled
  std::printf("MIDI service: %s%s\n", api == "alsa" ? "the ALSA sequencer" : "a JACK server (dummy driver)",
              told ? "" : " (ports followed by listing once a second)");
  PrintWakeups("the window (this process, with the benchmark's watcher)", getpid(), seconds);
  PrintWakeups("vellox-cli monitor", monitor.processId(), seconds);

  // Re-plug: from the port listed to "Connect", and to the monitor's line.
  QByteArray monitorErr;
  for (int round = 1; round <= 5; ++round) {
    ::kill(static_cast<pid_t>(sim.processId()), SIGUSR1);  // unplugged
    if (!RunUntil([&] { return w->LbConnect->text() == "Disconnect"; }, 10000)) {
      std::printf("round %d: the window did not see the controller go\n", round);
      continue;
    }
    RunUntil([&] { return monitor.readAllStandardError().contains("has gone"); }, 5000);
    RunFor(500);
    appearedNs = 0;
    const auto plugged = Clock::now();
    ::kill(static_cast<pid_t>(sim.processId()), SIGUSR1);  // plugged in
    int64_t connectNs = 0, backNs = 0;
    RunUntil(
        [&] {
          const int64_t now = Clock::now().time_since_epoch().count();
          if (!connectNs && w->LbConnect->text() == "Connect") connectNs = now;
          monitorErr += monitor.readAllStandardError();
          if (!backNs && monitorErr.contains("is back")) backNs = now;
          return connectNs && backNs;
        },
        10000);
    monitorErr.clear();
    const int64_t from = appearedNs ? appearedNs.load() : plugged.time_since_epoch().count();
    std::printf("round %d: from the port %s: \"Connect\" %s, monitor's \"back\" %s\n", round,
                appearedNs ? "listed" : "plugged in (SIGUSR1)",
                connectNs ? (std::to_string((connectNs - from) / 1000000) + " ms").c_str() : "never",
                backNs ? (std::to_string((backNs - from) / 1000000) + " ms").c_str() : "never");
    std::fflush(stdout);
  }
  watcher.WatchPorts({});
  w.reset();
  stopAll();
  return 0;
}
