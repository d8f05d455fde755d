/*
 * Pins the on-disk form of a cached version list and the rules for using it. A CachedIndex couples
 * a fetch time with version texts; serialize_cached_index turns it into compact JSON, and
 * parse_cached_index turns text back or yields nothing when the text breaks a rule. is_fresh then
 * judges the parsed value against a clock reading and a TTL, both passed in, so the table needs no
 * real time. The last two tests go through real files, where writing creates the folders and
 * reading must not expose an open descriptor to child processes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runtime/version_cache.hpp"
#include "support.hpp"

using namespace fennox::runtime::versions;
using namespace std::chrono_literals;

TEST(VersionCache, WrittenFormIsByteExact) {
    EXPECT_EQ(serialize_cached_index({1700000000, {"8.3.1", "8.2.0"}}),
              R"({"fetched_at":1700000000,"versions":["8.3.1","8.2.0"]})");
    EXPECT_EQ(serialize_cached_index({0, {}}), R"({"fetched_at":0,"versions":[]})");
    EXPECT_EQ(serialize_cached_index({18446744073709551615ull, {"a\"b\\c\n\x01"}}),
              "{\"fetched_at\":18446744073709551615,\"versions\":[\"a\\\"b\\\\c\\n\\u0001\"]}");
}

TEST(VersionCache, AcceptedForms) {
    struct Case {
        const char* text;
        std::uint64_t time;
        std::vector<std::string> versions;
    };
    // Key order is free, unknown keys are skipped even when nested, and a two-element array is
    // read by position as time, then versions.
    const std::vector<Case> cases = {
        {R"({"fetched_at":5,"versions":["1.2.3"]})", 5, {"1.2.3"}},
        {R"({"versions":["1.2.3","1.2.2"],"fetched_at":7})", 7, {"1.2.3", "1.2.2"}},
        {R"({"fetched_at":5,"extra":{"a":[1,{"b":null}]},"versions":[]})", 5, {}},
        {R"([9,["6.8"]])", 9, {"6.8"}},
        {" \n{\"fetched_at\" : 1 , \"versions\" : [ ] }\n\t ", 1, {}},
        {R"({"fetched_at":18446744073709551615,"versions":[]})", 18446744073709551615ull, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_cached_index(c.text);
        // This stops the test on failure because the next lines dereference the optional.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->fetched_at, c.time);
        EXPECT_EQ(got->versions, c.versions);
    }
}

TEST(VersionCache, RefusedFormsCountAsAbsent) {
    for (const char* text : {
             R"({"fetched_at":5,"fetched_at":6,"versions":[]})",  // a key twice
             R"({"fetched_at":5,"versions":[],"versions":["1.2.3"]})",
             R"({"fetched_at":5,"versions":[],"x":1,"x":2})",
             R"({"fetched_at":-1,"versions":[]})",  // negative
             R"({"fetched_at":1.5,"versions":[]})",  // fractional
             R"({"fetched_at":1.0,"versions":[]})",
             R"({"fetched_at":1e3,"versions":[]})",
             R"({"fetched_at":18446744073709551616,"versions":[]})",  // beyond 64 bits
             R"({"fetched_at":"5","versions":[]})",
             R"({"fetched_at":5,"versions":[1]})",  // a non-string version
             R"({"fetched_at":5,"versions":"1.2.3"})",
             R"({"fetched_at":5})",  // a key missing
             R"({"versions":[]})",
             R"([5])",
             R"([5,[],1])",
             R"(["5",[]])",
             R"({"fetched_at":5,"versions":[]} x)",  // more than white space after
             R"({"fetched_at":5,"versions":[]}{})",
             "{\"fetched_at\":5,\"versions\":[\"\xff\"]}",  // not UTF-8
             "null",
             "",
         }) {
        EXPECT_FALSE(parse_cached_index(text).has_value()) << text;
    }
}

TEST(VersionCache, FreshnessTable) {
    struct Case {
        std::uint64_t fetched_at;
        std::uint64_t now;
        std::chrono::seconds ttl;
        bool versions;
        bool fresh;
    };
    // Age is now minus fetched_at, and fresh means age < TTL: 86399 < 86400 passes, 86400 < 86400
    // does not. For t + 500 a plain unsigned subtraction would wrap to a huge age and look stale,
    // hence the expected age of 0.
    const std::uint64_t t = 1'700'000'000;
    const std::vector<Case> cases = {
        {t, t, 86400s, true, true},
        {t, t + 86399, 86400s, true, true},
        {t, t + 86400, 86400s, true, false},  // stale from the TTL on
        {t, t + 90000, 86400s, true, false},
        {t + 500, t, 86400s, true, true},  // ahead of the clock: age 0
        {t, t, 0s, true, false},           // TTL 0 is never fresh
        {t + 500, t, 0s, true, false},
        {t, t, 86400s, false, false},  // an empty list is never fresh
        {t, t, -5s, true, false},
    };
    for (const auto& c : cases) {
        CachedIndex index{c.fetched_at, c.versions ? std::vector<std::string>{"1.2.3"} : std::vector<std::string>{}};
        EXPECT_EQ(is_fresh(index, c.now, c.ttl), c.fresh)
            << "fetched " << c.fetched_at << " now " << c.now << " ttl " << c.ttl.count();
    }
}

TEST(VersionCache, FileRoundTripCreatesFolders) {
    // The process id keeps parallel runs apart, and the removal clears what an earlier process
    // with the same id may have left, so the folders really are missing before the write.
    auto dir = std::filesystem::temp_directory_path() / ("fennox-cache-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto file = dir / "a" / "b" / "mysql-versions.json";
    ASSERT_TRUE(write_cached_index(file, {42, {"8.0.36"}}));
    std::ifstream in(file, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text, R"({"fetched_at":42,"versions":["8.0.36"]})");
    auto back = read_cached_index(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fetched_at, 42u);
    EXPECT_FALSE(read_cached_index(dir / "missing.json"));
    EXPECT_FALSE(read_cached_index(dir));  // a folder is not a cache file
    std::filesystem::remove_all(dir);
}

TEST(VersionCache, ReadingHoldsNoDescriptorAChildWouldInherit) {
    fennox::runtime::test::TempDir dir;
    std::optional<CachedIndex> read;
    auto leaked = fennox::runtime::test::inheritable_fds_while_reading(
        dir / "php-versions-linux-x64.json", R"({"fetched_at":42,"versions":["8.3.30"]})",
        [&] { read = read_cached_index(dir / "php-versions-linux-x64.json"); });
    // An empty optional means the open file was never observed, which would prove nothing; only a
    // present but empty list shows that no inheritable descriptor existed.
    ASSERT_TRUE(leaked) << "the cache file was never opened";
    EXPECT_TRUE(leaked->empty());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->versions, std::vector<std::string>{"8.3.30"});
}
