/*
 * Checks how FormatEnglish fills placeholders from a list of mixed arguments, first to last.
 * Mismatches are tolerated: the expected results are text, not exceptions.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vextor {
namespace {

TEST(FormatEnglish, FillsPlaceholdersInOrder) {
  EXPECT_EQ(FormatEnglish(u"Not enough data in buffer. (%d/%d)", {25, 20}), u"Not enough data in buffer. (25/20)");
  EXPECT_EQ(FormatEnglish(u"End of stream: Class %s at %d", {String(u"TIdFoo"), 7}),
            u"End of stream: Class TIdFoo at 7");
  // 4000000000 does not fit a signed 32-bit integer, so it shows that unsigned values keep their
  // range. Hexadecimal digits come out in upper case.
  EXPECT_EQ(FormatEnglish(u"%u %x %d", {std::uint32_t{4000000000u}, 255, std::int64_t{-5}}), u"4000000000 FF -5");
  // A doubled percent sign takes no argument, so the text still reaches %s.
  EXPECT_EQ(FormatEnglish(u"100%% of %s", {u"x"}), u"100% of x");
}

TEST(FormatEnglish, MismatchedMissingAndStrayPlaceholders) {
  EXPECT_EQ(FormatEnglish(u"%s|%d", {42, u"text"}), u"42|text");  // kinds swapped: converted
  EXPECT_EQ(FormatEnglish(u"a%sb%dc", {u"1"}), u"a1bc");          // missing argument: left out
  EXPECT_EQ(FormatEnglish(u"a", {1, 2}), u"a");                   // extra arguments ignored
  EXPECT_EQ(FormatEnglish(u"%q%", {}), u"%q%");                   // unknown and trailing '%' kept
  EXPECT_EQ(FormatEnglish(u"%s", {u"%d"}), u"%d");                // arguments are not re-scanned
  EXPECT_EQ(FormatEnglish(u"", {}), u"");
}

}  // namespace
}  // namespace vextor
