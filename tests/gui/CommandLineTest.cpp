// A profile named on the editor's command line opens after start-up as OPEN
// opens one.
#include <gtest/gtest.h>

#include <QDir>
#include <filesystem>

#include "profile/ProfileFile.h"
#include "profile/Settings.h"
#include "support/FailingFileOps.h"
#include "support/FormFixture.h"

using namespace vlx;

namespace {

// A profile whose slider record differs from the factory one.
std::string WriteProfile(const TempDir& dir, const std::string& name) {
  TParaTable t;
  ApplyFactoryValues(t);
  t[17].Name.assign("Fader");
  t[17].Value = 99;
  t.GlobalBlock()[Scale] = 4;
  const std::string path = dir.File(name);
  WriteBytes(path, EncodeProfile(t));
  return path;
}

}  // namespace

TEST(OpenAtStart, TheNamedFileReplacesTheStartProfile) {
  FormFixture f;
  TempDir elsewhere;
  f.OpenAtStart = WriteProfile(elsewhere, "My.Set.cus");
  TForm1& w = f.Make();
  // The start-up profile came first; the file follows once events run.
  EXPECT_EQ(w.ProfilePath, f.ProfileFile());
  ASSERT_TRUE(PumpUntil([&] { return w.LbProFile->text() == "My.Set"; }));
  EXPECT_EQ(w.ProfilePath, f.OpenAtStart);
  EXPECT_EQ(w.BtnParaName->text(), "Fader");
  EXPECT_EQ(w.EdtValue->text(), "99");
  EXPECT_EQ(w.CmbScale->currentText(), "BLUES");
  EXPECT_TRUE(f.Dialogs->Errors.empty());
  EXPECT_TRUE(f.Dialogs->OpenRequests.empty()) << "no dialog is shown for it";
  // As after OPEN: the settings file still names the start-up profile, which
  // is left as it was, and SAVE writes into the opened file.
  EXPECT_EQ(ReadIniString(f.Dir.File("System.ini"), "System", "FilePath"), f.ProfileFile());
  w.EdtValue->setText("12");
  Click(w.BtnSave);
  TParaTable saved;
  LoadProfileFile(f.OpenAtStart, saved);
  EXPECT_EQ(saved[17].Value, 12);
  TParaTable factory;
  ApplyFactoryValues(factory);
  EXPECT_EQ(ReadBytes(f.ProfileFile()), EncodeProfile(factory));
}

TEST(OpenAtStart, ARelativeNameIsTakenFromTheCurrentFolder) {
  FormFixture f;
  TempDir cwd;
  WriteProfile(cwd, "rel.cus");
  struct Back {
    QString Folder = QDir::currentPath();
    ~Back() { QDir::setCurrent(Folder); }
  } back;
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(cwd.Path)));
  f.OpenAtStart = "./sub/../rel.cus";
  QDir().mkdir("sub");
  TForm1& w = f.Make();
  ASSERT_TRUE(PumpUntil([&] { return w.LbProFile->text() == "rel"; }));
  QDir::setCurrent(back.Folder);
  EXPECT_EQ(w.ProfilePath, QDir(QString::fromStdString(cwd.Path)).canonicalPath().toStdString() + "/rel.cus");
  EXPECT_EQ(w.BtnParaName->text(), "Fader");
  // Later work in another folder still finds it.
  Click(w.BtnSave);
  EXPECT_TRUE(f.Dialogs->Errors.empty());
}

// Anything but a whole profile is refused by name, with how to convert a
// .json or .syx profile; the window keeps its start-up profile and header,
// the file is left as it is, and closing asks nothing.
TEST(OpenAtStart, AFileThatIsNoWholeProfileIsRefusedByName) {
  TempDir elsewhere;
  TParaTable other;
  ApplyFactoryValues(other);
  other[17].Name.assign("Fader");
  const std::vector<uint8_t> whole = EncodeProfile(other);
  const std::string folder = elsewhere.File("a folder.cus");
  std::filesystem::create_directory(folder);
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;  // nothing: no file at all
    std::string error;           // after the path
  };
  const std::string json = "{\"format\": \"vellox-profile\"}\n";
  const Case cases[] = {
      {"missing.cus", {}, " does not exist."},
      {"cut.cus", {whole.begin(), whole.begin() + 1000}, " holds 1000 bytes; a profile file has 4536 bytes."},
      {"long.cus", [&] { auto b = whole; b.resize(4536 + 100); return b; }(),
       " holds 4636 bytes; a profile file has 4536 bytes."},
      {"some.json", {json.begin(), json.end()},
       " is a JSON profile, not a .cus profile.\nTo edit it, make a .cus profile of it first:\nvellox-cli convert " +
           elsewhere.File("some.json") + " " + elsewhere.File("some.cus")},
      {"My Dump.syx", std::vector<uint8_t>(44, 0x10),
       " is a parameter dump (SysEx), not a .cus profile.\nTo edit it, make a .cus profile of it first:\n"
       "vellox-cli convert '" + elsewhere.File("My Dump.syx") + "' '" + elsewhere.File("My Dump.cus") + "'"},
      {"notes.txt", whole, " is not a .cus profile."},
      {"a folder.cus", {}, " is a folder, not a profile file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = elsewhere.File(c.name);
    if (!c.bytes.empty()) WriteBytes(path, c.bytes);
    FormFixture f;
    f.OpenAtStart = path;
    TForm1& w = f.Make();
    ASSERT_TRUE(PumpUntil([&] { return !f.Dialogs->Errors.empty(); }));
    EXPECT_EQ(f.Dialogs->Errors, std::vector<QString>{QString::fromStdString("Not opened: " + path + c.error)});
    EXPECT_EQ(w.LbProFile->text(), "PROFILE");
    EXPECT_EQ(w.ProfilePath, f.ProfileFile());
    EXPECT_EQ(w.BtnParaName->text(), "Slider");
    Click(w.mCode[1]);
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(f.Dialogs->ThreeWayQuestions.empty());
    if (c.bytes.empty())
      EXPECT_EQ(std::filesystem::exists(path), c.name == "a folder.cus") << "a file was made";
    else
      EXPECT_EQ(ReadBytes(path), c.bytes);
  }
}

// A whole profile the editor may not load (it opens profiles for writing as
// well) is refused the same way, and the window keeps its profile.
TEST(OpenAtStart, AWholeProfileThatCannotBeLoadedIsRefusedToo) {
  FormFixture f;
  TempDir elsewhere;
  const std::string path = WriteProfile(elsewhere, "locked.cus");
  TForm1& w = f.Make();
  {
    ScopedFileOps guard(NothingWritable());
    w.OpenFileOfCommandLine(QString::fromStdString(path));
  }
  EXPECT_EQ(f.Dialogs->Errors, std::vector<QString>{QString::fromStdString("Not opened: " + path +
                                                                           ": File access denied.")});
  EXPECT_EQ(w.LbProFile->text(), "PROFILE");
  EXPECT_EQ(w.ProfilePath, f.ProfileFile());
  EXPECT_EQ(w.BtnParaName->text(), "Slider");
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(f.Dialogs->ThreeWayQuestions.empty());
}

TEST(OpenAtStart, WithoutAFileNothingMoreHappens) {
  FormFixture f;
  TForm1& w = f.Make();
  Pump(50);
  EXPECT_EQ(w.LbProFile->text(), "PROFILE");
  EXPECT_EQ(w.ProfilePath, f.ProfileFile());
  EXPECT_TRUE(f.Dialogs->Errors.empty());
}
