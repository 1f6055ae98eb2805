// A USB MIDI device that is real to the kernel, made with the USB gadget
// framework over configfs: the dummy_hcd module's software device controller
// is wired to its software host controller, so the device enumerates on this
// machine's own USB bus, the USB MIDI driver (snd-usb-audio) binds it and the
// sequencer shows its client as the controller's. The gadget's own side is a
// second sound card whose raw MIDI device carries the bytes the host sends
// and takes the bytes the device sends back.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vlx {

struct UsbGadgetOptions {
  uint16_t VendorId = 0x2F1B;
  uint16_t ProductId = 0x0A07;
  std::string Product = "vellox";  // the USB product string: the sequencer client's name
  std::string CardId = "vlxsim";   // the gadget side's sound card (letters and digits)
  std::string ConfigFs = "/sys/kernel/config";
  std::string UdcFolder = "/sys/class/udc";
};

class UsbGadget {
 public:
  using Options = UsbGadgetOptions;

  // What this machine lacks for a gadget (root, configfs, the modules), one
  // sentence each; empty when nothing is known to be missing.
  static std::vector<std::string> Missing(const Options& options = {});

  // Makes the gadget and plugs it in (binds it to a free dummy device
  // controller). Throws std::runtime_error saying what failed; whatever was
  // made is removed again.
  explicit UsbGadget(Options options = {});
  ~UsbGadget();  // unplugs and removes the gadget, in the reverse order
  UsbGadget(const UsbGadget&) = delete;
  UsbGadget& operator=(const UsbGadget&) = delete;

  const std::string& Udc() const { return udc_; }
  const std::string& Folder() const { return folder_; }

  // Unbinds the gadget: the device leaves the USB bus.
  void Unplug();
  // Binds it again. False when the device controller refused.
  bool Plug();

  // The gadget side's raw MIDI device (/dev/snd/midiCnD0), once its card
  // and device node are there; empty after the wait.
  std::string RawMidiDevice(std::chrono::milliseconds wait) const;
  // The number of the sound card the host side made for the device (by its
  // USB id in /proc/asound/cardN/usbid), once there; -1 after the wait.
  int HostCard(std::chrono::milliseconds wait) const;

 private:
  Options options_;
  std::string folder_;           // /sys/kernel/config/usb_gadget/vellox-sim.PID
  std::string udc_;              // the device controller it is bound to
  bool bound_ = false;
};

}  // namespace vlx
