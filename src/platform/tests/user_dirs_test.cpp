/*
 * Runs xdg_base_dirs over a table of environments without touching the real environment or user
 * database. Each row's map and optional home are handed over through two callbacks, and the three
 * resulting folders, or the absence of a result, are compared with the row.
 */
#include <gtest/gtest.h>
#include <map>

#include "platform/user_dirs.hpp"

using namespace fennox::platform;

namespace {

// An empty `passwd_home` stands for a user with no home on record, and an empty `expected` for no
// result at all.
struct Case {
    const char* label;
    std::map<std::string, std::string> env;
    std::optional<std::string> passwd_home;
    std::optional<std::array<const char*, 3>> expected;  // data, config, cache
};

}  // namespace

TEST(XdgBaseDirs, ResolvesFromEnvironmentHomeAndPasswd) {
    // A result needs all three folders: with only XDG_DATA_HOME=/d and no home, config and cache
    // have no base, so the whole lookup yields nothing.
    const std::vector<Case> cases = {
        {"home only", {{"HOME", "/home/ann"}}, std::nullopt,
         std::array{"/home/ann/.local/share", "/home/ann/.config", "/home/ann/.cache"}},
        {"xdg wins over home",
         {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}},
         std::nullopt, std::array{"/d", "/c", "/k"}},
        {"relative xdg ignored", {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "rel/data"}}, std::nullopt,
         std::array{"/home/ann/.local/share", "/home/ann/.config", "/home/ann/.cache"}},
        {"empty xdg ignored", {{"HOME", "/h"}, {"XDG_CACHE_HOME", ""}}, std::nullopt,
         std::array{"/h/.local/share", "/h/.config", "/h/.cache"}},
        {"no HOME falls back to passwd", {}, std::string("/var/lib/svc"),
         std::array{"/var/lib/svc/.local/share", "/var/lib/svc/.config", "/var/lib/svc/.cache"}},
        {"relative HOME falls back to passwd", {{"HOME", "here"}}, std::string("/p"),
         std::array{"/p/.local/share", "/p/.config", "/p/.cache"}},
        {"nothing at all", {}, std::nullopt, std::nullopt},
        {"all three xdg set without any home", {{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}},
         std::nullopt, std::array{"/d", "/c", "/k"}},
        {"some xdg without any home", {{"XDG_DATA_HOME", "/d"}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto got = xdg_base_dirs(
            [&](const char* name) -> std::optional<std::string> {
                auto it = c.env.find(name);
                // Unset must differ from set but empty: the row with XDG_CACHE_HOME="" passes an
                // empty string through and still expects /h/.cache.
                if (it == c.env.end()) return std::nullopt;
                return it->second;
            },
            [&] { return c.passwd_home; });
        // Fatal on purpose, since the lines below dereference both optionals; a mismatch ends the
        // test and skips the remaining rows.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->data_home, (*c.expected)[0]);
        EXPECT_EQ(got->config_home, (*c.expected)[1]);
        EXPECT_EQ(got->cache_home, (*c.expected)[2]);
    }
}
