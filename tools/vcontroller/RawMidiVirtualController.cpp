/*
 * Connects a VirtualController to a raw MIDI character device. A thread started at the end of the
 * constructor polls the device, copies each chunk it reads to the optional record file, passes the
 * chunk to the controller's Receive and writes each reply back. Callers of Open, Close, IsOpen and
 * Play share fd_ with that thread through mutex_. The thread keeps turning while the device is
 * closed and resumes reading once Open succeeds again.
 */
#include "RawMidiVirtualController.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vlx {

// A null controller is replaced by a default-constructed VirtualController.
RawMidiVirtualController::RawMidiVirtualController(std::shared_ptr<VirtualController> controller,
                                                   const std::string& path, const std::string& record)
    : controller_(controller ? std::move(controller) : std::make_shared<VirtualController>()) {
  if (!record.empty()) {
    // O_TRUNC empties an old record, and O_APPEND makes each later write land at its end.
    record_ = ::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (record_ < 0) throw std::runtime_error("cannot write " + record + ": " + std::strerror(errno));
  }
  // A throwing constructor runs no destructor, so the record descriptor is closed here by hand.
  // errno is saved first because close may change it.
  if (!Open(path)) {
    const int error = errno;
    if (record_ >= 0) ::close(record_);
    throw std::runtime_error("cannot open " + path + ": " + std::strerror(error));
  }
  // The thread is started only after every member and descriptor exists, and only if nothing above
  // threw, so the destructor always has a thread to join.
  thread_ = std::thread([this] { Run(); });
}

RawMidiVirtualController::~RawMidiVirtualController() {
  // Run checks stop_ once per turn, and each turn waits at most about 20 ms plus any reply write
  // in progress. The device is closed only after join, so the thread never sees it vanish here.
  stop_ = true;
  thread_.join();
  Close();
  if (record_ >= 0) ::close(record_);
}

bool RawMidiVirtualController::Open(const std::string& path) {
  std::lock_guard lock(mutex_);
  // An already open device is kept, and path is then ignored.
  if (fd_ >= 0) return true;
  fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  return fd_ >= 0;
}

void RawMidiVirtualController::Close() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawMidiVirtualController::IsOpen() {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

bool RawMidiVirtualController::Play(const MidiMessage& bytes) {
  std::lock_guard lock(mutex_);
  return WriteLocked(bytes.data(), bytes.size());
}

bool RawMidiVirtualController::WriteLocked(const uint8_t* data, std::size_t size) {
  if (fd_ < 0 || size == 0) return false;
  // A full output buffer is waited for (bounded), never dropped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Partial writes advance data. For example, if a 10-byte reply takes 4 bytes, the next write
  // gets the remaining 6. EAGAIN, EINTR or a zero count waits up to 10 ms for POLLOUT, and the 5 s
  // deadline ends the loop. mutex_ stays held throughout.
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, 10);
  }
  return true;
}

void RawMidiVirtualController::Run() {
  using namespace std::chrono_literals;
  std::vector<uint8_t> buffer(4096);
  while (!stop_) {
    int fd;
    {
      std::lock_guard lock(mutex_);
      fd = fd_;
    }
    if (fd < 0) {
      std::this_thread::sleep_for(20ms);  // unplugged
      continue;
    }
    // The device is only closed under the lock; poll may see it closed and
    // return at once, which the next turn notices.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 20);
    ssize_t n;
    {
      std::lock_guard lock(mutex_);
      // fd_ is checked again because Close or Open may have run while poll waited. The read uses
      // fd_, not the copy.
      if (fd_ < 0) continue;
      n = ::read(fd_, buffer.data(), buffer.size());
      // Closing here sends the loop into the 20 ms sleep until Open succeeds.
      if (n < 0 && errno == ENODEV) {  // the gadget was unbound under it
        ::close(fd_);
        fd_ = -1;
      }
    }
    if (n <= 0) {
      // Other errors sleep to avoid spinning. EAGAIN after a poll timeout goes straight back to
      // poll.
      if (n < 0 && errno != EAGAIN && errno != EINTR) std::this_thread::sleep_for(20ms);
      continue;
    }
    if (record_ >= 0) {
      // A full disk loses the record, never the answer.
      [[maybe_unused]] const ssize_t written = ::write(record_, buffer.data(), static_cast<std::size_t>(n));
    }
    // Receive runs without mutex_ held, and the lock is taken per reply, so a Play call can fall
    // between two replies.
    for (const MidiMessage& reply : controller_->Receive(buffer.data(), static_cast<std::size_t>(n))) {
      std::lock_guard lock(mutex_);
      if (!WriteLocked(reply.data(), reply.size())) ++lostReplies_;
    }
  }
}

}  // namespace vlx
