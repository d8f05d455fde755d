/*
 * Checks how version texts are ordered, filtered, merged and validated before a list is handed
 * out. Apart from the WordPress key and the single glibc check, the functions change the caller's
 * list in place, so each test compares the list afterwards. Comparison is by number, part by part,
 * and the filter cases sit on both sides of each limit.
 */
#include <gtest/gtest.h>

#include "runtime/version_order.hpp"

using namespace fennox::runtime;
using namespace fennox::runtime::versions;
using List = std::vector<std::string>;

TEST(VersionOrder, NewestFirstIsNumericAndStable) {
    List list{"8.0.9", "10.1.0", "8.0.10"};
    sort_newest_first(list);
    EXPECT_EQ(list, (List{"10.1.0", "8.0.10", "8.0.9"}));
    // Equal keys keep their first-found order.
    List same{"8.0", "8.0.0", "08.0.0"};
    sort_newest_first(same);
    EXPECT_EQ(same, (List{"8.0", "8.0.0", "08.0.0"}));
}

TEST(VersionOrder, WordPressKeyHasFourParts) {
    EXPECT_EQ(wordpress_sort_key("3.7.1.10"), (std::array<std::uint32_t, 4>{3, 7, 1, 10}));
    EXPECT_EQ(wordpress_sort_key("6.8"), (std::array<std::uint32_t, 4>{6, 8, 0, 0}));
    // A fifth part is ignored, and a part that is not a number counts as 0.
    EXPECT_EQ(wordpress_sort_key("1.2.3.4.5"), (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(wordpress_sort_key("1.2.3.x"), (std::array<std::uint32_t, 4>{1, 2, 3, 0}));
}

TEST(VersionOrder, MySqlAndMariaDbFilters) {
    struct Case {
        void (*filter)(List&);
        List in;
        List want;
    };
    // The limits are exact: 5.7.44 and 10.1.48 are the last legacy versions kept, while 5.7.45 and
    // 10.1.49 fall out. Current MariaDB starts at 10.4, so 10.3.39 is dropped.
    const std::vector<Case> cases = {
        {filter_mysql_legacy, {"8.0.36", "5.7.44", "5.7.45", "5.6.51"}, {"5.7.44", "5.6.51"}},
        {filter_mysql_current, {"9.1.0", "8.0.36", "5.7.44"}, {"9.1.0", "8.0.36"}},
        {filter_mariadb_legacy, {"10.1.49", "10.1.48", "10.0.38"}, {"10.1.48", "10.0.38"}},
        {filter_mariadb_current, {"11.4.5", "10.4.0", "10.3.39"}, {"11.4.5", "10.4.0"}},
    };
    for (const auto& c : cases) {
        auto list = c.in;
        c.filter(list);
        EXPECT_EQ(list, c.want);
    }
}

TEST(VersionOrder, MariaDbGlibcGate) {
    struct Case {
        std::optional<GlibcVersion> host;
        List want;
    };
    const List all{"11.5.2", "11.4.5"};
    // 11.4.5 needs glibc 2.16 and 11.5.2 needs a newer one, met by 2.28 but not by 2.17. The major
    // number decides first, so 1.99 is below 2.16 and 3.0 above 2.28. An unknown host filters
    // nothing.
    const std::vector<Case> cases = {
        {GlibcVersion{2, 17}, {"11.4.5"}},
        {GlibcVersion{2, 28}, {"11.5.2", "11.4.5"}},
        {GlibcVersion{2, 15}, {}},
        {GlibcVersion{2, 16}, {"11.4.5"}},
        {GlibcVersion{3, 0}, {"11.5.2", "11.4.5"}},
        {GlibcVersion{1, 99}, {}},
        {std::nullopt, {"11.5.2", "11.4.5"}},
    };
    for (const auto& c : cases) {
        auto list = all;
        filter_mariadb_glibc(list, c.host);
        EXPECT_EQ(list, c.want) << (c.host ? std::to_string(c.host->major) + "." + std::to_string(c.host->minor) : "unknown");
    }
    EXPECT_TRUE(mariadb_runs_on_glibc("12.0.1", GlibcVersion{2, 28}));
    EXPECT_FALSE(mariadb_runs_on_glibc("12.0.1", GlibcVersion{2, 27}));
}

TEST(VersionOrder, MergeInsertsBundleVersionsOnce) {
    List list{"8.5.5", "8.4.20", "7.4.33"};
    // 7.4.33 is in both lists and stays single; 8.4.3 goes below 8.4.20 because 3 < 20, though as
    // text it would sort above.
    merge_php_versions(list, {"7.4.33", "8.4.3", "5.6.33"});
    EXPECT_EQ(list, (List{"8.5.5", "8.4.20", "8.4.3", "7.4.33", "5.6.33"}));
}

TEST(VersionOrder, InvalidVersionsAreDropped) {
    // "latest" is kept, so the rule does not demand digits; empty parts, as in "..5" and "1.2.",
    // and a trailing newline are what it refuses here.
    List list{"8.3.1", "..5", "1.2.", "latest", "8.0.36", "8.0.3\n"};
    drop_invalid_versions(list);
    EXPECT_EQ(list, (List{"8.3.1", "latest", "8.0.36"}));
}
