#include "support.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace fennox::access::test {

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void write_script(const fs::path& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

RealHelper real_helper() { return RealHelper{FENNOX_HELPER_UNDER_TEST, "FENNOX_TEST_HOSTS_PATH"}; }

void AccessTest::SetUp() { hosts_before_ = read_text("/etc/hosts"); }

void AccessTest::TearDown() {
    EXPECT_EQ(read_text("/etc/hosts"), hosts_before_) << "the machine's hosts file changed during the test";
}

}  // namespace fennox::access::test
