/*
 * Checks the four validators for acceptance and for the exact text of each refusal. Three tests
 * pass a table of inputs to expect_cases, which runs the given validator on every row and compares
 * its error with the expected message; the other two call the validators directly, for the order
 * of the label tests and for the returned thumbprint. Messages are compared as whole strings, so
 * rewording one in the validators breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "helper/validators.hpp"

namespace fennox::helper {
namespace {

struct Case {
    std::string input;
    std::string message;  // empty: accepted
};

void expect_cases(const std::vector<Case>& cases, auto validate) {
    for (const auto& c : cases) {
        // All rows share the same assertion lines, so the trace is what tells which input failed.
        SCOPED_TRACE("input: '" + c.input + "'");
        const auto result = validate(c.input);
        // The error is read only on a failed result, because error() is undefined while a value is
        // held.
        if (c.message.empty()) {
            EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
        } else {
            // ASSERT is needed because the next line reads error(). It returns from this function,
            // so one wrongly accepted input also skips the remaining rows of its table.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.message);
        }
    }
}

TEST(ValidateLoopbackIp, AcceptsLoopbackAndNamesEachRefusal) {
    const std::string invalid = "invalid IP address";
    const std::string not_loopback = "IP must be a loopback address";
    expect_cases(
        {
            {"127.0.0.1", ""},
            {"127.1.2.3", ""},
            {"127.255.255.255", ""},
            {"::1", ""},
            {"0:0:0:0:0:0:0:1", ""},
            {"0::1", ""},
            {"10.0.0.1", not_loopback},
            {"0.0.0.0", not_loopback},
            {"::ffff:127.0.0.1", not_loopback},
            {"::", not_loopback},
            {"fe80::1", not_loopback},
            {" 127.0.0.1", invalid},
            {"127.0.0.1 ", invalid},
            {"127.0.0.01", invalid},
            {"127.0.0", invalid},
            {"127.0.0.1.1", invalid},
            {"127.0.0.256", invalid},
            {"localhost", invalid},
            {"[::1]", invalid},
            {"::1%lo", invalid},
            {"::ffff:127.0.0.01", invalid},
            {"1::2::3", invalid},
            {"", invalid},
        },
        validate_loopback_ip);
}

TEST(ValidateHostname, AcceptsPlainNamesAndNamesEachRefusal) {
    const std::string label_length = "invalid hostname label length";
    const std::string dash = "hostname label may not start/end with '-'";
    const std::string bad_char = "invalid character in hostname";
    const std::string length = "hostname length out of range";
    // 4 labels of 63 plus 3 dots = 255 bytes; trimmed to 253 and 254.
    const std::string l63(63, 'a');
    const std::string long_name = l63 + "." + l63 + "." + l63 + "." + l63;
    // Cutting long_name to 253 or 254 bytes leaves a last label of 61 or 62 characters, within the
    // label limit, so only the total length decides those two rows.
    expect_cases(
        {
            {"blog.local", ""},
            {"Example.LOCAL", ""},
            {"a-b.c-d.test", ""},
            {"x1.local", ""},
            {l63 + ".local", ""},
            {long_name.substr(0, 253), ""},
            {long_name.substr(0, 254), length},
            {"", length},
            {"caf\xC3\xA9.local", "non-ascii hostname"},
            {"localhost", "hostname must have an extension, such as .local or .test"},
            {"a..local", label_length},
            {".a.local", label_length},
            {"a.local.", label_length},
            {std::string(64, 'a') + ".local", label_length},
            {"-a.local", dash},
            {"a-.local", dash},
            {"a.-local", dash},
            {"a_b.local", bad_char},
            {"a b.local", bad_char},
            {"a.lo*cal", bad_char},
        },
        validate_hostname);
}

TEST(ValidateHostname, ChecksLabelsInOrderWithAllTestsPerLabel) {
    // The first label fails its character test before the second label's length is looked at.
    EXPECT_EQ(validate_hostname("a_b..local").error(), "invalid character in hostname");
    // The labels are "ab", "" and "-local": the empty second one is reported before the dash of
    // the third is seen.
    EXPECT_EQ(validate_hostname("ab..-local").error(), "invalid hostname label length");
}

TEST(ValidateThumbprint, TrimsAndUpperCases) {
    const std::string hex40 = "0123456789abcdef0123456789ABCDEF01234567";
    const auto ok = validate_thumbprint("  " + hex40 + "\t");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, "0123456789ABCDEF0123456789ABCDEF01234567");
    // These spaces take two and three bytes, so trimming has to decode characters and not just
    // compare bytes.
    EXPECT_TRUE(validate_thumbprint("\xC2\xA0" + hex40 + "\xE2\x80\x83").has_value());  // no-break and em space

    const std::string message = "thumbprint must be 40 hex characters";
    // The inputs have 39 digits, 41 digits, 40 characters with a "g", none, and 20 digits, a space
    // and 19 digits. The last is 40 bytes long as well, so only the character test can refuse it;
    // trimming does not touch inner spaces.
    for (const std::string& bad : {hex40.substr(0, 39), hex40 + "0", hex40.substr(0, 39) + "g", std::string(),
                                   hex40.substr(0, 20) + " " + hex40.substr(20, 19)}) {
        SCOPED_TRACE(bad);
        ASSERT_FALSE(validate_thumbprint(bad).has_value());
        EXPECT_EQ(validate_thumbprint(bad).error(), message);
    }
}

TEST(ValidateSiteId, AcceptsHostsKeysOnly) {
    // The rows also fix the order of the tests: blank first, then line breaks, then the key
    // format. "1\n" gets the line break message, and " 1 " is refused because the value is not
    // trimmed before it is parsed.
    const std::string not_a_key = "site_id must be a decimal number, optionally followed by @ and 16 lowercase hex digits";
    expect_cases(
        {
            {"1", ""},
            {"42", ""},
            {"007", ""},
            {"7@0123456789abcdef", ""},
            {"7@0123456789ABCDEF", not_a_key},
            {"7@", not_a_key},
            {"7@0123456789abcdef 1", not_a_key},
            {"", "empty site_id"},
            {"   ", "empty site_id"},
            {"\xC2\xA0\t", "empty site_id"},
            {"1\n", "site_id may not contain a line break"},
            {"1\r2", "site_id may not contain a line break"},
            {" 1 ", not_a_key},
            {"abc", not_a_key},
            {"1#2", not_a_key},
            {"-1", not_a_key},
        },
        validate_site_id);
}

}  // namespace
}  // namespace fennox::helper
