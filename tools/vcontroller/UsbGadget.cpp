/*
 * Builds a USB MIDI gadget through configfs, binds it, unbinds it and tears it down, and finds the
 * sound cards it produces. The constructor first removes leftover gadget folders whose process no
 * longer exists. It then makes the gadget's folders and attributes, links the MIDI function into
 * its configuration and writes a dummy_udc name into UDC. On any failure, RemoveGadget clears what
 * was made and the exception is rethrown. Unplug and Plug rewrite UDC and track the result in
 * bound_, while RawMidiDevice and HostCard poll /proc/asound until the kernel's cards appear or
 * the wait runs out.
 */
#include "UsbGadget.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vlx {

namespace fs = std::filesystem;

namespace {

// Produces "0x" plus four lowercase hex digits; for example, 0x0A07 gives "0x0a07". That is six
// characters plus the NUL, which fits in 8 bytes.
std::string Hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", v);
  return text;
}

// Writes text to a configfs or sysfs attribute; throws with the kernel's
// reason.
void WriteAttribute(const std::string& path, const std::string& text) {
  // A single write must take all of text. A short count carries no errno reason, so it is reported
  // as EIO. errno is saved before close can change it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int error = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write \"" + text.substr(0, text.find('\n')) + "\" to " + path + ": " +
                             std::strerror(n < 0 ? error : EIO));
}

// Gives an empty string when the file is missing or empty, which HostCard then treats as no match.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A directory error ends the listing quietly, leaving an empty or partial list. Sorting makes
// binding try dummy_udc.0 before dummy_udc.1.
std::vector<std::string> DummyUdcs(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.rfind("dummy_udc", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Calls find at least once, then every 20 ms until it returns a non-default value (a non-empty
// string or a non-zero int) or the deadline passes. On timeout the default value is returned.
template <class F>
auto WaitFor(std::chrono::milliseconds wait, F&& find) -> decltype(find()) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto found = find();
    if (found != decltype(found){} || std::chrono::steady_clock::now() >= deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Unplugs the gadget and removes it: the link, then the folders, in the
// reverse order of their making. What is not there is passed over.
void RemoveGadget(const std::string& folder) {
  try {
    // Writing just a newline empties UDC, which unbinds the gadget.
    WriteAttribute(folder + "/UDC", "\n");
  } catch (const std::exception&) {
    // Not bound: the folders go all the same.
  }
  ::unlink((folder + "/configs/c.1/midi.usb0").c_str());
  // Children are removed before parents, ending with the gadget folder itself (the "" suffix).
  // rmdir results are ignored, so a partly made gadget loses whatever exists.
  for (const char* p : {"/configs/c.1/strings/0x409", "/configs/c.1", "/functions/midi.usb0", "/strings/0x409", ""})
    ::rmdir((folder + p).c_str());
}

}  // namespace

std::vector<std::string> UsbGadget::Missing(const Options& o) {
  std::vector<std::string> missing;
  // Each check adds one sentence naming the fix. usb_f_midi is not checked here; its absence
  // surfaces when the constructor's mkdir under functions fails.
  if (::geteuid() != 0) missing.push_back("root: USB gadgets are made as root (run it with sudo)");
  if (!fs::is_directory(o.ConfigFs + "/usb_gadget"))
    missing.push_back("the USB gadget folder " + o.ConfigFs +
                      "/usb_gadget: load libcomposite (modprobe libcomposite) and mount configfs there "
                      "where it is not (mount -t configfs none " + o.ConfigFs + ")");
  if (DummyUdcs(o.UdcFolder).empty())
    missing.push_back("a software USB device controller in " + o.UdcFolder + ": load dummy_hcd (modprobe dummy_hcd)");
  if (!fs::exists("/sys/module/snd_usb_audio"))
    missing.push_back("the USB MIDI driver that makes the device's sound card: load snd-usb-audio "
                      "(modprobe snd-usb-audio)");
  return missing;
}

UsbGadget::UsbGadget(Options options) : options_(std::move(options)) {
  const std::string gadgets = options_.ConfigFs + "/usb_gadget";
  // Putting the pid in the folder name lets a later run tell whether the gadget's owner is still
  // alive.
  folder_ = gadgets + "/vellox-sim." + std::to_string(::getpid());
  // A gadget left by a vellox-sim that was killed holds its device
  // controller: it is removed first.
  std::error_code ec;
  for (fs::directory_iterator it(gadgets, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.rfind("vellox-sim.", 0) != 0) continue;
    // Skips the 11-character prefix matched above to read the pid.
    const long pid = std::strtol(name.c_str() + 11, nullptr, 10);
    // Signal 0 only tests whether the process exists. Only ESRCH (no such process) removes the
    // gadget, so live owners, including this process, and EPERM cases are left alone.
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      RemoveGadget(it->path());
    }
  }

  // A failed mkdir below functions gets a hint to load usb_f_midi. Any other folder gets just the
  // kernel's reason.
  const auto makeFolder = [&](const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) {
      const int error = errno;
      if (path.find("/functions/") != std::string::npos)
        throw std::runtime_error("cannot make the USB MIDI function (" + path + ": " + std::strerror(error) +
                                 "): load usb_f_midi (modprobe usb_f_midi)");
      throw std::runtime_error("cannot make " + path + ": " + std::strerror(error));
    }
  };
  // Everything made from here on is undone by the catch below.
  try {
    makeFolder(folder_);
    WriteAttribute(folder_ + "/idVendor", Hex4(options_.VendorId));
    WriteAttribute(folder_ + "/idProduct", Hex4(options_.ProductId));
    WriteAttribute(folder_ + "/bcdUSB", "0x0200");
    makeFolder(folder_ + "/strings/0x409");
    WriteAttribute(folder_ + "/strings/0x409/product", options_.Product);
    WriteAttribute(folder_ + "/strings/0x409/manufacturer", "vellox-sim");
    const std::string function = folder_ + "/functions/midi.usb0";
    makeFolder(function);
    // One MIDI port in each direction.
    WriteAttribute(function + "/in_ports", "1");
    WriteAttribute(function + "/out_ports", "1");
    // This id names the gadget-side card that RawMidiDevice later looks up under /proc/asound.
    WriteAttribute(function + "/id", options_.CardId);
    const std::string config = folder_ + "/configs/c.1";
    makeFolder(config);
    makeFolder(config + "/strings/0x409");
    WriteAttribute(config + "/strings/0x409/configuration", "MIDI");
    const std::string link = config + "/midi.usb0";
    // The link puts the function into configuration c.1. RemoveGadget unlinks it before removing
    // any folder.
    if (::symlink(function.c_str(), link.c_str()) != 0)
      throw std::runtime_error("cannot link the MIDI function into " + config + ": " + std::strerror(errno));
    // The first dummy device controller that takes it.
    std::string refused;
    // Each controller is tried in sorted order, and the last refusal's text is kept for the error.
    // An empty list leaves refused empty, which selects the dummy_hcd hint.
    for (const std::string& udc : DummyUdcs(options_.UdcFolder)) {
      try {
        WriteAttribute(folder_ + "/UDC", udc + "\n");
        udc_ = udc;
        bound_ = true;
        break;
      } catch (const std::exception& e) {
        refused = e.what();
      }
    }
    if (!bound_)
      throw std::runtime_error(refused.empty() ? "no dummy USB device controller in " + options_.UdcFolder +
                                                     ": load dummy_hcd (modprobe dummy_hcd)"
                                               : refused + " (another gadget holds the device controller?)");
  } catch (...) {
    // RemoveGadget passes over whatever was never made, and the rethrow keeps the original
    // exception.
    RemoveGadget(folder_);
    throw;
  }
}

UsbGadget::~UsbGadget() { RemoveGadget(folder_); }

// A failed unbind is ignored and bound_ is cleared anyway, so a later Plug writes UDC again.
void UsbGadget::Unplug() {
  if (!bound_) return;
  try {
    WriteAttribute(folder_ + "/UDC", "\n");
  } catch (const std::exception&) {
  }
  bound_ = false;
}

// Rebinds to the same controller chosen by the constructor.
bool UsbGadget::Plug() {
  if (bound_) return true;
  try {
    WriteAttribute(folder_ + "/UDC", udc_ + "\n");
  } catch (const std::exception&) {
    return false;
  }
  bound_ = true;
  return true;
}

// For example, /proc/asound/ID pointing at card2 gives /dev/snd/midiC2D0. The path is returned
// only once this process can read and write the node; otherwise the empty string makes WaitFor
// keep trying.
std::string UsbGadget::RawMidiDevice(std::chrono::milliseconds wait) const {
  return WaitFor(wait, [&]() -> std::string {
    // /proc/asound/ID links to the card's folder, "cardN".
    std::error_code ec;
    const fs::path card = fs::read_symlink("/proc/asound/" + options_.CardId, ec);
    if (ec || card.filename().string().rfind("card", 0) != 0) return {};
    // substr(4) drops "card", leaving the card number.
    const std::string device = "/dev/snd/midiC" + card.filename().string().substr(4) + "D0";
    return ::access(device.c_str(), R_OK | W_OK) == 0 ? device : std::string();
  });
}

int UsbGadget::HostCard(std::chrono::milliseconds wait) const {
  char id[16];
  // Matches the usbid file's format, for example "2f1b:0a07" with lowercase hex.
  std::snprintf(id, sizeof id, "%04x:%04x", options_.VendorId, options_.ProductId);
  return WaitFor(wait, [&]() -> int {
    std::error_code ec;
    for (fs::directory_iterator it("/proc/asound", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename();
      // Card id entries are symlinks to cardN folders, so only the real folders are read.
      if (name.rfind("card", 0) != 0 || it->is_symlink()) continue;
      // Adding 1 makes card 0 non-zero so that it ends the wait, leaving 0 for no match. The final
      // -1 turns card0's 1 back into 0 and a timeout's 0 into -1.
      if (FirstLine(it->path() / "usbid") == id) return std::atoi(name.c_str() + 4) + 1;
    }
    return 0;
  }) - 1;
}

}  // namespace vlx
