#include <gtest/gtest.h>
#include <sys/capability.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "app/tests/temp_dir.hpp"
#include "platform/file_capability.hpp"

namespace fs = std::filesystem;
using fennox::test_support::TempDir;

namespace {

// A file carrying the capabilities of the text (cap_from_text's form); none for a file without any.
bool make_program(const fs::path& path, const std::optional<std::string>& caps) {
    std::ofstream(path) << "#!/bin/sh\n";
    if (!caps) return true;
    cap_t set = cap_from_text(caps->c_str());
    const bool done = set != nullptr && cap_set_file(path.c_str(), set) == 0;
    cap_free(set);
    return done;
}

// Only a grant the kernel hands to whoever runs the file counts: the capability permitted and effective.
TEST(BindsPrivilegedPorts, OnlyAPermittedAndEffectiveGrantOfTheCapabilityCounts) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting file capabilities needs root";
    TempDir dir;
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false},
        {"cap_net_bind_service=ep", true},
        {"cap_net_bind_service,cap_chown=ep", true},
        {"cap_net_bind_service=p", false},
        {"cap_net_bind_service=i", false},
        {"cap_chown=ep", false},
    };
    int n = 0;
    for (const auto& [caps, binds] : cases) {
        const fs::path program = dir / ("nginx" + std::to_string(n++));
        ASSERT_TRUE(make_program(program, caps)) << caps.value_or("none");
        EXPECT_EQ(fennox::platform::binds_privileged_ports(program), binds) << caps.value_or("none");
    }
    // A link leads to the file that runs; a file that is not there grants nothing.
    fs::create_symlink(dir / "nginx1", dir / "link");
    EXPECT_TRUE(fennox::platform::binds_privileged_ports(dir / "link"));
    EXPECT_FALSE(fennox::platform::binds_privileged_ports(dir / "missing"));
}

}  // namespace
