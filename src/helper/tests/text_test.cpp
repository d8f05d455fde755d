#include <gtest/gtest.h>

#include "helper/text.hpp"

namespace fennox::helper::text {
namespace {

TEST(Utf8, ValidityRejectsOverlongsSurrogatesAndTruncation) {
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong slash
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // truncated
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xFF"));
}

TEST(Utf8, LossyDecodingReplacesEachInvalidPiece) {
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8_lossy("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");  // one replacement for a cut-off sequence
    EXPECT_EQ(utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(UnicodeSpace, TrimAndSplitUseTheWhiteSpaceProperty) {
    EXPECT_EQ(trim("\xC2\xA0 \tx y\xE2\x80\xA8\r\n"), "x y");
    EXPECT_EQ(trim("\xE3\x80\x80"), "");  // ideographic space only
    EXPECT_EQ(trim("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // a byte-order mark is not white space

    const auto pieces = split_whitespace("127.0.0.1\xC2\xA0\xC2\xA0" "a.local\tb c");
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0], "127.0.0.1");
    EXPECT_EQ(pieces[1], "a.local");
    EXPECT_EQ(pieces[3], "c");
}

}  // namespace
}  // namespace fennox::helper::text
