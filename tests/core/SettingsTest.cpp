/*
 * Tests the INI settings reader and writer against real files in a temporary directory. A read
 * returns the caller's default when the file, section or key is absent. A write creates the file,
 * or rewrites only the target key's line and keeps comments, other sections and the file's line
 * endings. The failure cases swap in FileOps through a ScopedFileOps guard that stays alive across
 * the WriteIniString call.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "profile/FileOps.h"
#include "profile/ProfileFile.h"
#include "profile/Settings.h"
#include "support/FailingFileOps.h"
#include "support/TempDir.h"

using namespace vlx;

TEST(Settings, MissingFileSectionOrKeyReadsAsTheDefault) {
  TempDir dir;
  EXPECT_EQ(ReadIniString(dir.File("System.ini"), "System", "FilePath", "none"), "none");
  // FilePath exists only under [Other], so the lookup in System finds nothing and, with no default
  // passed, reads as the empty string.
  WriteBytes(dir.File("a.ini"), {'[', 'O', 't', 'h', 'e', 'r', ']', '\n', 'F', 'i', 'l', 'e', 'P', 'a', 't', 'h', '=', 'x'});
  EXPECT_EQ(ReadIniString(dir.File("a.ini"), "System", "FilePath"), "");
}

TEST(Settings, WritingCreatesTheFileAndReadsBack) {
  TempDir dir;
  const std::string ini = dir.File("System.ini");
  WriteIniString(ini, "System", "FilePath", "/home/u/customer.cus");
  // A new file gets the section header, then the key line, each ended with a bare \n.
  EXPECT_EQ(ReadText(ini), "[System]\nFilePath=/home/u/customer.cus\n");
  EXPECT_EQ(ReadIniString(ini, "System", "FilePath"), "/home/u/customer.cus");
}

TEST(Settings, WritingKeepsOtherSectionsAndKeys) {
  TempDir dir;
  const std::string ini = dir.File("System.ini");
  // CRLF endings, a leading comment, a blank line, a lowercase section name and spaces around '='
  // all have to survive the rewrite below.
  const std::string before = "; kept\r\n[Window]\r\nLeft=10\r\n\r\n[system]\r\nfilepath = old.cus\r\nOther=1\r\n";
  WriteBytes(ini, std::vector<uint8_t>(before.begin(), before.end()));
  EXPECT_EQ(ReadIniString(ini, "System", "FilePath"), "old.cus") << "names compare without case";
  WriteIniString(ini, "System", "FilePath", "new.cus");
  // Only the key's line changes: it takes the caller's spelling of the key and drops the spaces,
  // while the header keeps its lowercase name and every line keeps CRLF.
  EXPECT_EQ(ReadText(ini), "; kept\r\n[Window]\r\nLeft=10\r\n\r\n[system]\r\nFilePath=new.cus\r\nOther=1\r\n");

  // A key new to an existing section is added without disturbing the keys read back next.
  WriteIniString(ini, "Window", "Top", "5");
  EXPECT_EQ(ReadIniString(ini, "Window", "Top"), "5");
  EXPECT_EQ(ReadIniString(ini, "Window", "Left"), "10");
  EXPECT_EQ(ReadIniString(ini, "System", "FilePath"), "new.cus");
}

TEST(Settings, AFailedWriteSaysWhichFile) {
  TempDir dir;
  const std::string ini = dir.File("System.ini");
  WriteBytes(ini, {'[', 'S', 'y', 's', 't', 'e', 'm', ']', '\n'});
  FileOps ops = FileOps::Posix();
  // Making the temporary file fails with EROFS, so the message must name the ini path and the file
  // must still hold its old bytes.
  ops.MkStemp = [](char*, mode_t) {
    errno = EROFS;
    return -1;
  };
  ScopedFileOps guard(ops);
  try {
    WriteIniString(ini, "System", "FilePath", "x");
    FAIL() << "the write was reported as done";
  } catch (const EVlxError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + ini);
  }
  EXPECT_EQ(ReadText(ini), "[System]\n");
}

// A settings file written in place (it has a second name) that cannot be put
// back after a failure is reported damaged, with the copy of what it held.
TEST(Settings, ADamagedFileIsReportedWithItsCopy) {
  TempDir dir;
  const std::string ini = dir.File("System.ini");
  const std::string before = "[System]\nFilePath=/a/long/enough/path/to/be/cut.cus\n";
  WriteBytes(ini, std::vector<uint8_t>(before.begin(), before.end()));
  ASSERT_EQ(::link(ini.c_str(), dir.File("second.ini").c_str()), 0);
  ScopedFileOps guard(DiskFullAfter(10));
  try {
    WriteIniString(ini, "System", "FilePath", "/another/path/that/is/longer/than/that.cus");
    FAIL() << "the write was reported as done";
  } catch (const EVlxError& e) {
    const std::string lead = "Unable to write to " + ini + ". The file is damaged; a copy of its previous content is in ";
    const std::string text = e.what();
    // rfind(lead, 0) == 0 means the message starts with lead; what follows is the copy's path, and
    // that copy must hold the original text.
    ASSERT_EQ(text.rfind(lead, 0), 0u) << text;
    EXPECT_EQ(ReadText(text.substr(lead.size())), before);
  }
}

TEST(Settings, QuotedValuesLoseTheirQuotes) {
  TempDir dir;
  // Spaces around '=', spaces inside the quotes and trailing spaces after them: the value comes
  // back without the outer quotes and without the trailing spaces.
  const std::string text = "[System]\nFilePath = \"/a b/c.cus\"  \n";
  WriteBytes(dir.File("s.ini"), std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_EQ(ReadIniString(dir.File("s.ini"), "System", "FilePath"), "/a b/c.cus");
}
