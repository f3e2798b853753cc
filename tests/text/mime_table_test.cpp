#include "text/mime_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "errors/messages.h"

namespace vextor {
namespace {

std::string U8(const String& AText) { return StringToUtf8(AText); }

// A table that never reads the system's file.
struct BuiltInTable : TIdMimeTable {
  BuiltInTable() { SetLoadTypesFromOS(false); }
};

TEST(MimeTable, LooksUpBuiltInTypesByExtension) {
  BuiltInTable table;
  EXPECT_TRUE(table.Extensions().empty());  // filled on the first miss
  const std::vector<std::pair<String, String>> cases = {
      {u"index.html", u"text/html"},
      {u"INDEX.HTM", u"text/html"},        // extension case is ignored
      {u"a.tar.gz", u"application/gzip"},  // only the last extension counts
      {u"/srv/photo.JPG", u"image/jpeg"},
      {u"C:\\dir\\pic.png", u"image/png"},
      {u"/dir.d/file", u"application/octet-stream"},  // a dot in a directory is no extension
      {u"noext", u"application/octet-stream"},
      {u"file.", u"application/octet-stream"},
      {u"x.unknownext", u"application/octet-stream"},
      {u"", u"application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(U8(table.GetFileMIMEType(name)), U8(type)) << U8(name);
  EXPECT_FALSE(table.Extensions().empty());
  EXPECT_EQ(table.Extensions().size(), table.MIMETypes().size());

  EXPECT_EQ(U8(table.GetDefaultFileExt(u"Text/HTML")), ".html");  // the first extension stored
  EXPECT_EQ(U8(table.GetDefaultFileExt(u"image/jpeg")), ".jpg");
  EXPECT_EQ(U8(table.GetDefaultFileExt(u"no/such-type")), "");
}

TEST(MimeTable, ListsAreLowerCaseDottedAndUnique) {
  BuiltInTable table;
  table.BuildCache();
  std::set<String> seen;
  for (std::size_t i = 0; i < table.Extensions().size(); ++i) {
    const String& ext = table.Extensions()[i];
    EXPECT_TRUE(seen.insert(ext).second) << U8(ext);
    ASSERT_GE(ext.size(), 2u);
    EXPECT_EQ(ext.front(), u'.');
    EXPECT_EQ(ext, LowerCaseAscii(ext));
    EXPECT_EQ(table.MIMETypes()[i], LowerCaseAscii(table.MIMETypes()[i]));
    EXPECT_NE(table.MIMETypes()[i].find(u'/'), String::npos) << U8(ext);
  }
}

TEST(MimeTable, AddMimeTypeNormalisesAndReportsItsErrors) {
  TIdMimeTable table;
  table.SetOnBuildCache([](TIdMimeTable&) {});  // keep the table to what the test adds
  table.AddMimeType(u"ABC", u"Application/X-Abc");
  table.AddMimeType(u".def", u"application/x-abc");
  EXPECT_EQ(table.Extensions(), (std::vector<String>{u".abc", u".def"}));
  EXPECT_EQ(U8(table.GetFileMIMEType(u"f.Abc")), "application/x-abc");
  EXPECT_EQ(U8(table.GetDefaultFileExt(u"application/x-abc")), ".abc");

  struct Case {
    const char16_t *ext, *type, *message;
  };
  const std::vector<Case> cases = {
      {u"", u"a/b", RSMIMEExtensionEmpty},
      {u"", u"", RSMIMEExtensionEmpty},  // the extension is checked first
      {u"xyz", u"", RSMIMEMIMETypeEmpty},
      {u"abc", u"a/b", RSMIMEMIMEExtAlreadyExists},
      {u".ABC", u"a/b", RSMIMEMIMEExtAlreadyExists},  // same extension after normalising
  };
  for (const auto& c : cases) {
    try {
      table.AddMimeType(c.ext, c.type);
      ADD_FAILURE() << "no exception for " << U8(c.ext);
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(U8(e.ClassName()), "EIdException");
    }
    // Without raising, the same entries are ignored.
    EXPECT_NO_THROW(table.AddMimeType(c.ext, c.type, false));
  }
  EXPECT_EQ(table.Extensions().size(), 2u);
  EXPECT_EQ(U8(table.GetFileMIMEType(u"f.abc")), "application/x-abc");  // the first type stays
}

TEST(MimeTable, BuildCacheEventReplacesTheDefaultFilling) {
  TIdMimeTable table;
  int calls = 0;
  table.SetOnBuildCache([&calls](TIdMimeTable& ASender) {
    ++calls;
    ASender.AddMimeType(u"foo", u"a/foo");
  });
  EXPECT_EQ(U8(table.GetFileMIMEType(u"x.png")), "application/octet-stream");
  EXPECT_EQ(U8(table.GetFileMIMEType(u"x.FOO")), "a/foo");
  EXPECT_EQ(U8(table.GetFileMIMEType(u"x.bar")), "application/octet-stream");
  EXPECT_EQ(calls, 1);  // only while the table is empty
}

class MimeTableOSFile : public ::testing::Test {
 protected:
  void SetUp() override {
    FFileName =
        ::testing::TempDir() + "vextor_mime_types_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ofstream out(FFileName, std::ios::binary);
    out << "# a comment line\n"
           "\n"
           "text/x-override\thtml   # html is overridden in place\r\n"
           "Application/X-New  newext OTHER\n"
           "application/x-second newext\n"  // a later OS entry for newext loses
           "no-slash-type bogus\n"          // not a media type: skipped
           "image/x-none\n"                 // no extensions
           "   # indented comment\n";
  }
  void TearDown() override { std::remove(FFileName.c_str()); }

  std::string FFileName;
};

TEST_F(MimeTableOSFile, OSEntriesOverrideBuiltInOnes) {
  TIdMimeTable table;
  table.SetOSTypesFileName(Utf8ToString(FFileName));
  EXPECT_EQ(U8(table.GetFileMIMEType(u"a.html")), "text/x-override");
  EXPECT_EQ(U8(table.GetFileMIMEType(u"a.NewExt")), "application/x-new");
  EXPECT_EQ(U8(table.GetFileMIMEType(u"a.other")), "application/x-new");
  EXPECT_EQ(U8(table.GetFileMIMEType(u"a.bogus")), "application/octet-stream");
  EXPECT_EQ(U8(table.GetFileMIMEType(u"a.png")), "image/png");  // built-ins remain
  EXPECT_EQ(U8(table.GetDefaultFileExt(u"text/x-override")), ".html");
  EXPECT_EQ(U8(table.GetDefaultFileExt(u"text/html")), ".htm");
  EXPECT_EQ(U8(table.GetDefaultFileExt(u"application/x-second")), "");
}

TEST_F(MimeTableOSFile, FileIsIgnoredWhenNotWantedOrMissing) {
  TIdMimeTable notWanted;
  notWanted.SetOSTypesFileName(Utf8ToString(FFileName));
  notWanted.SetLoadTypesFromOS(false);
  EXPECT_EQ(U8(notWanted.GetFileMIMEType(u"a.html")), "text/html");
  EXPECT_EQ(U8(notWanted.GetFileMIMEType(u"a.newext")), "application/octet-stream");

  TIdMimeTable missing;
  missing.SetOSTypesFileName(Utf8ToString(FFileName + ".does-not-exist"));
  EXPECT_EQ(U8(missing.GetFileMIMEType(u"a.html")), "text/html");
}

TEST(MimeTable, ParsesTheTypesFileFormat) {
  std::istringstream in("a/b x Y\t.z\r\n#c/d e\nf/g#h i\n\tj/k l\n");
  const auto entries = TIdMimeTable::ParseTypesFile(in);
  const std::vector<std::pair<String, String>> expected = {
      {u".x", u"a/b"}, {u".y", u"a/b"}, {u".z", u"a/b"}, {u".l", u"j/k"}};
  EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace vextor
