#pragma once
// Shared pieces of the access tests: small programs written by the test, the built helper, and the
// guard that the machine's hosts file is never touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/scoped_env.hpp"
#include "app/tests/temp_dir.hpp"

namespace fennox::access::test {

using test_support::ScopedEnv;
using test_support::TempDir;

// Writes an executable shell script: "#!/bin/sh", then `body`.
void write_script(const std::filesystem::path& path, const std::string& body);

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

// The lines of a file, without their line feeds.
std::vector<std::string> read_lines(const std::filesystem::path& path);

// fennox-helper as its own tests run it: the program's build for tests, which performs the same run
// but works on the hosts file a test names (the installed program, run as root, would take the
// system's).
struct RealHelper {
    std::filesystem::path program;
    std::string hosts_variable;  // the variable through which the helper is told its hosts file
};
RealHelper real_helper();

// Every access test checks at its end that the machine's hosts file is exactly as it was.
class AccessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::string hosts_before_;
};

}  // namespace fennox::access::test
