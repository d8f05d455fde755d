/*
 * Checks the UTF-8 helpers on literal byte sequences: one table drives both validity and lossy
 * replacement, then come trimming and splitting at Unicode white space, and last the search for a
 * control character. Non-ASCII input is written as hex escapes, so the tested bytes do not depend
 * on the encoding of the source.
 */
#include <gtest/gtest.h>

#include "app/utf8.hpp"

using namespace fennox;

TEST(Utf8, StrictValidityAndLossyReplacement) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    // U+FFFD, expected once per broken subpart. In \xE0\x80\xAF the byte after 0xE0 would have to
    // be at least 0xA0, so 0xE0 stands alone, and neither byte after it can start a character:
    // three replacements.
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80", true, "\xC3\xA9t\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80"},
        {"\xC0\xAF", false, r + r},                      // overlong form
        {"\xE0\x80\xAF", false, r + r + r},              // overlong three-byte form
        {"\xED\xA0\x80", false, r + r + r},              // a surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r},      // above U+10FFFF
        {"a\xE2\x80", false, "a" + r},                   // cut short at the end
        {"\xE2\x80z", false, r + "z"},                   // cut short before another character
        {"\xFF", false, r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lossy);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    }
}

TEST(Utf8, UnicodeWhiteSpaceTrimsAndSplits) {
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", nel = "\xC2\x85";
    EXPECT_EQ(trim_unicode_space(" \t" + nbsp + "a b" + ideographic + "\r\n"), "a b");
    EXPECT_EQ(trim_start_unicode_space(nbsp + " {x} "), "{x} ");
    EXPECT_EQ(trim_unicode_space(nbsp + nel + ideographic), "");
    // A broken sequence is no white space, nor is U+FEFF (a byte-order mark).
    EXPECT_EQ(trim_unicode_space("\xC2 x \xEF\xBB\xBF"), "\xC2 x \xEF\xBB\xBF");
    // The tab and the no-break space form one run, so no empty piece comes between them. The views
    // point into a temporary string that lives until the comparison is done.
    EXPECT_EQ(split_unicode_space("127.0.0.1\t" + nbsp + "a.local  # x"),
              (std::vector<std::string_view>{"127.0.0.1", "a.local", "#", "x"}));
    EXPECT_TRUE(split_unicode_space(" " + ideographic + "\t").empty());
    EXPECT_TRUE(split_unicode_space("").empty());
    EXPECT_EQ(split_unicode_space("\xC3\xA9t\xC3\xA9"), (std::vector<std::string_view>{"\xC3\xA9t\xC3\xA9"}));
}

TEST(Utf8, TheFirstControlCharacter) {
    // The explicit length 4 keeps the NUL in the text; from the literal alone the string would end
    // before it.
    const std::pair<std::string, std::optional<char32_t>> cases[] = {
        {"basic", std::nullopt},
        {"caf\xC3\xA9 \xE2\x80\x94 8.3", std::nullopt},
        {"two\nlines", U'\n'},
        {"tab\there\r", U'\t'},
        {std::string("nul\0", 4), U'\0'},
        {"del\x7F", 0x7F},
        {"c1 \xC2\x9B[2J", 0x9B},
        {"\xC2\xA0no-break space", std::nullopt},
        {"broken \xC2 byte", std::nullopt},
    };
    for (const auto& [text, control] : cases) EXPECT_EQ(first_control_character(text), control) << text;
}
