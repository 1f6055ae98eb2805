// Selecting controls and editing them, through clicks and typing.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QWindow>

#include "support/FormFixture.h"

using namespace vlx;

namespace {

// Each test builds a fresh form in SetUp, so w is null until SetUp runs. Tests share no form
// state.
struct Editing : ::testing::Test {
  FormFixture f;
  TForm1* w = nullptr;
  void SetUp() override { w = &f.Make(); }

  // Selecting goes through a click on the control's click area mCode[n]. The tests rely on that
  // click committing the editor into the previously selected record before it loads record n.
  void Select(int n) { Click(w->mCode[n]); }
  void TypeName(const QString& s) {
    // Clearing first makes the typed text replace the old name instead of being appended to it.
    // TypeName with an empty string leaves the box empty.
    w->EdtNameEditor->clear();
    QTest::keyClicks(w->EdtNameEditor, s);
  }
  // setText skips the value box's key filter, so tests can store text such as "1x" or "-5" that
  // typing could not produce.
  void SetValueText(const QString& s) { w->EdtValue->setText(s); }
  // The window on screen and active, for focus and for mouse events that go
  // through the window system.
  void Show() {
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  }
  QStringList TypeItems() const {
    QStringList items;
    // Collects the texts in index order so the whole list can be compared with one QStringList.
    for (int i = 0; i < w->CmbDataType->count(); ++i) items << w->CmbDataType->itemText(i);
    return items;
  }
};

// How a double-click reaches a widget.
enum class DoubleClickPath {
  Widget,  // the events Qt hands the widget: press, release, double-click, release
  Window,  // two quick presses at one spot through the window system
};

void DoubleClick(QWidget* target, DoubleClickPath path, QPoint pos = QPoint()) {
  // A null QPoint is (0, 0), so passing the top-left corner explicitly also falls back to the
  // centre.
  if (pos.isNull()) pos = target->rect().center();
  if (path == DoubleClickPath::Widget) {
    QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, pos);
  } else {
    QWidget* top = target->window();
    // The window path sends the presses to the top-level QWindow, so pos is converted from the
    // target's coordinates into the top-level widget's.
    QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, target->mapTo(top, pos));
  }
  // Lets queued events run before the caller checks the outcome.
  Pump();
}

}  // namespace

TEST_F(Editing, SelectingMovesTheHighlightAndHandsTheEditorOver) {
  // The form starts with control 17 selected, so these edits are committed into record 17 when pad
  // 2 is selected.
  SetValueText("55");
  w->CmbChannel->setCurrentIndex(3);
  w->CmbDataType->setCurrentIndex(1);
  TypeName("Lead");
  Select(2);
  // Exactly one of the 21 highlight images is visible. Streaming n names the control that fails.
  for (int n = 1; n <= 21; ++n) EXPECT_EQ(w->ImgData[n]->isVisibleTo(w), n == 2) << n;
  EXPECT_EQ(w->CurrentControl, 2);
  const TParaRecord& slider = w->ParaTable[17];
  EXPECT_EQ(slider.Value, 55);
  EXPECT_EQ(slider.Channel, 3);
  EXPECT_EQ(slider.DataType, 1);
  EXPECT_EQ(slider.Name.str(), "Lead");
  // On hand-over, the typed name goes into both Name and NameEditorText.
  EXPECT_EQ(slider.NameEditorText.str(), "Lead");

  // The pad's record in the editor.
  EXPECT_EQ(w->BtnParaName->text(), "A|PAD2");
  // The editor now shows pad 2's stored value, not the 55 typed for the slider.
  EXPECT_EQ(w->EdtValue->text(), "31");
  EXPECT_EQ(w->EdtNameEditor->text(), "") << "a control with a name shows an empty name box";

  // Back to the slider: the new name, an empty name box.
  Select(17);
  EXPECT_EQ(w->BtnParaName->text(), "Lead");
  EXPECT_EQ(w->EdtNameEditor->text(), "");
  EXPECT_EQ(w->EdtValue->text(), "55");
  EXPECT_EQ(w->CmbChannel->currentIndex(), 3);
  // Index 1 of the type list is "PC", the DataType stored above.
  EXPECT_EQ(w->CmbDataType->currentText(), "PC");
}

TEST_F(Editing, AnEmptyNameBoxOrThePlaceholderKeepsTheName) {
  // Two rounds: an empty box and the literal placeholder. Each ends with Name unchanged and
  // NameEditorText set to "[NAME]".
  for (const QString& text : {QString(), QString("[NAME]")}) {
    SCOPED_TRACE(text.toStdString());
    Select(5);
    TypeName(text);
    Select(6);
    EXPECT_EQ(w->ParaTable[5].Name.str(), "A|PAD5");
    EXPECT_EQ(w->ParaTable[5].NameEditorText.str(), "[NAME]");
  }
}

TEST_F(Editing, NamesAreCutToEightyCharactersAndEmptyNamesShowThePlaceholder) {
  Select(9);
  // 90 characters are typed. Both Name and NameEditorText keep the first 80.
  TypeName(QString(90, 'x'));
  Select(10);
  EXPECT_EQ(w->ParaTable[9].Name.str(), std::string(80, 'x'));
  EXPECT_EQ(w->ParaTable[9].NameEditorText.str(), std::string(80, 'x'));

  // Writing the table directly skips the editor. Selecting control 11 then shows an empty button
  // and the placeholder in the name box.
  w->ParaTable[11].Name.assign("");
  Select(11);
  EXPECT_EQ(w->BtnParaName->text(), "");
  EXPECT_EQ(w->EdtNameEditor->text(), "[NAME]");
}

TEST_F(Editing, ValueTextRule) {
  // Values are held to 0..127. An empty box gives 0, 999 is clamped to 127, -5 goes to 0, and 12
  // passes through.
  const std::pair<QString, int> cases[] = {{"", 0}, {"999", 127}, {"127", 127}, {"12", 12}, {"-5", 0}};
  for (const auto& [text, value] : cases) {
    // Each round reloads record 3 into the editor before overwriting the value text. Select(4)
    // then commits it.
    Select(3);
    SetValueText(text);
    Select(4);
    EXPECT_EQ(w->ParaTable[3].Value, value) << text.toStdString();
  }
}

TEST_F(Editing, ANonNumberIsReportedAndNothingIsStored) {
  Select(3);
  // The copy is taken after record 3 is loaded, so it is what a failed commit must leave.
  const TParaRecord before = w->ParaTable[3];
  SetValueText("1x");
  TypeName("New");
  Select(4);
  // f.Dialogs records the reported errors. The failed commit must report exactly one.
  ASSERT_EQ(f.Dialogs->Errors.size(), 1u);
  EXPECT_EQ(f.Dialogs->Errors[0], "'1x' is not a valid integer value.");
  EXPECT_EQ(w->CurrentControl, 3) << "the selection stays";
  // The highlight is already on 4 while CurrentControl stays 3; the test pins this mixed state.
  EXPECT_TRUE(w->ImgData[4]->isVisibleTo(w)) << "the highlight has moved already";
  // Neither the bad value nor the typed "New" is stored.
  EXPECT_EQ(w->ParaTable[3].Name.str(), before.Name.str());
  EXPECT_EQ(w->ParaTable[3].Value, before.Value);
}

TEST_F(Editing, TheDataTypeListFollowsTheKindAndClampsTheRecord) {
  struct Case {
    int control;
    int storedType;
    int shownType;
    int items;
    bool typeVisible;
  };
  // Controls 1 to 17 get a five-item list, so a stored type above 4 becomes 4. Controls 18 to 21
  // get six items, so 6 becomes 5. The clamped value is written back into the record. In these
  // cases type and channel are hidden for 1 and 16 and shown from 17 on.
  const Case cases[] = {
      {1, 5, 4, 5, false}, {16, 6, 4, 5, false}, {17, 6, 4, 5, true},
      {18, 6, 5, 6, true}, {21, 5, 5, 6, true},  {19, 2, 2, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    w->ParaTable[c.control].DataType = c.storedType;
    // Another control is selected first so that selecting c.control is a real hand-over that loads
    // the record. For control 1 that other control is 2.
    Select(c.control == 1 ? 2 : 1);
    Select(c.control);
    EXPECT_EQ(w->ParaTable[c.control].DataType, c.shownType);
    EXPECT_EQ(w->CmbDataType->currentIndex(), c.shownType);
    EXPECT_EQ(w->CmbDataType->count(), c.items);
    for (QWidget* x : {static_cast<QWidget*>(w->CmbDataType), static_cast<QWidget*>(w->LbType),
                       static_cast<QWidget*>(w->CmbChannel), static_cast<QWidget*>(w->LbCHANNEL)})
      EXPECT_EQ(x->isVisibleTo(w), c.typeVisible) << x->objectName().toStdString();
  }
  Select(18);
  // Six-item lists split CC into relative and absolute; the five-item list has a single CC.
  EXPECT_EQ(TypeItems(), QStringList({"NOTE", "PC", "PITCH BEND", "AFTER TOUCH", "CC(Relative)", "CC(Absolute)"}));
  Select(17);
  EXPECT_EQ(TypeItems(), QStringList({"NOTE", "PC", "PITCH BEND", "AFTER TOUCH", "CC"}));
}

TEST_F(Editing, APadCarriesItsHiddenTypeAndChannelThroughTheHandOver) {
  // A pad hides its type and channel. Leaving pad 7 must keep these table values instead of taking
  // them from the hidden lists.
  w->ParaTable[7].Channel = 9;
  w->ParaTable[7].DataType = 3;
  Select(7);
  Select(8);
  EXPECT_EQ(w->ParaTable[7].Channel, 9);
  EXPECT_EQ(w->ParaTable[7].DataType, 3);
}

TEST_F(Editing, ClickingTheSelectedControlCommitsIntoItsOwnRecord) {
  // Control 17 is already selected, so clicking it commits the editor into record 17 and reloads
  // it. The name box empties because the record now has a name.
  SetValueText("99");
  TypeName("Mine");
  Select(17);
  EXPECT_EQ(w->ParaTable[17].Value, 99);
  EXPECT_EQ(w->ParaTable[17].Name.str(), "Mine");
  EXPECT_EQ(w->EdtNameEditor->text(), "");
}

TEST_F(Editing, GlobalListsReachTheTableOnlyThroughSave) {
  w->CmbARPMode->setCurrentIndex(3);
  w->CmbKeyChannel->setCurrentIndex(9);
  Select(1);
  Select(18);
  // Hand-overs leave the global lists untouched; only SaveCurrentPara copies them into the global
  // block.
  EXPECT_EQ(w->ParaTable.GlobalBlock()[ARPMode], 0);
  w->SaveCurrentPara();
  EXPECT_EQ(w->ParaTable.GlobalBlock()[ARPMode], 3);
  EXPECT_EQ(w->ParaTable.GlobalBlock()[KeyChannel], 9);
}

TEST_F(Editing, SaveCurrentParaWritesOnlyTheName) {
  Select(20);
  TypeName("Cutoff");
  SetValueText("64");
  // This commits the editor into record 20 without a hand-over. Name and Value are stored, and
  // NameEditorText keeps its empty loaded text.
  w->SaveCurrentPara();
  EXPECT_EQ(w->ParaTable[20].Name.str(), "Cutoff");
  EXPECT_EQ(w->ParaTable[20].NameEditorText.str(), "") << "SaveCurrentPara leaves NameEditorText alone";
  EXPECT_EQ(w->ParaTable[20].Value, 64);
}

TEST_F(Editing, TheValueBoxTakesDigitsAndEditingKeysOnly) {
  w->EdtValue->clear();
  w->EdtValue->setFocus();
  // Only the digits survive: letters, '-', space and '.' are dropped, leaving "12".
  QTest::keyClicks(w->EdtValue, "a1-b 2.c");
  EXPECT_EQ(w->EdtValue->text(), "12");
  QTest::keyClick(w->EdtValue, Qt::Key_Backspace);
  EXPECT_EQ(w->EdtValue->text(), "1");
  QTest::keyClicks(w->EdtValue, "2345");
  // The box holds three characters, so "1" plus "2345" becomes "123".
  EXPECT_EQ(w->EdtValue->text(), "123") << "at most three characters";

  // Copy and paste keep working.
  w->EdtValue->selectAll();
  QTest::keyClick(w->EdtValue, Qt::Key_C, Qt::ControlModifier);
  w->EdtValue->clear();
  // The clear between copy and paste shows the "123" really comes from the clipboard.
  QTest::keyClick(w->EdtValue, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(w->EdtValue->text(), "123");
  // Keys that type nothing are not filtered.
  QTest::keyClick(w->EdtValue, Qt::Key_Home);
  QTest::keyClick(w->EdtValue, Qt::Key_Delete);
  // Home then Delete removes the first character: "123" becomes "23".
  EXPECT_EQ(w->EdtValue->text(), "23");

  char16_t key = u'x';
  // The filter can also be called directly with the key passed by reference. A rejected key such
  // as 'x' is zeroed, while the code 22 is left as it is.
  w->EdtValueKeyPress(w->EdtValue, key);
  EXPECT_EQ(key, 0);
  key = 22;
  w->EdtValueKeyPress(w->EdtValue, key);
  EXPECT_EQ(key, 22);
}

TEST_F(Editing, ClicksOutsideAPadsClickAreaSelectNothing) {
  // Pad 1's picture is at 24, 394 (70 x 70); its click area at 33, 402 (52 x 52).
  QWidget* hit = w->childAt(26, 396);
  EXPECT_NE(hit, w->mCode[1]);
  // 33 + 51 and 402 + 51 are the last pixel of the 52 x 52 click area, which still belongs to
  // mCode[1].
  EXPECT_EQ(w->childAt(33 + 51, 402 + 51), w->mCode[1]);
  // Clicks whatever widget lies at (26, 396), if any. The selection must stay on control 17, where
  // the form starts.
  if (hit) Click(hit, hit->mapFrom(w, QPoint(26, 396)));
  EXPECT_EQ(w->CurrentControl, 17);
}

TEST_F(Editing, SelectingAndEditingWritesAndSendsNothing) {
  // The fixture's own form is dropped so that only the second fixture's form, with a MIDI input
  // and output registered, is alive.
  f.Form.reset();
  FormFixture g;
  g.Midi->AddInput("vellox");
  const std::string out = g.Midi->AddOutput("vellox");
  TForm1& x = g.Make();
  // Messages sent while the form was built are cleared. The profile's bytes and write time are
  // captured as the baseline.
  g.Midi->ClearSent();
  const auto before = ReadBytes(g.ProfileFile());
  const auto modified = std::filesystem::last_write_time(g.ProfileFile());
  for (int n = 1; n <= 21; ++n) {
    Click(x.mCode[n]);
    x.EdtValue->setText(QString::number(n));
    x.EdtNameEditor->setText(QString("N%1").arg(n));
  }
  x.CmbScale->setCurrentIndex(2);
  const std::vector<uint8_t> identity = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7, 0x00, 0x00, 0x00};
  // This passes when nothing is sent; anything that is sent must equal the identity message.
  for (const auto& m : g.Midi->Sent(out)) EXPECT_EQ(m, identity) << "only the identity polling goes out";
  EXPECT_EQ(ReadBytes(g.ProfileFile()), before);
  // Checking the write time as well means rewriting identical bytes still fails.
  EXPECT_EQ(std::filesystem::last_write_time(g.ProfileFile()), modified);
}

// The second press of a double-click is no second click: the click areas and
// the label-buttons act once, and a double-click on an item of an opened list
// picks it once.
TEST_F(Editing, ADoubleClickIsOneClick) {
  // The window path needs an exposed, active window for the window system to deliver the presses.
  Show();
  for (DoubleClickPath path : {DoubleClickPath::Widget, DoubleClickPath::Window}) {
    SCOPED_TRACE(path == DoubleClickPath::Widget ? "widget events" : "window events");
    Select(1);
    w->ParaTable[3].NameEditorText.assign("Three's own");
    // If the second press acted as a click on the now selected pad 3, it would commit the editor
    // into record 3 and overwrite "Three's own".
    const TParaRecord pad3 = w->ParaTable[3];
    Select(2);
    TypeName("Snare");
    DoubleClick(w->mCode[3], path);
    EXPECT_EQ(w->CurrentControl, 3);
    EXPECT_EQ(w->ParaTable[2].Name.str(), "Snare");
    EXPECT_EQ(w->ParaTable[3].NameEditorText.str(), pad3.NameEditorText.str()) << "a second hand-over into pad 3";
    EXPECT_EQ(w->ParaTable[3].Name.str(), pad3.Name.str());
    EXPECT_EQ(w->EdtNameEditor->text(), "") << "pad 3 has a name";

    // A label-button: SAVE stores and tells so once.
    f.Dialogs->Notices.clear();
    DoubleClick(w->BtnSave, path);
    // One double-click on SAVE gives exactly one notice.
    EXPECT_EQ(f.Dialogs->Notices.size(), 1u);
  }

  // Two clicks apart are two clicks; a double-click whose first press was
  // let go outside (no click) clicks with its second press.
  int clicks = 0;
  QObject::connect(w->mCode[5], &TImage::clicked, [&] { ++clicks; });
  Click(w->mCode[5]);
  Click(w->mCode[5]);
  EXPECT_EQ(clicks, 2);
  const QPoint inside = w->mCode[5]->rect().center(), outside(-5, -5);
  QTest::mousePress(w->mCode[5], Qt::LeftButton, Qt::NoModifier, inside);
  // Releasing outside means the first press is no click. The double-click's second press then
  // gives the third click.
  QTest::mouseRelease(w->mCode[5], Qt::LeftButton, Qt::NoModifier, outside);
  QTest::mouseDClick(w->mCode[5], Qt::LeftButton, Qt::NoModifier, inside);
  QTest::mouseRelease(w->mCode[5], Qt::LeftButton, Qt::NoModifier, inside);
  EXPECT_EQ(clicks, 3);

  // The monitor's list: open it, double-click "HEX"; its handler runs once.
  int picked = 0;
  QObject::connect(w->CmbDataDis, &QComboBox::activated, [&] { ++picked; });
  // Clicking opens the list's popup, and PumpUntil waits for it with 2000 as its limit.
  Click(w->CmbDataDis);
  QAbstractItemView* view = w->CmbDataDis->view();
  ASSERT_TRUE(PumpUntil([&] { return view->isVisible(); }, 2000));
  // The viewport's window() is the list's popup, so the presses go to that window. Row 1 is "HEX".
  DoubleClick(view->viewport(), DoubleClickPath::Window, view->visualRect(view->model()->index(1, 0)).center());
  Pump(50);
  EXPECT_EQ(picked, 1);
  EXPECT_EQ(w->CmbDataDis->currentText(), "HEX");
  // Picking the item also closes the popup.
  EXPECT_FALSE(view->isVisible());
}

// Tab and Shift+Tab leave the value box and Escape goes on to the window;
// what the box filters stays out.
TEST_F(Editing, TabLeavesTheValueBoxAndLettersStayOut) {
  Show();
  int escapes = 0;
  // Counts Escape presses that reach the window. Returning false lets each event continue. count
  // refers to escapes, and the filter is removed before both go out of scope.
  struct EscapeCounter : QObject {
    int& count;
    explicit EscapeCounter(int& c) : count(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) ++count;
      return false;
    }
  } counter(escapes);
  w->installEventFilter(&counter);

  w->EdtValue->setText("12");
  w->EdtValue->setFocus();
  ASSERT_EQ(w->focusWidget(), w->EdtValue);
  // "x " is filtered out, so the text stays "12".
  QTest::keyClicks(w->EdtValue, "x ");
  QTest::keyClick(w->EdtValue, Qt::Key_Escape);
  EXPECT_EQ(escapes, 1) << "Escape reaches the window";
  EXPECT_EQ(w->focusWidget(), w->EdtValue);

  QTest::keyClick(w->EdtValue, Qt::Key_Tab);
  // Tab order runs from the name box through the value box to the channel list.
  EXPECT_EQ(w->focusWidget(), w->CmbChannel) << "the next control after the value box";
  w->EdtValue->setFocus();
  QTest::keyClick(w->EdtValue, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(w->focusWidget(), w->EdtNameEditor);
  EXPECT_EQ(w->EdtValue->text(), "12");

  w->EdtValue->setFocus();
  // "q" and "-" are dropped and "1" is added, giving "121".
  QTest::keyClicks(w->EdtValue, "q-1");
  EXPECT_EQ(w->EdtValue->text(), "121");
  w->removeEventFilter(&counter);
}

// A name with markup or an ampersand is shown as typed.
TEST_F(Editing, NamesAreShownLiterally) {
  for (const QString& name : {QString("<b>Kick</b>"), QString("R&B <i>hat")}) {
    SCOPED_TRACE(name.toStdString());
    // Going 4, 5, 4 commits the name and then refills the button from the stored record.
    Select(4);
    TypeName(name);
    Select(5);
    Select(4);
    EXPECT_EQ(w->ParaTable[4].Name.str(), name.toStdString());
    ExpectShownLiterally(w->BtnParaName, name);
  }
}
