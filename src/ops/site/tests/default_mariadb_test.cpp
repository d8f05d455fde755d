/*
 * Checks which MariaDB versions a host's glibc can run, and which version is chosen when the
 * configured one cannot run there.
 */
#include <gtest/gtest.h>

#include "ops/site/default_mariadb.hpp"

using namespace fennox;
using namespace fennox::ops;

namespace {

TEST(MariadbRunsOn, NewerSeriesNeedGlibc228) {
    // For 11.4 the limit itself, 2.16, is enough; from 11.5 on it is 2.28.
    EXPECT_TRUE(mariadb_runs_on("11.4.5", {2, 16}));
    EXPECT_FALSE(mariadb_runs_on("11.4.5", {2, 15}));
    EXPECT_TRUE(mariadb_runs_on("11.5.0", {2, 28}));
    EXPECT_FALSE(mariadb_runs_on("11.5.0", {2, 27}));
    EXPECT_FALSE(mariadb_runs_on("12.0.1", {2, 17}));
    // The major number decides first: 3.0 passes although its minor is below 28, and 1.99 fails
    // below.
    EXPECT_TRUE(mariadb_runs_on("12.0.1", {3, 0}));
    EXPECT_FALSE(mariadb_runs_on("10.11.9", {1, 99}));
}

TEST(ChooseMariadb, KeepsTheConfiguredVersionUnlessTheHostCannotRunIt) {
    int asked = 0;
    // Counts its calls, to show that the newest version is looked up only when needed.
    auto newest = [&]() -> std::optional<std::string> { return ++asked, "11.4.7"; };
    EXPECT_EQ(choose_mariadb("11.8.2", std::nullopt, newest), "11.8.2");
    EXPECT_EQ(choose_mariadb("11.8.2", runtime::GlibcVersion{2, 36}, newest), "11.8.2");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(choose_mariadb("11.8.2", runtime::GlibcVersion{2, 17}, newest), "11.4.7");
    EXPECT_EQ(asked, 1);
    // With no newest version to be had, the choice falls back to a fixed 11.4.5.
    EXPECT_EQ(choose_mariadb("11.8.2", runtime::GlibcVersion{2, 17}, [] { return std::optional<std::string>(); }),
              "11.4.5");
}

}  // namespace
