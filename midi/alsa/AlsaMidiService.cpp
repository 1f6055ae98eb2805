#include "midi/alsa/AlsaMidiService.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "midi/ClientNames.h"
#include "midi/RawMidiOverruns.h"
#include "midi/StatusBytes.h"

namespace vlx {

namespace {

// The kernel's largest input pool of a client, in events: room for a long
// SysEx handed over in pieces, or for one of about 55 KB in one event.
constexpr int InputPool = 2000;
// The read buffer grows up to this to take an event larger than it.
constexpr std::size_t MaxInputBuffer = 1u << 20;
// How long a send waits for room in the client's output pool.
constexpr auto SendWait = std::chrono::seconds(1);

std::string Reason(int rc) { return snd_strerror(rc); }

// One input port of the service: where its events go and what its reader
// knows about the SysEx message passing through it. Only the reading thread
// touches the state below callback.
struct InRoute {
  MidiBytesCallback callback;
  bool activeSensing = false;
  snd_midi_event_t* decoder = nullptr;
  bool inSysEx = false;  // a SysEx message is being passed on (its F0 came, its F7 not yet)
  bool lost = false;     // bytes were lost since the last event
  // A sound card's port (a USB device's) may lose bytes inside the kernel,
  // where no sequencer client is told; its overrun count is followed. Null:
  // not a sound card's port.
  std::unique_ptr<RawMidiOverruns> overruns;

  void Lost() {
    callback(nullptr, 0);
    lost = true;
  }

  void Deliver(const snd_seq_event_t& ev) {
    if (ev.type == SND_SEQ_EVENT_SYSEX) {
      const auto* p = static_cast<const uint8_t*>(ev.data.ext.ptr);
      const std::size_t n = ev.data.ext.len;
      if (n == 0) return;
      if (lost && !inSysEx && p[0] != SysExStart) {
        // The rest of a message whose start was lost: it is told as a
        // damaged message (its F0 alone) rather than not at all.
        static const uint8_t start = SysExStart;
        callback(&start, 1);
        callback(nullptr, 0);
      }
      lost = false;
      if (p[0] == SysExStart) {
        CutIfOverran();  // one left unfinished (its F7 lost)
        inSysEx = true;
      }
      const auto* f7 = static_cast<const uint8_t*>(std::memchr(p, SysExEnd, n));
      if (f7 && inSysEx && overruns) {
        // The message ends at its F7: its bytes up to there first, then
        // whether the device's input overran meanwhile.
        callback(p, static_cast<std::size_t>(f7 - p));
        CutIfOverran();
        inSysEx = false;
        callback(f7, n - static_cast<std::size_t>(f7 - p));
        return;
      }
      if (f7) inSysEx = false;
      callback(p, n);
      return;
    }
    // A channel or system common message ends a SysEx message; a real-time
    // one may come inside it.
    if (ev.type < SND_SEQ_EVENT_START || ev.type == SND_SEQ_EVENT_TUNE_REQUEST) {
      CutIfOverran();
      inSysEx = lost = false;
    }
    // Active sensing stays out unless it is shown (the window never shows
    // it); the sequencer's own notices (a port connected) make no bytes.
    if (ev.type == SND_SEQ_EVENT_SENSING && !activeSensing) return;
    uint8_t bytes[16];
    const long n = snd_midi_event_decode(decoder, bytes, sizeof bytes, &ev);
    if (n > 0) callback(bytes, static_cast<std::size_t>(n));
  }

  // The input fell idle: what the device's raw MIDI input dropped so far
  // belongs to messages already passed on.
  void Idle() {
    if (overruns && !inSysEx) overruns->Grew();
  }

  // The SysEx message being passed on ends here (at its F7, or unfinished
  // at another message); when the device's raw MIDI input dropped bytes
  // inside the kernel since the input was last idle, it is delivered cut, as
  // a message damaged on the way is.
  void CutIfOverran() {
    if (inSysEx && overruns && overruns->Grew()) callback(nullptr, 0);
  }
};

// How long a raw MIDI device's input must be quiet to count as idle.
constexpr int IdleMs = 50;

}  // namespace

// The client, its ports and its reading thread. The thread sleeps in poll
// until the sequencer has events for the client or the service closes (an
// eventfd); it alone reads the client's events. Everything else on the
// handle (listing, ports, connections, sending) is done under `calls`; the
// routes of the input ports change under `delivery`, which the thread holds
// while it delivers, so that a port closed is never called again.
struct AlsaMidiService::Impl {
  std::string clientName;
  snd_seq_t* seq = nullptr;
  int client = -1;
  std::atomic<bool> activeSensing{false};

  std::mutex calls;
  std::recursive_mutex delivery;
  std::map<int, InRoute*> routes;     // by the service's port number; under delivery
  std::function<void()> portsChanged;  // under delivery
  int announcePort = -1;               // under calls
  // Every announcement of a change to the listing, and every loss of input
  // (announcements may be among it), counted by the reading thread: a
  // listing made since the last one is still true.
  std::atomic<uint64_t> changes{0};
  // Whether any input was listed, and when (in changes); under calls.
  bool inputsKnown = false;
  bool anyInput = false;
  uint64_t inputsListedAt = 0;

  std::size_t bufferSize = 0;  // of the read buffer; the thread's
  // A port that follows a raw MIDI device's overruns had input since it was
  // last idle; the thread's.
  bool idleDue = false;
  int wake = -1;
  std::atomic<bool> stop{false};
  std::thread reader;

  ~Impl() {
    if (reader.joinable()) {
      stop = true;
      const uint64_t one = 1;
      while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
      }
      reader.join();
    }
    if (wake >= 0) ::close(wake);
    if (seq) snd_seq_close(seq);
  }

  // The sequencer hands over an event only whole: one larger than the read
  // buffer would never be read (every read says "again" while poll says
  // there is input). The buffer holds the largest event the input pool can
  // hold: the event and its data, in cells of the event's size.
  void SizeInputBuffer() {
    snd_seq_client_pool_t* pool = nullptr;
    snd_seq_client_pool_alloca(&pool);
    std::size_t cells = InputPool;
    if (snd_seq_get_client_pool(seq, pool) >= 0) cells = snd_seq_client_pool_get_input_pool(pool);
    bufferSize = (cells + 2) * sizeof(snd_seq_event_t);
    snd_seq_set_input_buffer_size(seq, bufferSize);
  }

  void Run() {
    std::vector<pollfd> fds(static_cast<std::size_t>(snd_seq_poll_descriptors_count(seq, POLLIN)));
    fds.resize(static_cast<std::size_t>(
        snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned int>(fds.size()), POLLIN)));
    const std::size_t sequencerFds = fds.size();
    fds.push_back(pollfd{wake, POLLIN, 0});
    while (!stop) {
      // No time-out, but while a raw MIDI device's input is to be seen idle.
      const int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), idleDue ? IdleMs : -1);
      if (ready < 0) continue;  // EINTR
      if (ready == 0) {
        Idle();
        continue;
      }
      if (fds.back().revents != 0) break;  // the service is closing
      bool any = false;
      while (!stop) {
        snd_seq_event_t* ev = nullptr;
        const int rc = snd_seq_event_input(seq, &ev);
        if (rc == -ENOSPC) {
          // The kernel's input queue overran and was emptied: whatever port
          // it was for, each open input may have lost messages.
          LostEverywhere();
          any = true;
          continue;
        }
        if (rc < 0 || ev == nullptr) break;  // -EAGAIN: nothing more for now
        any = true;
        Dispatch(*ev);
      }
      bool input = false;
      for (std::size_t i = 0; i < sequencerFds; ++i) input = input || (fds[i].revents & POLLIN);
      if (input && !any && !stop) TooLarge();
    }
  }

  // Poll said there was input and not one event could be read: one too
  // large for the read buffer. The buffer grows to hold it; past any size
  // an input pool can hold, the input is dropped and the loss told.
  void TooLarge() {
    if (bufferSize < MaxInputBuffer) {
      bufferSize *= 2;
      snd_seq_set_input_buffer_size(seq, bufferSize);
      return;
    }
    snd_seq_drop_input(seq);
    LostEverywhere();
  }

  void Idle() {
    idleDue = false;
    std::lock_guard lock(delivery);
    for (auto& [port, route] : routes) route->Idle();
  }

  void LostEverywhere() {
    std::lock_guard lock(delivery);
    for (auto& [port, route] : routes) route->Lost();
    ++changes;  // an announcement may be among what was lost
    if (portsChanged) portsChanged();
  }

  void Dispatch(const snd_seq_event_t& ev) {
    std::lock_guard lock(delivery);
    if (ev.dest.port == announcePortSeen) {
      Announced(ev);
      return;
    }
    const auto it = routes.find(ev.dest.port);
    if (it == routes.end()) return;
    InRoute& route = *it->second;
    if (route.overruns) idleDue = true;
    route.Deliver(ev);  // last: its callback may close the port
  }

  // The system's announcements: a client or port came, went or changed.
  void Announced(const snd_seq_event_t& ev) {
    switch (ev.type) {
      case SND_SEQ_EVENT_CLIENT_START:
      case SND_SEQ_EVENT_CLIENT_EXIT:
      case SND_SEQ_EVENT_CLIENT_CHANGE:
      case SND_SEQ_EVENT_PORT_START:
      case SND_SEQ_EVENT_PORT_EXIT:
      case SND_SEQ_EVENT_PORT_CHANGE:
        if (ev.data.addr.client == client) break;  // the service's own ports are never listed
        ++changes;
        if (portsChanged) portsChanged();
        break;
      default:
        break;  // connections made and undone change no listing
    }
  }
  // The announcement port's number as the reading thread compares it; set
  // before the announcements are connected to it.
  std::atomic<int> announcePortSeen{-1};

  // The port listed under this key: "client:port C:P", names and numbers as
  // they are now.
  snd_seq_addr_t Find(const std::string& key, const char* kind) {
    const std::string gone = std::string("The MIDI ") + kind + " port \"" + key + "\" is no longer available.";
    const std::size_t space = key.rfind(' ');
    int c = -1, p = -1;
    if (space == std::string::npos || std::sscanf(key.c_str() + space + 1, "%d:%d", &c, &p) != 2 || c < 0 ||
        c > 255 || p < 0 || p > 255)
      throw EMidiError(gone);
    snd_seq_client_info_t* cinfo = nullptr;
    snd_seq_port_info_t* pinfo = nullptr;
    snd_seq_client_info_alloca(&cinfo);
    snd_seq_port_info_alloca(&pinfo);
    if (snd_seq_get_any_client_info(seq, c, cinfo) < 0 || snd_seq_get_any_port_info(seq, c, p, pinfo) < 0)
      throw EMidiError(gone);
    if (KeyOf(cinfo, pinfo) != key) throw EMidiError(gone);  // another client has the number now
    return snd_seq_addr_t{static_cast<unsigned char>(c), static_cast<unsigned char>(p)};
  }

  static std::string KeyOf(snd_seq_client_info_t* cinfo, const snd_seq_port_info_t* pinfo) {
    return std::string(snd_seq_client_info_get_name(cinfo)) + ":" + snd_seq_port_info_get_name(pinfo) + " " +
           std::to_string(snd_seq_port_info_get_client(pinfo)) + ":" + std::to_string(snd_seq_port_info_get_port(pinfo));
  }

  // Ports of MIDI, synthesizer or application type that others may connect
  // to in the given direction, client by client, port by port: the order the
  // sequencer keeps them in.
  std::vector<MidiPortId> List(unsigned int caps) {
    std::lock_guard lock(calls);
    return ListUnderCalls(caps);
  }

  std::vector<MidiPortId> ListUnderCalls(unsigned int caps) {
    std::vector<MidiPortId> ports;
    snd_seq_client_info_t* cinfo = nullptr;
    snd_seq_port_info_t* pinfo = nullptr;
    snd_seq_client_info_alloca(&cinfo);
    snd_seq_port_info_alloca(&pinfo);
    snd_seq_client_info_set_client(cinfo, -1);
    while (snd_seq_query_next_client(seq, cinfo) >= 0) {
      const int c = snd_seq_client_info_get_client(cinfo);
      if (c == SND_SEQ_CLIENT_SYSTEM || c == client) continue;
      const std::string name = snd_seq_client_info_get_name(cinfo);
      if (IsOwnClient(name, clientName) || name == "Midi Through") continue;
      snd_seq_port_info_set_client(pinfo, c);
      snd_seq_port_info_set_port(pinfo, -1);
      while (snd_seq_query_next_port(seq, pinfo) >= 0) {
        const unsigned int type = snd_seq_port_info_get_type(pinfo);
        if (!(type & (SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_APPLICATION)))
          continue;
        if ((snd_seq_port_info_get_capability(pinfo) & caps) != caps) continue;
        ports.push_back(MidiPortId{name, KeyOf(cinfo, pinfo)});
      }
    }
    return ports;
  }

  // The system's announcements reach a port of the service's own that no
  // other program lists or may connect to; false when the sequencer refuses
  // it. Under calls.
  bool Announce() {
    if (announcePort >= 0) return true;
    const int port = snd_seq_create_simple_port(seq, "announcements", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) return false;
    announcePortSeen = port;
    if (snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
      announcePortSeen = -1;
      snd_seq_delete_simple_port(seq, port);
      return false;
    }
    announcePort = port;
    return true;
  }
};

namespace {

class AlsaInPort : public IMidiInPort {
 public:
  AlsaInPort(std::shared_ptr<AlsaMidiService::Impl> impl, const std::string& key, MidiBytesCallback callback)
      : impl_(std::move(impl)) {
    auto& s = *impl_;
    route_.callback = std::move(callback);
    route_.activeSensing = s.activeSensing;
    int rc = snd_midi_event_new(16, &route_.decoder);
    if (rc < 0) throw EMidiError("The MIDI input cannot be made: " + Reason(rc));
    snd_midi_event_no_status(route_.decoder, 1);  // every message with its status byte
    // Never both locks at once: a watcher's call may list (calls) while the
    // reading thread holds delivery.
    try {
      snd_seq_addr_t source{};
      {
        std::lock_guard lock(s.calls);
        source = s.Find(key, "input");
        route_.overruns = RawMidiOverruns::ForSequencerPort(s.seq, source.client, source.port);
        port_ = snd_seq_create_simple_port(s.seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port_ < 0) throw EMidiError("The MIDI input port cannot be made: " + Reason(port_));
      }
      {
        std::lock_guard routes(s.delivery);
        s.routes[port_] = &route_;
      }
      std::lock_guard lock(s.calls);
      rc = snd_seq_connect_from(s.seq, port_, source.client, source.port);
      if (rc < 0) throw EMidiError("The MIDI input port \"" + key + "\" cannot be connected: " + Reason(rc));
    } catch (...) {
      Remove();
      snd_midi_event_free(route_.decoder);
      throw;
    }
  }
  // Once the route is gone no callback runs (the reading thread delivers
  // under the same lock); deleting the port undoes its connection.
  ~AlsaInPort() override {
    Remove();
    snd_midi_event_free(route_.decoder);
  }

 private:
  void Remove() {
    auto& s = *impl_;
    {
      std::lock_guard routes(s.delivery);
      s.routes.erase(port_);
    }
    if (port_ >= 0) {
      std::lock_guard lock(s.calls);
      snd_seq_delete_simple_port(s.seq, port_);
    }
  }

  std::shared_ptr<AlsaMidiService::Impl> impl_;
  InRoute route_;
  int port_ = -1;
};

class AlsaOutPort : public IMidiOutPort {
 public:
  AlsaOutPort(std::shared_ptr<AlsaMidiService::Impl> impl, const std::string& key) : impl_(std::move(impl)) {
    auto& s = *impl_;
    int rc = snd_midi_event_new(16, &encoder_);
    if (rc < 0) throw EMidiError("The MIDI output cannot be made: " + Reason(rc));
    std::lock_guard lock(s.calls);
    try {
      const snd_seq_addr_t dest = s.Find(key, "output");
      port_ = snd_seq_create_simple_port(s.seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                         SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
      if (port_ < 0) throw EMidiError("The MIDI output port cannot be made: " + Reason(port_));
      rc = snd_seq_connect_to(s.seq, port_, dest.client, dest.port);
      if (rc < 0) throw EMidiError("The MIDI output port \"" + key + "\" cannot be connected: " + Reason(rc));
    } catch (...) {
      if (port_ >= 0) snd_seq_delete_simple_port(s.seq, port_);
      snd_midi_event_free(encoder_);
      throw;
    }
  }
  ~AlsaOutPort() override {
    {
      std::lock_guard lock(impl_->calls);
      snd_seq_delete_simple_port(impl_->seq, port_);
    }
    snd_midi_event_free(encoder_);
  }

  // A SysEx message goes as one event up to its F7: the sequencer carries
  // events, and the 00 bytes after F7 in the editor's messages make none.
  // Anything else goes as the events its bytes make.
  void Send(const uint8_t* data, std::size_t size) override {
    if (data == nullptr || size == 0) return;
    std::lock_guard lock(impl_->calls);
    if (data[0] == SysExStart) {
      const std::size_t n = SysExLength(data, size);
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      snd_seq_ev_set_sysex(&ev, static_cast<unsigned int>(n), const_cast<uint8_t*>(data));
      Output(ev);
      return;
    }
    snd_midi_event_reset_encode(encoder_);
    for (std::size_t i = 0; i < size; ++i) {
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      if (snd_midi_event_encode_byte(encoder_, data[i], &ev) == 1 && ev.type != SND_SEQ_EVENT_NONE) Output(ev);
    }
  }

 private:
  // To every port connected to this one, at once; a full output pool is
  // waited for (bounded). Under calls.
  void Output(snd_seq_event_t& ev) {
    snd_seq_ev_set_source(&ev, static_cast<unsigned char>(port_));
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    const auto deadline = std::chrono::steady_clock::now() + SendWait;
    for (;;) {
      const int rc = snd_seq_event_output_direct(impl_->seq, &ev);
      if (rc >= 0) return;
      if (rc != -EAGAIN || std::chrono::steady_clock::now() > deadline)
        throw EMidiError("The MIDI message cannot be sent: " + Reason(rc));
      pollfd fd{};
      if (snd_seq_poll_descriptors(impl_->seq, &fd, 1, POLLOUT) == 1) ::poll(&fd, 1, 10);
    }
  }

  std::shared_ptr<AlsaMidiService::Impl> impl_;
  snd_midi_event_t* encoder_ = nullptr;
  int port_ = -1;
};

}  // namespace

AlsaMidiService::AlsaMidiService(const std::string& clientName) : impl_(std::make_shared<Impl>()) {
  auto& s = *impl_;
  s.clientName = clientName;
  int rc = snd_seq_open(&s.seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
  if (rc < 0) {
    s.seq = nullptr;
    throw EMidiError(Reason(rc));
  }
  snd_seq_set_client_name(s.seq, clientName.c_str());
  snd_seq_set_client_pool_input(s.seq, InputPool);  // a smaller pool where refused
  s.SizeInputBuffer();
  s.client = snd_seq_client_id(s.seq);
  s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.wake < 0) throw EMidiError(std::strerror(errno));
  s.reader = std::thread([&s] { s.Run(); });
}

AlsaMidiService::~AlsaMidiService() {
  // Ports still open keep the client (and its thread) until they close.
  {
    std::lock_guard routes(impl_->delivery);
    impl_->portsChanged = nullptr;
  }
}

int AlsaMidiService::ClientId() const { return impl_->client; }

void AlsaMidiService::SetActiveSensing(bool pass) { impl_->activeSensing = pass; }

std::vector<MidiPortId> AlsaMidiService::Inputs() {
  return impl_->List(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
}

// Asked once a second while the controller is connected: answered without
// a listing (and without waking anything) until the sequencer announces a
// change. The announcements are followed before the count is read and the
// ports listed, so no change can fall between them.
bool AlsaMidiService::AnyInputLeft() {
  auto& s = *impl_;
  std::lock_guard lock(s.calls);
  const bool announced = s.Announce();
  const uint64_t changes = s.changes;
  if (announced && s.inputsKnown && s.inputsListedAt == changes) return s.anyInput;
  s.anyInput = !s.ListUnderCalls(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ).empty();
  s.inputsKnown = announced;
  s.inputsListedAt = changes;
  return s.anyInput;
}

std::vector<MidiPortId> AlsaMidiService::Outputs() {
  return impl_->List(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
}

std::unique_ptr<IMidiInPort> AlsaMidiService::OpenInput(const MidiPortId& port, MidiBytesCallback callback) {
  return std::make_unique<AlsaInPort>(impl_, port.Key, std::move(callback));
}

std::unique_ptr<IMidiOutPort> AlsaMidiService::OpenOutput(const MidiPortId& port) {
  return std::make_unique<AlsaOutPort>(impl_, port.Key);
}

bool AlsaMidiService::WatchPorts(std::function<void()> changed) {
  auto& s = *impl_;
  {
    std::lock_guard routes(s.delivery);
    s.portsChanged = std::move(changed);
  }
  std::lock_guard lock(s.calls);
  return s.Announce();
}

}  // namespace vlx
