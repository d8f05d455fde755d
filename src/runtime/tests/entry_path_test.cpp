#include <gtest/gtest.h>

#include "runtime/entry_path.hpp"

namespace fennox::runtime {
namespace {

TEST(SanitizeEntryPath, TableOfNames) {
    struct Case {
        const char* name;
        std::optional<std::string_view> prefix;
        std::optional<std::string> result;
    };
    const std::optional<std::string_view> none;
    const Case cases[] = {
        {"nginx-1.30.2/conf/nginx.conf", "nginx-1.30.2/", "conf/nginx.conf"},
        {"nginx-1.30.2/", "nginx-1.30.2/", ""},
        {"README", "nginx-1.30.2/", "README"},            // outside the root: full name
        {"ab", "abc/", "ab"},                             // prefix longer than the name
        {"a\\b\\c.txt", none, "a/b/c.txt"},
        {"root\\a.txt", "root/", "a.txt"},               // backslashes turn before the prefix test
        {"root/a.txt", "root\\", "root/a.txt"},          // a prefix with a backslash never matches
        {"/etc/x", none, "etc/x"},
        {"./a//b/./c", none, "a/b/c"},
        {"./", none, ""},
        {"", none, ""},
        {"a/../b", none, std::nullopt},
        {"..", none, std::nullopt},
        {"../x", none, std::nullopt},
        {"C:/x", none, std::nullopt},
        {"x/y:z", none, std::nullopt},
        {":", none, std::nullopt},
        {"a/..b/c", none, "a/..b/c"},                    // only a whole ".." part is unsafe
        {"...", none, "..."},
        {"wordpress/../../x", "wordpress/", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_entry_path(c.name, c.prefix), c.result) << "'" << c.name << "'";
    }
}

}  // namespace
}  // namespace fennox::runtime
