#include "midi/jack/JackMidiService.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "midi/ClientNames.h"
#include "midi/StatusBytes.h"

namespace vlx {

namespace {

using Clock = std::chrono::steady_clock;

// Each message in a ring is its size and its bytes; size 0 in an input's
// ring marks a loss at that point (the ring was full).
using Header = uint32_t;

// The messages between one writer and one reader, without a lock: the
// writer publishes a whole message (its size and bytes at once) by storing
// its end with release, the reader frees the room by storing its own with
// release. (libjack's ring buffer would do as well, but ThreadSanitizer sees
// none of its barriers, and each message then costs a suppressed report,
// which slows the real-time thread by orders of magnitude.)
class MessageRing {
 public:
  explicit MessageRing(std::size_t bytes) : buffer_(bytes) {}
  std::size_t Capacity() const { return buffer_.size(); }

  // The writer's: one message of n bytes (none: a loss mark); false when it
  // does not fit now.
  bool Put(const void* data, Header n) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (buffer_.size() - (head - tail_.load(std::memory_order_acquire)) < sizeof n + n) return false;
    CopyIn(head, &n, sizeof n);
    if (n > 0) CopyIn(head + sizeof n, data, n);
    head_.store(head + sizeof n + n, std::memory_order_release);
    return true;
  }

  // The reader's: the size of the next message; false when there is none.
  bool Next(Header& n) const {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (head_.load(std::memory_order_acquire) == tail) return false;
    CopyOut(tail, &n, sizeof n);
    return true;
  }
  // The reader's: the bytes of the next message, of the size Next gave,
  // into to (nullptr: dropped).
  void Take(void* to, Header n) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (to && n > 0) CopyOut(tail + sizeof n, to, n);
    tail_.store(tail + sizeof n + n, std::memory_order_release);
  }

  // Empties it while neither side uses it.
  void Clear() {
    head_.store(0);
    tail_.store(0);
  }

 private:
  void CopyIn(std::size_t at, const void* from, std::size_t n) {
    at %= buffer_.size();
    const std::size_t first = std::min(n, buffer_.size() - at);
    std::memcpy(buffer_.data() + at, from, first);
    if (n > first) std::memcpy(buffer_.data(), static_cast<const uint8_t*>(from) + first, n - first);
  }
  void CopyOut(std::size_t at, void* to, std::size_t n) const {
    at %= buffer_.size();
    const std::size_t first = std::min(n, buffer_.size() - at);
    std::memcpy(to, buffer_.data() + at, first);
    if (n > first) std::memcpy(static_cast<uint8_t*>(to) + first, buffer_.data(), n - first);
  }

  std::vector<uint8_t> buffer_;
  std::atomic<std::size_t> head_{0};  // bytes ever written
  std::atomic<std::size_t> tail_{0};  // bytes ever read
};
// An input's ring: about 18,000 three-byte messages, or a dump of 128 KB,
// held while the reading thread is late.
constexpr std::size_t InRingBytes = std::size_t{1} << 17;
// An output's ring: what sends may queue ahead of the JACK cycles.
constexpr std::size_t OutRingBytes = std::size_t{1} << 16;
// How long a send waits for room in its ring.
constexpr auto SendWait = std::chrono::seconds(1);
// How long closing a port waits for a JACK cycle that may still use it.
constexpr auto CycleWait = std::chrono::seconds(1);
// How long news of the ports waits for the server's listings to show it.
constexpr auto SettleWait = std::chrono::milliseconds(500);

std::string Gone(const char* kind, const std::string& key) {
  return std::string("The MIDI ") + kind + " port \"" + key + "\" is no longer available.";
}

// One port of the client. The process callback uses it while `port` is
// set; everything else on it is done under the service's mutex.
struct Slot {
  std::atomic<jack_port_t*> port{nullptr};
  jack_port_t* registered = nullptr;
  std::unique_ptr<MessageRing> ring;  // made on the slot's first use, kept
  bool inUse = false;
  bool retired = false;  // a JACK cycle may still hold it: never used again
  std::atomic<bool> activeSensing{false};
  bool lossPending = false;  // the process callback's own
  std::mutex send;           // an output's writers, one at a time
};

}  // namespace

struct InRoute {
  MidiBytesCallback callback;
};

// One JACK client and its ports. Its callbacks (process, registration,
// rename, shutdown) take no lock and make no allocation: they move bytes,
// set flags and post the service's semaphore.
struct JackConn {
  JackMidiService::Impl* owner = nullptr;
  jack_client_t* client = nullptr;  // null once closed
  jack_client_t* handle = nullptr;  // the same, for the callbacks: set before they run, never changed
  std::atomic<uint64_t> cycle{0};  // odd while a process callback runs
  std::atomic<bool> gone{false};   // the server shut the client down
  bool active = false;             // under the mutex
  bool processing = false;         // the process callback is set; under the mutex
  int open = 0;                    // ports open; under the mutex
  Slot ins[JackMidiService::MaxPorts];
  Slot outs[JackMidiService::MaxPorts];
  InRoute* routes[JackMidiService::MaxPorts] = {};  // under the service's delivery

  ~JackConn() { Close(); }

  // No callback runs once it returns. A client the server shut down is
  // closed before any other client is opened: libjack fails to close it
  // after a failed open. Under the mutex, or at the end.
  void Close() {
    if (client) jack_client_close(client);
    client = nullptr;
  }

  static int Process(jack_nframes_t frames, void* self);
  static void Shutdown(void* self);
  static void Registered(jack_port_id_t id, int registered, void* self);
  static void Renamed(jack_port_id_t id, const char*, const char*, void* self);

  // Once a slot's port is no longer set, a cycle that began before may still
  // be using it: wait for that cycle to end. False when it did not within
  // CycleWait (the server stalls).
  bool Quiesce() {
    const uint64_t c = cycle.load();
    if (c % 2 == 0) return true;
    const auto deadline = Clock::now() + CycleWait;
    while (cycle.load() == c && !gone) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
  }

  void InPass(Slot& s, jack_nframes_t frames, bool& any);
  static void OutPass(Slot& s, jack_nframes_t frames);
};

struct JackMidiService::Impl {
  std::string clientName;
  std::atomic<bool> activeSensing{false};
  sem_t wake{};
  std::atomic<bool> news{false};  // ports changed or the server went: tell the watcher
  std::atomic<bool> stop{false};
  std::atomic<bool> watching{false};
  std::atomic<int> opens{0};

  std::mutex mutex;  // guards what follows and every call on a client but those of its callbacks
  std::shared_ptr<JackConn> current;
  std::optional<Clock::time_point> failedAt;
  jack_status_t status{};
  std::thread reader;

  std::recursive_mutex delivery;  // the routes of the inputs and the watcher; held while they are called
  std::function<void()> watcher;

  Impl() { sem_init(&wake, 0, 0); }
  ~Impl() {
    if (reader.joinable()) {
      stop = true;
      sem_post(&wake);
      reader.join();
    }
    current.reset();  // closes the client before the semaphore goes
    sem_destroy(&wake);
  }

  void Tell() {
    news = true;
    sem_post(&wake);
  }

  // The client, opened now when there is none (a try at most once per
  // RetryInterval unless now), or nullptr while no server answers. Under
  // the mutex.
  std::shared_ptr<JackConn> Client(bool now) {
    if (current && current->gone) {
      current->Close();  // its ports, still held, make no call on it
      current.reset();
    }
    if (current) return current;
    const auto t = Clock::now();
    if (!now && failedAt && t - *failedAt < RetryInterval) return nullptr;
    ++opens;
    auto conn = std::make_shared<JackConn>();
    conn->owner = this;
    conn->client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    conn->handle = conn->client;
    bool ok = conn->client != nullptr;
    if (ok) {
      jack_on_shutdown(conn->client, &JackConn::Shutdown, conn.get());
      jack_set_port_registration_callback(conn->client, &JackConn::Registered, conn.get());
      jack_set_port_rename_callback(conn->client, &JackConn::Renamed, conn.get());
      // Active, so that the server tells it of ports, only while someone
      // watches; no process callback until a port opens, so no part in
      // JACK's cycles. (Listing needs neither.)
      if (watching) ok = conn->active = jack_activate(conn->client) == 0;
    }
    if (!ok) {
      failedAt = t;
      return nullptr;
    }
    failedAt.reset();
    // A watcher is told: the server is there now (at start-up, or back after
    // it went), whoever opened the client.
    if (watching) Tell();
    current = conn;
    StartReader();
    return conn;
  }

  // Under the mutex.
  void StartReader() {
    if (reader.joinable()) return;
    reader = std::thread([this] { Run(); });
    pthread_setname_np(reader.native_handle(), "vlx-jack-midi");  // as the benchmarks list threads
  }

  // Sets or clears the process callback; libjack takes that only while the
  // client is inactive, and deactivating disconnects the client's ports and
  // waits for a JACK cycle: it is done when no port is open. What the server
  // said while the client was inactive is lost: a watcher is told to look.
  // A client nobody watches keeps its callback once its last port closed
  // (the programs that do not watch end soon after; WatchPorts clears it).
  // Under the mutex.
  void Processing(JackConn& c, bool on) {
    if (c.processing == on || c.gone || (!on && !watching)) return;
    if (c.active) jack_deactivate(c.client);
    jack_set_process_callback(c.client, on ? &JackConn::Process : nullptr, on ? &c : nullptr);
    c.active = jack_activate(c.client) == 0;
    c.processing = on;
    if (watching) Tell();
  }

  // A watcher came: the client is active, without a process callback while
  // no port is open. Under the mutex.
  void Watched(JackConn& c) {
    if (c.gone) return;
    if (!c.active)
      c.active = jack_activate(c.client) == 0;
    else if (c.open == 0)
      Processing(c, false);
  }

  std::vector<MidiPortId> List(unsigned long flags) {
    std::vector<MidiPortId> ports;
    std::lock_guard lock(mutex);
    const auto conn = Client(false);
    if (!conn) return ports;
    const char** names = jack_get_ports(conn->client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (!names) return ports;
    for (const char** n = names; *n; ++n) {
      std::string name = *n;
      std::string client = name.substr(0, name.find(':'));
      if (IsOwnClient(client, clientName)) continue;
      ports.push_back(MidiPortId{std::move(client), std::move(name)});
    }
    jack_free(names);
    return ports;
  }

  // The service's thread: asleep on the semaphore until the process
  // callback has input for it, the server says something or the service
  // closes; while someone watches and no server answers, it tries to reach
  // one every RetryInterval (a JACK server that starts tells no one).
  void Run() {
    std::vector<uint8_t> bytes;
    bytes.reserve(InRingBytes);
    for (;;) {
      bool retry = false;
      if (watching && !Reachable()) {
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += RetryInterval.count();
        retry = sem_clockwait(&wake, CLOCK_MONOTONIC, &until) != 0 && errno == ETIMEDOUT;
      } else if (sem_wait(&wake) != 0) {
        continue;  // EINTR
      }
      if (stop) return;
      std::shared_ptr<JackConn> conn;
      {
        std::lock_guard lock(mutex);
        conn = retry && watching ? Client(false) : current;
      }
      if (conn) Drain(*conn, bytes);
      if (news.exchange(false)) {
        if (conn) Settle(*conn);
        std::lock_guard lock(delivery);
        if (watcher) watcher();
      }
    }
  }

  // The server tells of a port before its listings show the change: they
  // read the graph as it was at the start of the current cycle. The watcher
  // is told once two cycles have begun since (at most SettleWait later).
  void Settle(JackConn& c) {
    jack_nframes_t period = 0, rate = 0, from = 0;
    // The frame time at the start of the current cycle, while the client
    // is there.
    const auto cycleStart = [&](jack_nframes_t& t) {
      std::lock_guard lock(mutex);
      if (c.gone || !c.client) return false;
      t = jack_last_frame_time(c.client);
      return true;
    };
    {
      std::lock_guard lock(mutex);
      if (c.gone || !c.client) return;
      period = jack_get_buffer_size(c.client);
      rate = jack_get_sample_rate(c.client);
    }
    if (period == 0 || rate == 0 || !cycleStart(from)) return;
    const auto step = std::chrono::microseconds(std::max<long long>(1000, 500000LL * period / rate));
    const auto deadline = Clock::now() + SettleWait;
    jack_nframes_t now = from;
    while (!stop && Clock::now() < deadline) {
      std::this_thread::sleep_for(step);
      if (!cycleStart(now) || now - from >= 2 * period) return;
    }
  }

  bool Reachable() {
    std::lock_guard lock(mutex);
    return current && !current->gone;
  }

  // What came in on each open input, as far as it had come when this began
  // (a flood cannot hold the lock for ever), each message to its port.
  void Drain(JackConn& c, std::vector<uint8_t>& bytes) {
    for (int i = 0; i < MaxPorts; ++i) {
      std::lock_guard lock(delivery);
      if (!c.routes[i]) continue;
      MessageRing& ring = *c.ins[i].ring;
      std::size_t taken = 0;
      Header n = 0;
      while (c.routes[i] && ring.Next(n)) {
        if (taken > ring.Capacity()) {
          sem_post(&wake);  // the rest after the lock was let go
          break;
        }
        taken += sizeof n + n;
        bytes.resize(n);
        ring.Take(bytes.data(), n);
        if (n == 0)
          c.routes[i]->callback(nullptr, 0);
        else
          c.routes[i]->callback(bytes.data(), n);  // may close the port
      }
    }
  }

  // A free slot of the given kind, its ring made or emptied (no JACK cycle
  // and no reader uses it now). Under the mutex.
  int TakeSlot(Slot (&slots)[MaxPorts], std::size_t ringBytes, const char* kind) {
    for (int i = 0; i < MaxPorts; ++i) {
      Slot& s = slots[i];
      if (s.inUse || s.retired) continue;
      if (!s.ring) s.ring = std::make_unique<MessageRing>(ringBytes);
      s.ring->Clear();
      s.lossPending = false;
      return i;
    }
    throw EMidiError(std::string("The MIDI ") + kind + " port cannot be made: " + std::to_string(MaxPorts) +
                     " are open.");
  }

  // Registers the slot's JACK port ("in", "in-2", ...) with the process
  // callback set. Under the mutex.
  void Register(JackConn& c, Slot& s, int index, const char* shortName, unsigned long flags, const char* kind) {
    Processing(c, true);
    const std::string name = index == 0 ? shortName : std::string(shortName) + "-" + std::to_string(index + 1);
    s.registered = jack_port_register(c.client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
    if (!s.registered) {
      if (c.open == 0) Processing(c, false);
      throw EMidiError(std::string("The MIDI ") + kind + " port cannot be made.");
    }
    s.inUse = true;
    ++c.open;
  }

  // Undoes Register once the port is no longer set for the process
  // callback. Under the mutex.
  void Unregister(JackConn& c, Slot& s) {
    s.port = nullptr;
    if (!c.Quiesce()) s.retired = true;
    if (!c.gone) jack_port_unregister(c.client, s.registered);
    s.registered = nullptr;
    s.inUse = false;
    if (--c.open == 0) Processing(c, false);
  }

  std::shared_ptr<JackConn> NeedClient() {
    auto conn = Client(false);
    if (!conn) throw EMidiError("No JACK server is running.");
    return conn;
  }

  // The port of another client named key, of the direction given.
  static jack_port_t* Find(JackConn& c, const std::string& key, unsigned long flags, const char* kind) {
    jack_port_t* port = jack_port_by_name(c.client, key.c_str());
    if (!port || !(jack_port_flags(port) & flags) || jack_port_is_mine(c.client, port) ||
        std::strcmp(jack_port_type(port), JACK_DEFAULT_MIDI_TYPE) != 0)
      throw EMidiError(Gone(kind, key));
    return port;
  }
};

// ---- the client's callbacks (JACK's threads)

void JackConn::InPass(Slot& s, jack_nframes_t frames, bool& any) {
  jack_port_t* port = s.port.load();
  if (!port) return;
  void* buffer = jack_port_get_buffer(port, frames);
  const uint32_t count = jack_midi_get_event_count(buffer);
  const bool sensing = s.activeSensing.load(std::memory_order_relaxed);
  const auto put = [&](const void* data, Header n) {
    if (!s.ring->Put(data, n)) return false;
    any = true;
    return true;
  };
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t ev;
    if (jack_midi_event_get(&ev, buffer, i) != 0 || ev.size == 0) continue;
    // Active sensing stays out unless it is shown (the window never shows it).
    if (ev.size == 1 && ev.buffer[0] == ActiveSensing && !sensing) continue;
    // A loss is marked where it happened, once there is room to say so.
    if (s.lossPending && put(ev.buffer, 0)) s.lossPending = false;
    if (s.lossPending || !put(ev.buffer, static_cast<Header>(ev.size))) s.lossPending = true;
  }
  if (s.lossPending && put(&s, 0)) s.lossPending = false;
}

void JackConn::OutPass(Slot& s, jack_nframes_t frames) {
  jack_port_t* port = s.port.load();
  if (!port) return;
  void* buffer = jack_port_get_buffer(port, frames);
  jack_midi_clear_buffer(buffer);
  Header n = 0;
  while (s.ring->Next(n)) {
    if (jack_midi_max_event_size(buffer) < n) {
      // It waits for the next cycle; one that no cycle's buffer can hold
      // (Send refuses those it can tell) is dropped.
      if (jack_midi_get_event_count(buffer) > 0) return;
      s.ring->Take(nullptr, n);
      continue;
    }
    jack_midi_data_t* to = jack_midi_event_reserve(buffer, 0, n);
    if (!to) return;
    s.ring->Take(to, n);
  }
}

int JackConn::Process(jack_nframes_t frames, void* self) {
  auto& c = *static_cast<JackConn*>(self);
  c.cycle.fetch_add(1);  // odd: a slot's port read from here on is in use until the end
  bool any = false;
  for (Slot& s : c.ins) c.InPass(s, frames, any);
  for (Slot& s : c.outs) OutPass(s, frames);
  if (any) sem_post(&c.owner->wake);
  c.cycle.fetch_add(1);
  return 0;
}

void JackConn::Shutdown(void* self) {
  auto& c = *static_cast<JackConn*>(self);
  c.gone = true;  // its ports have gone with the server
  c.owner->Tell();
}

void JackConn::Registered(jack_port_id_t id, int, void* self) {
  auto& c = *static_cast<JackConn*>(self);
  jack_port_t* port = jack_port_by_id(c.handle, id);
  if (port && jack_port_is_mine(c.handle, port)) return;  // the service's own
  if (c.owner->watching) c.owner->Tell();
}

void JackConn::Renamed(jack_port_id_t, const char*, const char*, void* self) {
  auto& c = *static_cast<JackConn*>(self);
  if (c.owner->watching) c.owner->Tell();
}

// ---- ports

namespace {

class JackInPort : public IMidiInPort {
 public:
  JackInPort(std::shared_ptr<JackMidiService::Impl> impl, const std::string& key, MidiBytesCallback callback)
      : impl_(std::move(impl)) {
    auto& s = *impl_;
    route_.callback = std::move(callback);
    // Never both locks at once: a callback (delivery) may list (mutex).
    {
      std::lock_guard lock(s.mutex);
      conn_ = s.NeedClient();
      JackMidiService::Impl::Find(*conn_, key, JackPortIsOutput, "input");
      index_ = s.TakeSlot(conn_->ins, InRingBytes, "input");
      conn_->ins[index_].activeSensing = s.activeSensing.load();
      s.Register(*conn_, conn_->ins[index_], index_, "in", JackPortIsInput, "input");
    }
    {
      std::lock_guard lock(s.delivery);
      conn_->routes[index_] = &route_;
    }
    std::lock_guard lock(s.mutex);
    Slot& slot = conn_->ins[index_];
    slot.port = slot.registered;
    const int rc = conn_->gone ? -1 : jack_connect(conn_->client, key.c_str(), jack_port_name(slot.registered));
    if (rc != 0 && rc != EEXIST) {
      Unroute();
      s.Unregister(*conn_, slot);
      throw EMidiError("The MIDI input port \"" + key + "\" cannot be connected.");
    }
  }

  // Once the route is gone no callback runs (the thread delivers under the
  // same lock); unregistering the port undoes its connection.
  ~JackInPort() override {
    Unroute();
    std::lock_guard lock(impl_->mutex);
    impl_->Unregister(*conn_, conn_->ins[index_]);
  }

 private:
  void Unroute() {
    std::lock_guard lock(impl_->delivery);
    conn_->routes[index_] = nullptr;
  }

  std::shared_ptr<JackMidiService::Impl> impl_;
  std::shared_ptr<JackConn> conn_;
  InRoute route_;
  int index_ = -1;
};

class JackOutPort : public IMidiOutPort {
 public:
  JackOutPort(std::shared_ptr<JackMidiService::Impl> impl, const std::string& key) : impl_(std::move(impl)) {
    auto& s = *impl_;
    std::lock_guard lock(s.mutex);
    conn_ = s.NeedClient();
    JackMidiService::Impl::Find(*conn_, key, JackPortIsInput, "output");
    index_ = s.TakeSlot(conn_->outs, OutRingBytes, "output");
    Slot& slot = conn_->outs[index_];
    s.Register(*conn_, slot, index_, "out", JackPortIsOutput, "output");
    slot.port = slot.registered;
    const int rc = jack_connect(conn_->client, jack_port_name(slot.registered), key.c_str());
    if (rc != 0 && rc != EEXIST) {
      s.Unregister(*conn_, slot);
      throw EMidiError("The MIDI output port \"" + key + "\" cannot be connected.");
    }
  }
  ~JackOutPort() override {
    std::lock_guard lock(impl_->mutex);
    impl_->Unregister(*conn_, conn_->outs[index_]);
  }

  // JACK carries raw bytes: the message goes as one event, as it is, with
  // the next cycle. A full ring is waited for (bounded).
  void Send(const uint8_t* data, std::size_t size) override {
    if (data == nullptr || size == 0) return;
    Slot& slot = conn_->outs[index_];
    const std::size_t need = sizeof(Header) + size;
    if (need >= OutRingBytes) throw EMidiError("The MIDI message cannot be sent: it is too long for JACK.");
    std::lock_guard lock(slot.send);
    const auto deadline = Clock::now() + SendWait;
    for (;;) {
      if (conn_->gone) throw EMidiError("The MIDI message cannot be sent: the JACK server has gone.");
      if (slot.ring->Put(data, static_cast<Header>(size))) return;
      if (Clock::now() > deadline) throw EMidiError("The MIDI message cannot be sent: JACK takes no more.");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::shared_ptr<JackMidiService::Impl> impl_;
  std::shared_ptr<JackConn> conn_;
  int index_ = -1;
};

}  // namespace

// ---- the service

JackMidiService::JackMidiService(const std::string& clientName) : impl_(std::make_shared<Impl>()) {
  impl_->clientName = clientName;
}

JackMidiService::~JackMidiService() {
  // Ports still open keep the client (and the thread) until they close.
  impl_->watching = false;
  std::lock_guard lock(impl_->delivery);
  impl_->watcher = nullptr;
}

std::vector<MidiPortId> JackMidiService::Inputs() { return impl_->List(JackPortIsOutput); }
std::vector<MidiPortId> JackMidiService::Outputs() { return impl_->List(JackPortIsInput); }

std::unique_ptr<IMidiInPort> JackMidiService::OpenInput(const MidiPortId& port, MidiBytesCallback callback) {
  return std::make_unique<JackInPort>(impl_, port.Key, std::move(callback));
}

std::unique_ptr<IMidiOutPort> JackMidiService::OpenOutput(const MidiPortId& port) {
  return std::make_unique<JackOutPort>(impl_, port.Key);
}

bool JackMidiService::Reachable() { return impl_->Reachable(); }

bool JackMidiService::WatchPorts(std::function<void()> changed) {
  auto& s = *impl_;
  const bool on = static_cast<bool>(changed);
  {
    std::lock_guard lock(s.delivery);
    s.watcher = std::move(changed);
    s.watching = on;
  }
  if (on) {
    // Told from now on: the client is there to be told, or the thread
    // tries to reach the server.
    std::lock_guard lock(s.mutex);
    if (const auto conn = s.Client(false)) s.Watched(*conn);
    s.StartReader();
  }
  sem_post(&s.wake);  // the thread's wait changes with it
  return true;
}

void JackMidiService::SetActiveSensing(bool pass) { impl_->activeSensing = pass; }

bool JackMidiService::Reach(bool now, unsigned* status) {
  std::lock_guard lock(impl_->mutex);
  const bool there = impl_->Client(now) != nullptr;
  if (status) *status = static_cast<unsigned>(impl_->status);
  return there;
}

int JackMidiService::ClientOpens() const { return impl_->opens; }

}  // namespace vlx
