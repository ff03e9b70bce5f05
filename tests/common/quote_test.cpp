/*
 * Checks how text is made visible inside double quotes for messages. Printable UTF-8 passes
 * through unchanged, valid but invisible characters are escaped by code point, and bytes that do
 * not decode are escaped one by one. The last test checks the printability rule on single code
 * points.
 */
#include "programs/common/quote.hpp"

#include <gtest/gtest.h>

namespace visagen::common {
namespace {

TEST(Quote, KeepsPrintableUTF8) {
  EXPECT_EQ(Quote(""), R"("")");
  EXPECT_EQ(Quote("12px"), R"("12px")");
  EXPECT_EQ(Quote("a b"), R"("a b")");
  EXPECT_EQ(Quote("\xC3\xA9t\xC3\xA9"), "\"\xC3\xA9t\xC3\xA9\"");                // été
  EXPECT_EQ(Quote("\xE6\x97\xA5\xE6\x9C\xAC"), "\"\xE6\x97\xA5\xE6\x9C\xAC\"");  // 日本
  EXPECT_EQ(Quote("\xF0\x9F\x98\x80"), "\"\xF0\x9F\x98\x80\"");                  // an emoji
  // These three bytes are valid input, so they must not be mistaken for a decoding failure.
  EXPECT_EQ(Quote("\xEF\xBF\xBD"), "\"\xEF\xBF\xBD\"");                          // U+FFFD itself is printable
}

TEST(Quote, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(Quote("say \"hi\""), R"("say \"hi\"")");
  EXPECT_EQ(Quote("a\\b"), R"("a\\b")");
  EXPECT_EQ(Quote("\a\b\f\n\r\t\v"), R"("\a\b\f\n\r\t\v")");
  // The explicit length is needed because the text starts with a NUL, which would otherwise end
  // the string at once.
  EXPECT_EQ(Quote(std::string("\0\x01\x1b\x7f", 4)), R"("\x00\x01\x1b\x7f")");
  EXPECT_EQ(Quote("\xC2\x85"), R"("\u0085")");  // a C1 control
}

TEST(Quote, EscapesInvisibleCharacters) {
  EXPECT_EQ(Quote("\xE2\x80\x8B"), R"("\u200b")");  // zero-width space
  EXPECT_EQ(Quote("\xEF\xBB\xBF"), R"("\ufeff")");  // byte-order mark
  // The literal is split because a hex escape takes in every hex digit that follows, including the
  // "0".
  EXPECT_EQ(Quote("1\xC2\xA0"
                  "0"),
            R"("1\u00a00")");                               // no-break space
  EXPECT_EQ(Quote("\xE2\x80\xAF"), R"("\u202f")");          // narrow no-break space
  EXPECT_EQ(Quote("\xE2\x80\xA8"), R"("\u2028")");          // line separator
  // Code points above U+FFFF need the eight-digit \U form.
  EXPECT_EQ(Quote("\xF3\xA0\x80\x81"), R"("\U000e0001")");  // a tag character
  EXPECT_EQ(Quote("\xEE\x80\x80"), R"("\ue000")");          // private use
}

TEST(Quote, EscapesEachByteOfInvalidUTF8) {
  EXPECT_EQ(Quote("\xFF"), R"("\xff")");
  EXPECT_EQ(Quote("a\xE2\x82"), R"("a\xe2\x82")");                // cut short
  EXPECT_EQ(Quote("\xC0\xAF"), R"("\xc0\xaf")");                  // overlong
  EXPECT_EQ(Quote("\xED\xA0\x80"), R"("\xed\xa0\x80")");          // a surrogate
  EXPECT_EQ(Quote("\xF4\x90\x80\x80"), R"("\xf4\x90\x80\x80")");  // above U+10FFFF
  // Split for the same reason: "1" is an ordinary character after the bad byte, giving \x80 and
  // then 1.
  EXPECT_EQ(Quote("\x80"
                  "1"),
            R"("\x801")");
}

// The ASCII space counts as printable, but the other spaces tested, 0xA0 and 0x3000, do not.
TEST(IsPrintable, FollowsTheUnicodeCategories) {
  EXPECT_TRUE(IsPrintable(' '));
  EXPECT_TRUE(IsPrintable('~'));
  EXPECT_FALSE(IsPrintable(0x7F));
  EXPECT_FALSE(IsPrintable(0xA0));
  EXPECT_TRUE(IsPrintable(0xA1));
  EXPECT_FALSE(IsPrintable(0xAD));    // soft hyphen, a format character
  EXPECT_FALSE(IsPrintable(0x3000));  // ideographic space
  EXPECT_TRUE(IsPrintable(0x4E00));
  EXPECT_FALSE(IsPrintable(0x10FFFF));
}

}  // namespace
}  // namespace visagen::common
