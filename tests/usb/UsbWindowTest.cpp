// The editor's window on the real MIDI service with the controller as a USB
// MIDI device (run inside the test VM, under Xvfb): the window's own USB
// check reads the real /sys/bus/usb/devices; Connect with the firmware
// version, SYNC TO PC and SYNC TO FW through the kernel's USB MIDI driver,
// Disconnect when the device is pulled out and Connect when it is back, and
// a window started before the device is plugged in.
#include <gtest/gtest.h>

#include <QLocale>
#include <QPixmap>
#include <cstdlib>

#include "UsbSim.h"
#include "VirtualController.h"
#include "midi/SystemMidiService.h"
#include "platform/UsbCheck.h"
#include "support/FormFixture.h"

using namespace vlx;

namespace {

using Bytes = std::vector<uint8_t>;

const QString SyncPcDone = "      Device data successfully synchronized to the Editor software.     ";
const QString SyncFwDone = "      Editor data successfully synchronized to the device.     ";

struct WindowOverUsb : ::testing::Test {
  FormFixture f;
  TForm1* w = nullptr;
  std::string record = f.Dir.File("received.bin");

  void SetUp() override {
    QLocale::setDefault(QLocale::c());
    f.UsbCheck = [] { return UsbDevicePresent(); };  // the program's own check, on the real USB bus
  }
  void Start() { w = &f.Make(CreateSystemMidiService(MidiApiChoice::Alsa)); }
  void TearDown() override { f.Form.reset(); }

  bool Connected() const { return w->LbConnect->text() == "Connect" && w->DeviceOffline == 0; }
  void ExpectFound(const QString& version) {
    ASSERT_TRUE(PumpUntil([&] { return Connected(); }, 30000)) << "the window never connected";
    EXPECT_EQ(w->LbVersions->text(), version);
    EXPECT_EQ(w->lbxOutputDevices->ItemText(w->DevicePort), "vellox");
  }
  void ExpectLost() {
    ASSERT_TRUE(PumpUntil([&] { return w->DeviceOffline == 1; }, 20000)) << "the window never noticed";
    EXPECT_EQ(w->LbConnect->text(), "Disconnect");
    EXPECT_TRUE(w->LbVersions->text().isEmpty());
  }
  bool Sync(QWidget* button, const QString& done) {
    f.Dialogs->Notices.clear();
    f.Dialogs->Answers = {true};
    Click(button);
    return PumpUntil([&] { return !f.Dialogs->Notices.empty(); }, 10000) &&
           f.Dialogs->Notices == std::vector<QString>{done};
  }
};

TEST_F(WindowOverUsb, ConnectsSyncsBothWaysAndFollowsTheDeviceOutAndIn) {
  UsbSim sim(record, {"--fw", "2.10"});
  ASSERT_TRUE(sim.Ready()) << sim.Err();
  Start();
  ExpectFound("FW: V2.10");
  EXPECT_GT(f.UsbChecks, 0);
  if (const char* shot = std::getenv("VLX_USB_SCREENSHOT")) {
    w->show();
    Pump(500);
    w->grab().save(QString::fromLocal8Bit(shot));
  }

  // SYNC TO FW: the dump reaches the device whole and ends at its F7.
  w->EdtValue->setText("42");
  ASSERT_TRUE(Sync(w->BtnSyncFw, SyncFwDone)) << "no acknowledgement seen";
  const Bytes received = sim.Recorded();
  const Bytes start = {0xF0, 0x34, 0x00, 0x27};
  const auto at = std::search(received.begin(), received.end(), start.begin(), start.end());
  ASSERT_NE(at, received.end()) << HexBytes(received);
  ASSERT_GE(received.end() - at, 44);
  EXPECT_EQ(at[4 + 16], 42);  // the slider's value
  EXPECT_EQ(at[43], 0xF7);
  EXPECT_TRUE(at + 44 == received.end() || at[44] == 0xF0) << HexBytes(received);

  // SYNC TO PC: the device's profile, the slider's value as sent.
  w->EdtValue->setText("7");
  ASSERT_TRUE(Sync(w->BtnSyncPc, SyncPcDone)) << "no dump seen";
  EXPECT_EQ(w->EdtValue->text(), "42");

  // Pulled out: its card, client and USB device go.
  ASSERT_TRUE(sim.Unplug());
  ExpectLost();
  // The USB entry goes a moment after the driver's card and client.
  EXPECT_TRUE(UsbSim::Until([] { return !UsbDevicePresent(); }, std::chrono::seconds(10)));
  // Plugged in again.
  ASSERT_TRUE(sim.Plug());
  ExpectFound("FW: V2.10");
  EXPECT_TRUE(Sync(w->BtnSyncPc, SyncPcDone));
}

TEST_F(WindowOverUsb, StartedBeforeTheDeviceIsPluggedInItConnectsWhenItIs) {
  UsbSim sim(record, {"--fw", "1.05"});
  ASSERT_TRUE(sim.Ready()) << sim.Err();
  ASSERT_TRUE(sim.Unplug());
  ASSERT_TRUE(UsbSim::Until([] { return !UsbDevicePresent(); }));
  Start();
  ASSERT_TRUE(PumpUntil([&] { return w->DeviceOffline == 1; }, 10000));
  EXPECT_EQ(w->LbConnect->text(), "Disconnect");
  Pump(1500);  // the watcher looks, and finds nothing
  EXPECT_EQ(w->LbConnect->text(), "Disconnect");
  ASSERT_TRUE(sim.Plug());
  ExpectFound("FW: V1.05");
  EXPECT_TRUE(Sync(w->BtnSyncPc, SyncPcDone));
}

}  // namespace
