/*
 * Checks how a requested PHP version becomes a full one. A fixed alias table completes short names
 * and leaves other text as it is; the resolver trims the request, tries the Debian bundles first
 * on Linux, and then falls back to that table. The tests take the table alone, then the resolver
 * with an empty manifest, then with two bundles.
 */
#include <gtest/gtest.h>

#include "runtime/php_version.hpp"

namespace fennox::runtime {
namespace {

TEST(PhpVersion, AliasTable) {
    // "7" means 7.0.33 here, not the newest 7.x, and the listed 5.x names lead to 5.6.40. Matching
    // is case-sensitive, so "LATEST" comes back unchanged.
    const std::pair<const char*, const char*> rows[] = {
        {"latest", "8.5.5"}, {"8", "8.5.5"},    {"8.5", "8.5.5"},  {"8.4", "8.4.20"}, {"8.3", "8.3.30"}, {"8.2", "8.2.28"},
        {"8.1", "8.1.32"},   {"8.0", "8.0.30"}, {"7.4", "7.4.33"}, {"7.3", "7.3.33"}, {"7.2", "7.2.34"}, {"7.1", "7.1.33"},
        {"7", "7.0.33"},     {"7.0", "7.0.33"}, {"5", "5.6.40"},   {"5.0", "5.6.40"}, {"5.3", "5.6.40"}, {"5.6", "5.6.40"},
        {"LATEST", "LATEST"}, {"5.7", "5.7"},   {"9", "9"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(php_version_alias(in), out) << in;
}

TEST(PhpVersion, ResolveKeepsFullVersionsAndTrims) {
    // With no bundles to match, both platforms must give the same answer.
    const debbundle::Manifest none;
    struct Case {
        const char* in;
        const char* out;
    };
    // Malformed text such as "8..1" is passed through, not rejected.
    const Case cases[] = {{" 8.3 ", "8.3.30"}, {"7", "7.0.33"},     {"latest", "8.5.5"}, {"8.3.0", "8.3.0"},
                          {"8.3.0.1", "8.3.0.1"}, {"5.7", "5.7"},   {"LATEST", "LATEST"}, {"8..1", "8..1"},
                          {"..", ".."}};
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_php_version(none, std::nullopt, c.in, Platform::WindowsX64), c.out) << c.in;
        EXPECT_EQ(resolve_php_version(none, std::nullopt, c.in, Platform::LinuxX64), c.out) << c.in;
    }
}

TEST(PhpVersion, OnLinuxTheBundlesComeFirst) {
    auto manifest = debbundle::parse_php_manifest(R"({"versions": {
        "7.4.33": {"exe": "usr/bin/php7.4", "min_glibc": "2.31", "debs": []},
        "7.3.31": {"exe": "usr/bin/php7.3", "min_glibc": "2.28", "debs": []}}})");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(resolve_php_version(*manifest, std::nullopt, "7", Platform::LinuxX64), "7.4.33");
    // 7.4.33 needs glibc 2.31, so a 2.28 host gets the next bundle down.
    EXPECT_EQ(resolve_php_version(*manifest, GlibcVersion{2, 28}, "7", Platform::LinuxX64), "7.3.31");
    EXPECT_EQ(resolve_php_version(*manifest, std::nullopt, "7", Platform::WindowsX64), "7.0.33");
    EXPECT_EQ(resolve_php_version(*manifest, std::nullopt, "7.4", Platform::WindowsX64), "7.4.33");
    // No bundle begins with 8.3, so the alias table answers on Linux too.
    EXPECT_EQ(resolve_php_version(*manifest, std::nullopt, "8.3", Platform::LinuxX64), "8.3.30");
}

}  // namespace
}  // namespace fennox::runtime
