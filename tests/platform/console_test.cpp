#include "platform/console.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vextor {
namespace {

TEST(ConsoleInput, LinesAreDecodedLenientlyUntilTheEnd) {
  std::istringstream input(std::string("plain\r\n\n  spaced \r\n\xC3\xA9\xFF\xC3 x\nend\r\r\nlast"));
  std::ostringstream output;
  TConsole console(input, output);
  const char16_t* const expected[] = {
      u"plain",                 // CR LF line end
      u"",                      // empty line
      u"  spaced ",             // nothing else is trimmed
      u"\u00E9\uFFFD\uFFFD x",  // a bad byte and a truncated sequence each become U+FFFD
      u"end\r",                 // only one CR before the LF belongs to the line end
      u"last",                  // no line end at the end of the input
  };
  String line;
  for (const char16_t* want : expected) {
    ASSERT_TRUE(console.ReadLn(line));
    EXPECT_EQ(line, want);
  }
  EXPECT_FALSE(console.ReadLn(line));
  EXPECT_EQ(line, u"");
  EXPECT_FALSE(console.ReadLn(line));  // and stays at the end
}

TEST(ConsoleInput, NulBytesAndLongLinesAreData) {
  const std::string longLine(3 << 20, 'a');
  std::istringstream input(std::string("a\0b\n", 4) + longLine + "\n");
  std::ostringstream output;
  TConsole console(input, output);
  String line;
  ASSERT_TRUE(console.ReadLn(line));
  EXPECT_EQ(line, String(u"a\0b", 3));
  ASSERT_TRUE(console.ReadLn(line));
  EXPECT_EQ(line.size(), longLine.size());
}

TEST(ConsoleOutput, BufferedUntilFlushAndEncodedAsUtf8) {
  std::istringstream input;
  std::ostringstream output;
  {
    TConsole console(input, output);
    console.Write(u"URL> ");
    console.WriteLn(u"\u00E9\U0001F600");
    console.WriteLn();
    console.Write(String(u"x") + char16_t{0xD800});
    EXPECT_EQ(output.str(), "");
    console.Flush();
    EXPECT_EQ(output.str(), "URL> \xC3\xA9\xF0\x9F\x98\x80\r\n\r\nx\xEF\xBF\xBD");
    console.Write(u"tail");
  }
  EXPECT_EQ(output.str(), "URL> \xC3\xA9\xF0\x9F\x98\x80\r\n\r\nx\xEF\xBF\xBDtail");  // flushed when destroyed
}

TEST(ConsoleOutput, LargeOutputArrivesWholeAndInOrder) {
  std::istringstream input;
  std::ostringstream output;
  TConsole console(input, output);
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    const String text = u"line " + IntToStr(i) + String(100, u'\u00E9');
    console.WriteLn(text);
    expected += StringToUtf8(text) + "\r\n";
  }
  console.Write(String(1 << 20, u'z'));
  expected += std::string(1 << 20, 'z');
  console.Flush();
  EXPECT_EQ(output.str(), expected);
}

TEST(ConsoleArgumentsTest, SkipsTheProgramNameAndDecodesLeniently) {
  const char* const argv[] = {"vextor", "a.example", "-v", "\xE2\x82", ""};
  EXPECT_EQ(ConsoleArguments(5, argv), (std::vector<String>{u"a.example", u"-v", u"\uFFFD", u""}));
  EXPECT_TRUE(ConsoleArguments(1, argv).empty());
}

}  // namespace
}  // namespace vextor
