// Start-up: the settings file, the profile it names, and the editor.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "profile/FileOps.h"
#include "profile/ParaTable.h"
#include "profile/ProfileFile.h"
#include "profile/Settings.h"
#include "support/FormFixture.h"

using namespace vlx;

namespace {

// Builds the byte image that a table set to factory values encodes to. The tests compare files on
// disk against it, so it serves as the expected content of a freshly created profile.
std::vector<uint8_t> FactoryBytes() {
  TParaTable t;
  ApplyFactoryValues(t);
  return EncodeProfile(t);
}

// Stores v as four bytes, least significant first; for example 200 becomes C8 00 00 00. The caller
// must keep at+3 inside b, since b is indexed directly.
void PutInt(std::vector<uint8_t>& b, std::size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

}  // namespace

// With an empty fixture folder, creating the form must write the settings file naming the default
// profile, write that profile with factory bytes, raise no error and show control 17.
TEST(Startup, FirstStartCreatesTheSettingsAndTheFactoryProfile) {
  FormFixture f;
  TForm1& w = f.Make();
  // gtest evaluates the streamed message only when the expectation fails, so front() is reached
  // only when Errors is not empty.
  EXPECT_TRUE(f.Dialogs->Errors.empty()) << f.Dialogs->Errors.front().toStdString();
  EXPECT_EQ(ReadText(f.Dir.File("System.ini")), "[System]\nFilePath=" + f.ProfileFile() + "\n");
  EXPECT_EQ(ReadBytes(f.ProfileFile()), FactoryBytes());
  EXPECT_EQ(w.ProfilePath, f.ProfileFile());

  // Control 17 is the one whose button reads "Slider", and the editor fields below hold its
  // factory values.
  EXPECT_EQ(w.CurrentControl, 17);
  EXPECT_EQ(w.BtnParaName->text(), "Slider");
  EXPECT_EQ(w.EdtValue->text(), "7");
  EXPECT_EQ(w.CmbDataType->currentText(), "CC");
  EXPECT_EQ(w.CmbChannel->currentText(), "0");
  EXPECT_EQ(w.EdtNameEditor->text(), "");
  // Expected texts of the eight global combo boxes, in the order GlobalCombos() returns them.
  const char* globals[] = {"UP", "1/4", "1", "NORM", "NORM", "PAD", "4 beat", "0"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(w.GlobalCombos()[i]->currentText(), globals[i]) << i;
  // Of the images ImgData[1] to ImgData[21], only the selected control's image is visible.
  for (int n = 1; n <= 21; ++n) EXPECT_EQ(w.ImgData[n]->isVisibleTo(&w), n == 17) << n;
  // An index of -1 means the combo box has no item selected.
  EXPECT_EQ(w.CmbControlMode->currentIndex(), -1);
  EXPECT_FALSE(w.CmbControlMode->isEnabled());
  EXPECT_EQ(w.EdtValue->maxLength(), 3);
  EXPECT_TRUE(w.EdtValue->alignment() & Qt::AlignHCenter);
}

// A profile named in the settings file is loaded from its bytes. Out-of-range fields are limited
// on display, but the file itself is not touched and no default profile is made.
TEST(Startup, AnExistingProfileIsLoadedAndNotRewritten) {
  FormFixture f;
  auto b = FactoryBytes();
  // The offsets treat records as 216 bytes each from offset 0. Record 17 therefore starts at
  // 16*216 = 3456, and its Value lies at 3456+172 = 3628.
  const std::size_t slider = 16 * 216;
  PutInt(b, slider + 172, 200);  // Value, limited to 127
  PutInt(b, slider + 176, 20);   // Channel, limited to 15
  PutInt(b, slider + 180, 1);    // Disabled
  // A length of 4 at byte 81, followed by the four characters, gives the name the editor is
  // expected to show.
  b[slider + 81] = 4;
  std::memcpy(&b[slider + 82], "Fade", 4);
  // The stored 5 is expected to appear in the beat combo as "6 beat".
  PutInt(b, 184 + 4 * Beat, 5);  // record 1's global block
  // This byte is not among the fields the editor shows, so only the byte-for-byte comparison below
  // could notice a rewrite.
  b[slider + 162] = 0x55;        // filler: left as it is on disk
  const std::string path = f.Dir.File("mine.cus");
  WriteBytes(path, b);
  WriteIniString(f.Dir.File("System.ini"), "System", "FilePath", path);

  TForm1& w = f.Make();
  EXPECT_TRUE(f.Dialogs->Errors.empty());
  EXPECT_EQ(w.ProfilePath, path);
  EXPECT_EQ(ReadBytes(path), b) << "start-up rewrote the profile";
  // The default profile must not be created when the named one loads.
  EXPECT_FALSE(FileExists(f.ProfileFile()));
  EXPECT_EQ(w.EdtValue->text(), "127");
  EXPECT_EQ(w.CmbChannel->currentIndex(), 15);
  EXPECT_FALSE(w.CbEnable->isChecked());
  EXPECT_EQ(w.EdtNameEditor->text(), "Fade");
  EXPECT_EQ(w.CmbBeat->currentText(), "6 beat");
}

// When the settings file names a path that does not exist, the settings file is rewritten with the
// default path. That default is loaded if it is present and created from factory values if it is
// not.
TEST(Startup, AMissingProfileFallsBackToTheDefaultPath) {
  struct Case {
    const char* what;
    bool defaultExists;
  };
  // Each case builds its own fixture, so no file carries over from one case to the other.
  for (const Case& c : {Case{"default exists", true}, Case{"nothing exists", false}}) {
    SCOPED_TRACE(c.what);
    FormFixture f;
    WriteIniString(f.Dir.File("System.ini"), "System", "FilePath", f.Dir.File("gone/away.cus"));
    auto b = FactoryBytes();
    // The 99 marks the default file, so the editor showing "99" proves the file was read, while
    // "7" shows it was created anew.
    PutInt(b, 16 * 216 + 172, 99);
    if (c.defaultExists) WriteBytes(f.ProfileFile(), b);
    TForm1& w = f.Make();
    EXPECT_EQ(ReadIniString(f.Dir.File("System.ini"), "System", "FilePath"), f.ProfileFile());
    EXPECT_EQ(w.ProfilePath, f.ProfileFile());
    EXPECT_EQ(w.EdtValue->text(), c.defaultExists ? "99" : "7");
    // An existing default file must keep the bytes written above; otherwise it must hold the
    // factory bytes.
    EXPECT_EQ(ReadBytes(f.ProfileFile()), c.defaultExists ? b : FactoryBytes());
  }
}

// Two fixtures are used. f shows that a folder in place of the profile is handled like a missing
// file. g shows that a profile which cannot be opened gives one error and stops the remaining
// start-up steps.
TEST(Startup, AFailingStepIsReportedAndTheWindowStillOpens) {
  FormFixture f;
  // The profile named by the settings file is a folder: it exists, but
  // cannot be loaded.
  std::filesystem::create_directories(f.Dir.File("dir.cus"));
  const std::string bad = f.Dir.File("dir.cus");
  WriteIniString(f.Dir.File("System.ini"), "System", "FilePath", bad);
  // The ports give the MIDI steps something to list and open, so their absence afterwards means
  // those steps did not run.
  f.Midi->AddInput("vellox");
  f.Midi->AddOutput("vellox");
  TForm1& w = f.Make();
  // A folder is no file, so the default profile is created instead.
  EXPECT_TRUE(f.Dialogs->Errors.empty());
  EXPECT_EQ(w.ProfilePath, f.ProfileFile());

  FormFixture g;
  const std::string unreadable = g.Dir.File("p.cus");
  WriteBytes(unreadable, FactoryBytes());
  WriteIniString(g.Dir.File("System.ini"), "System", "FilePath", unreadable);
  g.Midi->AddInput("vellox");
  g.Midi->AddOutput("vellox");
  // This starts from the real POSIX operations and replaces only Open. Every open then fails with
  // EACCES, which the form reports as "File access denied.".
  FileOps ops = FileOps::Posix();
  ops.Open = [](const char*, int, mode_t) {
    errno = EACCES;
    return -1;
  };
  {
    // Only form creation runs while the guard is alive.
    ScopedFileOps guard(ops);
    g.Make();
  }
  ASSERT_EQ(g.Dialogs->Errors.size(), 1u);
  EXPECT_EQ(g.Dialogs->Errors[0], "File access denied.");
  // The later steps did not run: no port was listed or opened.
  EXPECT_EQ(g.Form->lbxInputDevices->count(), 0);
  EXPECT_EQ(g.Midi->OpenInputCount(), 0);
  // The connection label and DeviceOffline keep the values expected when no discovery has run.
  EXPECT_EQ(g.Form->LbConnect->text(), "Disconnect");
  EXPECT_EQ(g.Form->DeviceOffline, 0);
  EXPECT_TRUE(g.Form->isEnabled());
}

// The program entry shows the window first and starts MIDI just after its
// first paint: until then no port is listed, no USB check runs and nothing
// is sent; then discovery runs as it does within FormCreate.
TEST(Startup, TheMidiStartFollowsTheFirstPaint) {
  FormFixture f;
  // The fixture then starts MIDI the way the program entry does, after the first paint, instead of
  // inside creation.
  f.StartMidiAfterFirstPaint = true;
  const std::string in = f.Midi->AddInput("vellox", "in0");
  const std::string out = f.Midi->AddOutput("vellox", "out0");
  TForm1& w = f.Make();
  // Events are pumped while the window is hidden, so no paint can occur and MIDI must not start.
  Pump();
  EXPECT_EQ(w.lbxInputDevices->count(), 0);
  EXPECT_EQ(f.UsbChecks, 0);
  EXPECT_EQ(f.Midi->OpenInputCount() + f.Midi->OpenOutputCount(), 0);
  EXPECT_EQ(w.CurrentControl, 17) << "the profile is in the editor before the first paint";

  w.show();
  // Well before the first presence probe, which would start it too.
  ASSERT_TRUE(PumpUntil([&] { return f.Midi->Sent(out).size() == 1; }, 500));
  EXPECT_EQ(w.lbxInputDevices->ItemText(0), "vellox");
  EXPECT_EQ(w.lbxOutputDevices->ItemText(0), "vellox");
  EXPECT_TRUE(f.Midi->IsInputOpen(in));
  EXPECT_TRUE(w.lbxInputDevices->Checked(0) && w.lbxOutputDevices->Checked(0));
  EXPECT_TRUE(w.Timer3->isActive());
  EXPECT_EQ(f.UsbChecks, 1);
  // Later paints start nothing again.
  w.repaint();
  // The short pump lets the repaint be handled before the USB check count is read again.
  Pump(50);
  EXPECT_EQ(f.UsbChecks, 1);
  EXPECT_EQ(w.lbxInputDevices->count(), 1);
  EXPECT_TRUE(f.Dialogs->Errors.empty());
}

// When no paint ever occurs, the first presence probe starts MIDI itself. The 3000 ms limit leaves
// room for that probe's delay.
TEST(Startup, AWindowNeverPaintedStartsMidiBeforeTheFirstPresenceProbe) {
  FormFixture f;
  f.StartMidiAfterFirstPaint = true;
  f.Midi->AddInput("vellox", "in0");
  const std::string out = f.Midi->AddOutput("vellox", "out0");
  TForm1& w = f.Make();  // never shown
  ASSERT_TRUE(PumpUntil([&] { return f.UsbChecks == 1; }, 3000));
  EXPECT_EQ(f.Midi->Sent(out).size(), 1u);
  EXPECT_EQ(w.DeviceOffline, 0) << "the probe found the port discovery had opened";
}

// If a start-up step fails before MIDI would start, neither the first paint nor the first presence
// probe may start it afterwards.
TEST(Startup, AFailedStartUpStepLeavesTheMidiStartOut) {
  FormFixture f;
  f.StartMidiAfterFirstPaint = true;
  const std::string unreadable = f.Dir.File("p.cus");
  WriteBytes(unreadable, FactoryBytes());
  WriteIniString(f.Dir.File("System.ini"), "System", "FilePath", unreadable);
  f.Midi->AddInput("vellox");
  f.Midi->AddOutput("vellox");
  FileOps ops = FileOps::Posix();
  ops.Open = [](const char*, int, mode_t) {
    errno = EACCES;
    return -1;
  };
  {
    ScopedFileOps guard(ops);
    f.Make();
  }
  f.Form->show();
  Pump(1200);  // the first paint and the first presence probe
  ASSERT_EQ(f.Dialogs->Errors.size(), 1u);
  EXPECT_EQ(f.Form->lbxInputDevices->count(), 0);
  EXPECT_EQ(f.UsbChecks, 0);
  EXPECT_EQ(f.Midi->OpenInputCount(), 0);
}

// On the first start the settings file is written once, with the default
// profile's path.
TEST(Startup, FirstStartWritesTheSettingsFileOnce) {
  FormFixture f;
  FileOps ops = FileOps::Posix();
  // The counter lives in a shared_ptr, so the copy of the lambda stored in ops and the test see
  // the same integer.
  auto settingsWrites = std::make_shared<int>(0);
  // The real MkStemp is captured before ops.MkStemp is replaced; otherwise the new lambda would
  // end up calling itself.
  const auto realMkStemp = ops.MkStemp;
  ops.MkStemp = [settingsWrites, realMkStemp](char* pattern, mode_t mode) {
    // A settings write is recognised by the temporary name it requests, which contains
    // "/.System.ini.".
    if (std::strstr(pattern, "/.System.ini.") != nullptr) ++*settingsWrites;
    return realMkStemp(pattern, mode);
  };
  {
    ScopedFileOps guard(ops);
    f.Make();
  }
  EXPECT_TRUE(f.Dialogs->Errors.empty());
  EXPECT_EQ(*settingsWrites, 1);
  EXPECT_EQ(ReadText(f.Dir.File("System.ini")), "[System]\nFilePath=" + f.ProfileFile() + "\n");
}

// Whichever step of the start-up fails, the error is shown once and the
// editor then works: control 17 on show, a control can be selected, changed
// and saved, and NEW and SYNC TO FW write the profile.
TEST(Startup, AFailingStepLeavesAWorkingEditor) {
  // Each case gives a fixture setup, a change to the file operations, the single error expected
  // and the profile path expected afterwards.
  struct Case {
    const char* what;
    std::function<void(FormFixture&)> prepare;
    std::function<void(FileOps&)> breakIt;
    std::function<std::string(FormFixture&)> error;
    std::function<std::string(FormFixture&)> profile;  // ProfilePath afterwards
  };
  const auto named = [](FormFixture& f) { return f.Dir.File("named.cus"); };
  const auto nameAProfile = [named](FormFixture& f) {
    WriteBytes(named(f), FactoryBytes());
    WriteIniString(f.Dir.File("System.ini"), "System", "FilePath", named(f));
  };
  const auto defaultProfile = [](FormFixture& f) { return f.ProfileFile(); };
  // The four cases break, in turn, the settings write (EROFS), the profile open (EACCES), the
  // factory profile write (ENOSPC) and port enumeration. Each expects its own error text.
  const Case cases[] = {
      {"the settings file cannot be written", [](FormFixture&) {},
       [](FileOps& ops) {
         const auto real = ops.MkStemp;
         ops.MkStemp = [real](char* pattern, mode_t mode) {
           // Only temporaries for the settings file fail; every other write still reaches the real
           // MkStemp.
           if (std::strstr(pattern, "/.System.ini.") == nullptr) return real(pattern, mode);
           errno = EROFS;
           return -1;
         };
       },
       [](FormFixture& f) { return "Unable to write to " + f.Dir.File("System.ini") + "."; }, defaultProfile},
      {"the profile cannot be opened", nameAProfile,
       [](FileOps& ops) {
         ops.Open = [](const char*, int, mode_t) {
           errno = EACCES;
           return -1;
         };
       },
       [](FormFixture&) { return std::string("File access denied."); }, named},
      {"the factory profile cannot be written", [](FormFixture&) {},
       [](FileOps& ops) {
         const auto real = ops.MkStemp;
         ops.MkStemp = [real](char* pattern, mode_t mode) {
           // Only the default profile's temporary file fails, so the settings file can still be
           // written.
           if (std::strstr(pattern, "/.customer.cus.") == nullptr) return real(pattern, mode);
           errno = ENOSPC;
           return -1;
         };
       },
       [](FormFixture&) { return std::string("Disk full."); }, defaultProfile},
      {"the port lists cannot be read", [](FormFixture& f) { f.Midi->FailEnumeration("no MIDI here"); },
       [](FileOps&) {}, [](FormFixture&) { return std::string("no MIDI here."); }, defaultProfile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FormFixture f;
    f.Midi->AddInput("vellox");
    f.Midi->AddOutput("vellox");
    c.prepare(f);
    FileOps ops = FileOps::Posix();
    c.breakIt(ops);
    {
      ScopedFileOps guard(ops);
      f.Make();
    }
    f.Midi->FailEnumeration("");
    TForm1& w = *f.Form;
    // The whole vector is compared, so exactly one error must have been shown.
    EXPECT_EQ(f.Dialogs->Errors, std::vector<QString>{QString::fromStdString(c.error(f))});
    // Errors is cleared so that the checks after editing catch only new errors.
    f.Dialogs->Errors.clear();

    // Control 17 of the table in memory (the factory profile: nothing was
    // read) is on show.
    EXPECT_EQ(w.CurrentControl, 17);
    EXPECT_EQ(w.ProfilePath, c.profile(f));
    EXPECT_EQ(w.BtnParaName->text(), "Slider");
    EXPECT_EQ(w.EdtValue->text(), "7");
    EXPECT_EQ(w.CmbBeat->currentText(), "4 beat");
    for (int n = 1; n <= 21; ++n) EXPECT_EQ(w.ImgData[n]->isVisibleTo(&w), n == 17) << n;
    EXPECT_EQ(w.EdtValue->maxLength(), 3);
    EXPECT_FALSE(w.CmbControlMode->isEnabled());

    // Select, change, save.
    Click(w.mCode[3]);
    EXPECT_EQ(w.CurrentControl, 3);
    EXPECT_EQ(w.BtnParaName->text(), "A|PAD3");
    w.EdtValue->setText("99");
    // Save writes the whole table to ProfilePath, so the file must equal a fresh encoding of
    // ParaTable.
    Click(w.BtnSave);
    EXPECT_TRUE(f.Dialogs->Errors.empty()) << f.Dialogs->Errors.front().toStdString();
    EXPECT_EQ(f.Dialogs->Notices, std::vector<QString>{"       Save the data successfully.     "});
    EXPECT_EQ(w.ParaTable[3].Value, 99);
    EXPECT_EQ(ReadBytes(w.ProfilePath), EncodeProfile(w.ParaTable));

    // NEW and SYNC TO FW.
    f.Dialogs->Answers = {true};
    Click(w.BtnNEW);
    // NEW replaces the saved 99 with 32 and writes the file again.
    EXPECT_EQ(w.ParaTable[3].Value, 32);
    EXPECT_EQ(ReadBytes(w.ProfilePath), EncodeProfile(w.ParaTable));
    w.EdtValue->setText("77");
    f.Dialogs->Answers = {true};
    Click(w.BtnSyncFw);
    // SYNC TO FW stores the 77 still pending in the editor before it writes the file.
    EXPECT_EQ(w.ParaTable[3].Value, 77);
    EXPECT_EQ(ReadBytes(w.ProfilePath), EncodeProfile(w.ParaTable));
    EXPECT_TRUE(f.Dialogs->Errors.empty()) << f.Dialogs->Errors.front().toStdString();
  }
}

// A load that fails part-way keeps the records it read, as any failed load
// does; the editor shows control 17 of that table.
TEST(Startup, AProfileThatFailsPartWayKeepsTheRecordsRead) {
  FormFixture f;
  auto b = FactoryBytes();
  PutInt(b, 172, 55);  // record 1's Value
  WriteBytes(f.ProfileFile(), b);
  FileOps ops = FileOps::Posix();
  // The counter is shared through a shared_ptr, so the copies of the lambda held by ops all update
  // the same count.
  auto readSoFar = std::make_shared<std::size_t>(0);
  const auto realRead = ops.Read;
  ops.Read = [readSoFar, realRead](int fd, void* buf, size_t n) -> ssize_t {
    // Once at least 2*216 = 432 bytes have come through, every further read fails with EIO. The
    // check runs before reading, so the read that crosses the limit still succeeds.
    if (*readSoFar >= 2 * 216) {
      errno = EIO;
      return -1;
    }
    const ssize_t got = realRead(fd, buf, n);
    // Only positive results are counted; errors and end of file leave the total unchanged.
    if (got > 0) *readSoFar += static_cast<std::size_t>(got);
    return got;
  };
  {
    ScopedFileOps guard(ops);
    f.Make();
  }
  TForm1& w = *f.Form;
  // The message carries the errno value set by the hook.
  EXPECT_EQ(f.Dialogs->Errors, std::vector<QString>{"I/O error 5."});
  f.Dialogs->Errors.clear();
  EXPECT_EQ(w.CurrentControl, 17);
  EXPECT_EQ(w.ParaTable[1].Value, 55);
  EXPECT_EQ(w.ParaTable[2].Name.str(), "A|PAD2");
  EXPECT_EQ(w.ParaTable[17].Name.str(), "") << "records after the failure were not read";
  // The slider's record was never read, so its button shows an empty name even though control 17
  // is selected.
  EXPECT_EQ(w.BtnParaName->text(), "");
  EXPECT_TRUE(w.ImgData[17]->isVisibleTo(&w));
  Click(w.mCode[1]);
  EXPECT_EQ(w.EdtValue->text(), "55");
  // Saving after the partial load writes the table as it is held in memory, including the records
  // that were never read.
  Click(w.BtnSave);
  EXPECT_TRUE(f.Dialogs->Errors.empty()) << f.Dialogs->Errors.front().toStdString();
  EXPECT_EQ(ReadBytes(f.ProfileFile()), EncodeProfile(w.ParaTable));
}
