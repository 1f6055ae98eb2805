// The window with the keyboard alone, and what it tells assistive technology.
// Keys go in as the window system hands them over (QTest on the window, not
// on a widget): the focus and the shortcuts route them as they route a key
// from the X server.
#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "VirtualControllerService.h"
#include "app/Unit1.h"
#include "profile/ProfileFile.h"
#include "support/FormFixture.h"

namespace {

struct Keyboard : ::testing::Test {
  FormFixture f;
  std::shared_ptr<vlx::VirtualControllerService> device = std::make_shared<vlx::VirtualControllerService>();
  TForm1* w = nullptr;

  void SetUp() override {
    w = &f.Make(device);
    ASSERT_TRUE(PumpUntil([&] { return w->LbConnect->text() == "Connect"; })) << "no controller found";
    device->WaitIdle();
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  }
  void Key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier, int times = 1) {
    for (int i = 0; i < times; ++i) QTest::keyClick(w->windowHandle(), k, m);
  }
  void Type(const char* digits) {
    for (const char* c = digits; *c; ++c) Key(Qt::Key(Qt::Key_0 + (*c - '0')));
  }
  QWidget* Focus() const { return QApplication::focusWidget(); }
};

TEST_F(Keyboard, FromTheFirstFocusToPad5OfBankBAndSaveOpenAndSyncToFirmware) {
  EXPECT_EQ(Focus(), w->BtnNEW) << "the window's first focus";
  Key(Qt::Key_Tab, Qt::NoModifier, 15);  // the seven commands, the eight GLOBAL lists
  ASSERT_EQ(Focus(), w->ControlPicture);
  EXPECT_EQ(w->ControlPicture->Focused(), 17) << "the keyboard starts at the selected control";
  Key(Qt::Key_Down, Qt::NoModifier, 2);
  Key(Qt::Key_Right, Qt::NoModifier, 3);
  ASSERT_EQ(w->ControlPicture->Focused(), 13);
  EXPECT_EQ(w->CurrentControl, 17) << "moving selects nothing";
  Key(Qt::Key_Space);
  EXPECT_EQ(w->CurrentControl, 13);
  EXPECT_TRUE(w->ImgData[13]->isVisibleTo(w));
  EXPECT_FALSE(w->ImgData[17]->isVisibleTo(w));
  EXPECT_FALSE(w->CmbChannel->isVisibleTo(w)) << "a pad hides type and channel, as its click does";

  Key(Qt::Key_Tab, Qt::NoModifier, 2);  // the name box, the value box
  ASSERT_EQ(Focus(), w->EdtValue);
  Key(Qt::Key_A, Qt::ControlModifier);
  Type("60");
  EXPECT_EQ(w->EdtValue->text(), "60");
  Key(Qt::Key_S, Qt::ControlModifier);
  vlx::TParaTable file;
  vlx::LoadProfileFile(f.ProfileFile(), file);
  EXPECT_EQ(file[13].Value, 60);
  EXPECT_EQ(f.Dialogs->Notices.size(), 1u) << "SAVE's notice";

  // OPEN by Ctrl+O: another profile with 99 for the pad.
  vlx::TParaTable other = file;
  other[13].Value = 99;
  const std::string otherPath = f.Dir.File("other.cus");
  vlx::WriteProfileFile(otherPath, other);
  f.Dialogs->OpenChoice = QString::fromStdString(otherPath);
  Key(Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(f.Dialogs->OpenRequests.size(), 1u);
  EXPECT_EQ(w->ParaTable[13].Value, 99);
  EXPECT_EQ(w->EdtValue->text(), "99");
  EXPECT_EQ(w->LbProFile->text(), "other");

  // SYNC TO FW by Shift+Tab back to it and Space, after its question.
  ASSERT_EQ(Focus(), w->EdtValue);
  Key(Qt::Key_A, Qt::ControlModifier);
  Type("61");
  Key(Qt::Key_Backtab, Qt::ShiftModifier, 11);
  ASSERT_EQ(Focus(), w->BtnSyncFw);
  f.Dialogs->Answers = {true};
  Key(Qt::Key_Space);
  EXPECT_EQ(f.Dialogs->Questions.back(), "   Do you want to synchronize data to the device firmware?   ");
  ASSERT_TRUE(PumpUntil([&] { return !w->TimerSyncFW->isActive(); }, 5000));
  device->WaitIdle();
  EXPECT_EQ(device->Controller().Profile()[12], 61) << "pad 5 of bank B reached the controller";
  vlx::LoadProfileFile(otherPath, file);
  EXPECT_EQ(file[13].Value, 61);
}

TEST_F(Keyboard, ReturnPressesACommandAndShortcutsKeepTheirQuestions) {
  Key(Qt::Key_Return);  // NEW, the first focus
  ASSERT_EQ(f.Dialogs->Questions.size(), 1u);
  EXPECT_EQ(f.Dialogs->Questions[0], "     Do you want to reset Editor software data?    ");
  Key(Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(f.Dialogs->Questions.size(), 2u) << "Ctrl+N asks as NEW does";
  Key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(f.Dialogs->SaveRequests.size(), 1u) << "Ctrl+Shift+S is EXPORT";
  EXPECT_EQ(f.Dialogs->OpenRequests.size(), 0u);
}

TEST(ControlPicture, ArrowsFollowThePictureLayout) {
  struct Case {
    int from;
    Qt::Key key;
    bool ctrl;
    int to;
  };
  // 17 slider, 18-21 knobs above; 1-8 bank A; 9-16 bank B.
  const Case cases[] = {
      {17, Qt::Key_Left, false, 17},  {17, Qt::Key_Right, false, 18}, {21, Qt::Key_Right, false, 1},
      {1, Qt::Key_Left, false, 21},   {16, Qt::Key_Right, false, 16}, {17, Qt::Key_Up, false, 17},
      {17, Qt::Key_Down, false, 2},   {18, Qt::Key_Down, false, 3},   {21, Qt::Key_Down, false, 8},
      {1, Qt::Key_Up, false, 17},     {8, Qt::Key_Up, false, 21},     {5, Qt::Key_Down, false, 13},
      {13, Qt::Key_Up, false, 5},     {13, Qt::Key_Down, false, 13},  {13, Qt::Key_Home, false, 9},
      {13, Qt::Key_End, false, 16},   {19, Qt::Key_End, false, 21},   {4, Qt::Key_Home, true, 17},
      {4, Qt::Key_End, true, 16},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TControlPicture::Neighbour(c.from, c.key, c.ctrl), c.to) << c.from << " key " << c.key;
}

TEST(ValueBox, EditingKeysWorkAndANumberAbove127IsRefused) {
  FormFixture f;
  TForm1& w = f.Make();
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.EdtValue->setFocus();
  w.EdtValue->setText("30");
  const auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(w.windowHandle(), k, m);
  };
  key(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(w.EdtValue->selectedText(), "30") << "Ctrl+A selects the value";
  key(Qt::Key_6);
  key(Qt::Key_0);
  EXPECT_EQ(w.EdtValue->text(), "60");
  key(Qt::Key_0);  // 600
  EXPECT_EQ(w.EdtValue->text(), "60") << "a digit that makes more than 127 is refused";
  key(Qt::Key_Home);
  key(Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(w.EdtValue->selectedText(), "60");
  key(Qt::Key_1);
  key(Qt::Key_2);
  key(Qt::Key_7);
  EXPECT_EQ(w.EdtValue->text(), "127");
  key(Qt::Key_Left, Qt::ShiftModifier);
  key(Qt::Key_9);  // 129
  EXPECT_EQ(w.EdtValue->text(), "127");
  QGuiApplication::clipboard()->setText("999");
  key(Qt::Key_A, Qt::ControlModifier);
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(w.EdtValue->text(), "127") << "a pasted 999 is refused";
  QGuiApplication::clipboard()->setText("45");
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(w.EdtValue->text(), "45");
  key(Qt::Key_X);
  EXPECT_EQ(w.EdtValue->text(), "45") << "letters stay out";
}

// What assistive technology reads of the window, in-process.
TEST(Accessibility, TheTreeHoldsWhatCanBeSeenNamed) {
  FormFixture f;
  TForm1& w = f.Make();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QAccessibleInterface* win = QAccessible::queryAccessibleInterface(&w);
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(win->role(), QAccessible::Window);
  EXPECT_EQ(win->text(QAccessible::Name), "vellox MIDI Editor V0.3");
  std::vector<QString> buttons;
  int groups = 0;
  for (int i = 0; i < win->childCount(); ++i) {
    QAccessibleInterface* c = win->child(i);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(win->indexOfChild(c), i);
    auto* widget = qobject_cast<QWidget*>(c->object());
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    EXPECT_TRUE(w.rect().intersects(widget->geometry())) << widget->objectName().toStdString();
    if (c->role() == QAccessible::Button) {
      buttons.push_back(c->text(QAccessible::Name));
      EXPECT_TRUE(c->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }
    if (c->role() == QAccessible::Grouping) {
      ++groups;
      EXPECT_EQ(c->childCount(), 21);
      for (int k = 0; k < c->childCount(); ++k) {
        EXPECT_EQ(c->child(k)->role(), QAccessible::RadioButton);
        EXPECT_EQ(c->child(k)->parent(), c);
        EXPECT_EQ(c->indexOfChild(c->child(k)), k);
        EXPECT_EQ(c->child(k)->state().checked, c->child(k)->text(QAccessible::Name) == "Slider");
      }
    }
    if (c->state().focusable) {
      EXPECT_FALSE(c->text(QAccessible::Name).isEmpty()) << widget->objectName().toStdString();
    }
  }
  EXPECT_EQ(groups, 1);
  std::sort(buttons.begin(), buttons.end());
  EXPECT_EQ(buttons, (std::vector<QString>{"EXPORT", "NEW", "OPEN", "RESET", "SAVE", "SYNC TO FW", "SYNC TO PC"}));
  for (QWidget* hidden : {static_cast<QWidget*>(w.BtselfSave), static_cast<QWidget*>(w.lbxInputDevices),
                          static_cast<QWidget*>(w.mCode[1])})
    EXPECT_EQ(win->indexOfChild(QAccessible::queryAccessibleInterface(hidden)), -1)
        << hidden->objectName().toStdString();

  // The press action is a click, after the call returns.
  QAccessibleInterface* save = QAccessible::queryAccessibleInterface(w.BtnSave);
  save->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(f.Dialogs->Notices.empty());
  ASSERT_TRUE(PumpUntil([&] { return !f.Dialogs->Notices.empty(); }));
  // A control pressed is selected as by its click.
  QAccessibleInterface* group = QAccessible::queryAccessibleInterface(w.ControlPicture);
  QAccessibleInterface* pad = nullptr;
  for (int k = 0; k < group->childCount(); ++k)
    if (group->child(k)->text(QAccessible::Name) == "Pad 5, bank B") pad = group->child(k);
  ASSERT_NE(pad, nullptr);
  pad->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(PumpUntil([&] { return w.CurrentControl == 13; }));
  EXPECT_TRUE(pad->state().checked);
  // Labels that show a state say what they are; the connection state's tool
  // tip is its description.
  QAccessibleInterface* connect = QAccessible::queryAccessibleInterface(w.LbConnect);
  EXPECT_EQ(connect->text(QAccessible::Name), "Connection state: Disconnect");
  w.LbConnect->setToolTip("no MIDI service");
  EXPECT_EQ(connect->text(QAccessible::Description), "no MIDI service");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(w.LbVersions)->text(QAccessible::Name), "Firmware version: none");
}

// The focus mark: shown where the keyboard is while the keyboard is used, in
// the colours of what it marks, and gone with the next mouse press, so the
// window looks to a mouse user as it always did. VLX_SHOTS_DIR, if set, is
// where the pictures are saved.
TEST_F(Keyboard, TheFocusMarkShowsOnlyWhileTheKeyboardIsUsed) {
  const QString shots = qEnvironmentVariable("VLX_SHOTS_DIR");
  const auto grab = [&](const char* name) {
    const QImage shot = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (!shots.isEmpty()) shot.save(QDir(shots).filePath(QString::fromLatin1(name) + ".png"));
    return shot;
  };
  // Where two pictures differ.
  const auto changed = [](const QImage& a, const QImage& b) {
    QRect box;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (a.pixel(x, y) != b.pixel(x, y)) box |= QRect(x, y, 1, 1);
    return box;
  };
  const QColor Ink(0x21, 0x27, 0x21), Silver(0xC0, 0xC0, 0xC0);
  ASSERT_EQ(Focus(), w->BtnNEW);
  // The mouse user's window (keys of an earlier test may have shown the mark).
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(5, 75));
  const QImage plain = grab("window-without-keyboard-focus");

  Key(Qt::Key_Tab);  // OPEN
  QImage shot = grab("focus-on-command-OPEN");
  EXPECT_TRUE(w->BtnOpen->geometry().contains(changed(plain, shot))) << "only OPEN changes";
  EXPECT_EQ(shot.pixelColor(w->BtnOpen->geometry().left() + 1, w->BtnOpen->geometry().center().y()), Silver);

  Key(Qt::Key_Tab, Qt::NoModifier, 6);  // ARP MODE
  ASSERT_EQ(Focus(), w->CmbARPMode);
  shot = grab("focus-on-list-ARP-MODE");
  EXPECT_TRUE(w->CmbARPMode->geometry().contains(changed(plain, shot)));
  EXPECT_EQ(shot.pixelColor(w->CmbARPMode->geometry().left(), w->CmbARPMode->geometry().center().y()), Ink);

  // A mouse press hides the mark: the window is as it was.
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(5, 75));
  ASSERT_EQ(Focus(), w->CmbARPMode);
  EXPECT_TRUE(changed(plain, grab("focus-on-list-after-a-mouse-press")).isEmpty());

  Key(Qt::Key_Tab, Qt::NoModifier, 8);  // the controls
  ASSERT_EQ(Focus(), w->ControlPicture);
  Key(Qt::Key_Down);
  shot = grab("focus-on-control-pad-2-bank-A");
  EXPECT_TRUE(w->ImgbData[2]->geometry().contains(changed(plain, shot))) << "pad 2 of bank A is marked";

  Key(Qt::Key_Tab, Qt::NoModifier, 2);  // VALUE
  ASSERT_EQ(Focus(), w->EdtValue);
  shot = grab("focus-on-box-VALUE");
  EXPECT_TRUE(w->EdtValue->geometry().contains(changed(plain, shot)));
  EXPECT_EQ(shot.pixelColor(w->EdtValue->geometry().left(), w->EdtValue->geometry().center().y()), Ink);
}

// A MIDI flood reaches assistive technology as a few updates, the last one
// the latest message. (Offscreen, Qt sends no accessibility events; the names
// the boxes carry show how often they changed.)
TEST(Accessibility, TheMonitorDoesNotFloodAssistiveTechnology) {
  FormFixture f;
  TForm1& w = f.Make();
  for (int i = 0; i < 2000; ++i) w.MidiDataReceived(0, 0x90, uint8_t(i % 128), 100);
  Pump();
  EXPECT_EQ(w.LbData1->text(), "79");
  EXPECT_EQ(w.LbData1->accessibleName(), "DATA1: 79") << "a flood is one refresh and one update";
  std::vector<QString> names{w.LbData1->accessibleName()};
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < 20; ++i) {
    w.MidiDataReceived(0, 0xB0, uint8_t(i), 1);
    Pump();
    EXPECT_EQ(w.LbData1->text(), QString::number(i));
    if (w.LbData1->accessibleName() != names.back()) names.push_back(w.LbData1->accessibleName());
  }
  // One update at most per interval, whatever the pace of a loaded machine:
  // the first name, one at the start of the loop, one per interval gone by.
  const auto bound = size_t(2 + clock.elapsed() / TForm1::MonitorAnnounceMs);
  EXPECT_LE(names.size(), std::min<size_t>(bound, 19)) << "twenty refreshes in a row are not twenty updates";
  ASSERT_TRUE(PumpUntil([&] { return w.LbData1->accessibleName() == "DATA1: 19"; }))
      << "the last message is heard";
  EXPECT_EQ(w.LbStatus->accessibleName(), "STATUS: 176");
  EXPECT_EQ(w.LbData2->accessibleName(), "DATA2: 1");
}

}  // namespace
