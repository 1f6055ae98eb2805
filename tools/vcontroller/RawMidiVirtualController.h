// The virtual controller on a raw MIDI device (a character device such as
// /dev/snd/midiC1D0): the bytes read from it go into the VirtualController,
// its replies are written back. With the USB MIDI gadget (UsbGadget.h) this
// device is the controller's own side of a USB MIDI device that the kernel's
// USB MIDI driver sees plugged in.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "VirtualController.h"

namespace vlx {

class RawMidiVirtualController {
 public:
  // Starts answering on the device at path; record, when not empty, is a
  // file that gets every byte read from the device, as it came. Throws
  // std::runtime_error when either cannot be opened.
  RawMidiVirtualController(std::shared_ptr<VirtualController> controller, const std::string& path,
                           const std::string& record = {});
  ~RawMidiVirtualController();  // stops answering, closes the device
  RawMidiVirtualController(const RawMidiVirtualController&) = delete;
  RawMidiVirtualController& operator=(const RawMidiVirtualController&) = delete;

  VirtualController& Controller() { return *controller_; }

  // Writes bytes as they are. False while closed or when the device takes
  // them too slowly (5 s).
  bool Play(const MidiMessage& bytes);

  // Closes the device (before it goes away with an unplugged gadget).
  void Close();
  // Opens the device at path (the gadget's card may have a new number).
  // False when it cannot be opened.
  bool Open(const std::string& path);
  bool IsOpen();

  // Replies that could not be written.
  std::size_t LostReplies() const { return lostReplies_; }

 private:
  bool WriteLocked(const uint8_t* data, std::size_t size);
  void Run();

  std::shared_ptr<VirtualController> controller_;
  std::mutex mutex_;  // guards fd_
  int fd_ = -1;
  int record_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> lostReplies_{0};
  std::thread thread_;  // last: it starts once everything else exists
};

}  // namespace vlx
