#pragma once
// Whole files as text, for tests that prepare state on disk and read back what a run left.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fennox::test_support {

// The file's bytes; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes the bytes, creating the missing parent folders.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace fennox::test_support
