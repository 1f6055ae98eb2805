// The floor of `vellox-cli info` over JACK: a program that does the same
// identity exchange with one JACK client and nothing else. It opens a
// client with an input and an output port, connects them to the
// controller's ports ("vellox:out" and "vellox:in"), sends the identity
// request and waits for the reply; the process callback moves the bytes
// through ring buffers and wakes the main thread with a semaphore. Prints
// the reply in hex; status 1 when no reply came within 5 s.
//
//   <build>/tools/bench/vlx_bench_jack_info_floor      (JACK_DEFAULT_SERVER names the server)
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

struct Floor {
  jack_client_t* client = nullptr;
  jack_port_t* in = nullptr;
  jack_port_t* out = nullptr;
  jack_ringbuffer_t* toJack = nullptr;
  jack_ringbuffer_t* fromJack = nullptr;
  sem_t wake;
};

int Process(jack_nframes_t frames, void* arg) {
  auto& f = *static_cast<Floor*>(arg);
  void* inBuffer = jack_port_get_buffer(f.in, frames);
  const uint32_t count = jack_midi_get_event_count(inBuffer);
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t ev;
    if (jack_midi_event_get(&ev, inBuffer, i) != 0) continue;
    if (jack_ringbuffer_write_space(f.fromJack) < ev.size) break;
    jack_ringbuffer_write(f.fromJack, reinterpret_cast<const char*>(ev.buffer), ev.size);
    any = true;
  }
  void* outBuffer = jack_port_get_buffer(f.out, frames);
  jack_midi_clear_buffer(outBuffer);
  const std::size_t n = jack_ringbuffer_read_space(f.toJack);
  if (n > 0) {
    if (jack_midi_data_t* to = jack_midi_event_reserve(outBuffer, 0, n))
      jack_ringbuffer_read(f.toJack, reinterpret_cast<char*>(to), n);
  }
  if (any) sem_post(&f.wake);
  return 0;
}

void Quiet(const char*) {}

}  // namespace

int main() {
  jack_set_error_function(&Quiet);
  jack_set_info_function(&Quiet);
  Floor f;
  sem_init(&f.wake, 0, 0);
  f.client = jack_client_open("vlx-floor", JackNoStartServer, nullptr);
  if (!f.client) {
    std::fprintf(stderr, "vlx_bench_jack_info_floor: no JACK server\n");
    return 2;
  }
  f.toJack = jack_ringbuffer_create(4096);
  f.fromJack = jack_ringbuffer_create(1 << 16);
  f.in = jack_port_register(f.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  f.out = jack_port_register(f.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(f.client, &Process, &f);
  if (!f.in || !f.out || jack_activate(f.client) != 0 ||
      jack_connect(f.client, "vellox:out", jack_port_name(f.in)) != 0 ||
      jack_connect(f.client, jack_port_name(f.out), "vellox:in") != 0) {
    std::fprintf(stderr, "vlx_bench_jack_info_floor: the controller's ports cannot be connected\n");
    jack_client_close(f.client);
    return 2;
  }
  static const uint8_t request[] = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
  jack_ringbuffer_write(f.toJack, reinterpret_cast<const char*>(request), sizeof request);

  std::vector<uint8_t> reply;
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 5;
  bool done = false;
  while (!done) {
    if (sem_timedwait(&f.wake, &until) != 0) {
      if (errno == EINTR) continue;
      break;
    }
    uint8_t byte;
    while (jack_ringbuffer_read(f.fromJack, reinterpret_cast<char*>(&byte), 1) == 1) {
      if (byte == 0xF0) reply.clear();
      reply.push_back(byte);
      // An identity reply: F0 7E <device> 06 02 ... F7.
      if (byte == 0xF7 && reply.size() > 5 && reply[1] == 0x7E && reply[3] == 0x06 && reply[4] == 0x02) done = true;
    }
  }
  jack_client_close(f.client);
  jack_ringbuffer_free(f.toJack);
  jack_ringbuffer_free(f.fromJack);
  if (!done) {
    std::fprintf(stderr, "vlx_bench_jack_info_floor: no identity reply\n");
    return 1;
  }
  for (uint8_t b : reply) std::printf("%02X ", b);
  std::printf("\n");
  return 0;
}
