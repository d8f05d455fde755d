#include "platform/pid_file.hpp"

#include <array>
#include <charconv>
#include <string>

#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"

namespace fennox::platform {

namespace {

// The UTF-8 forms of the white-space characters beyond ASCII (U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
constexpr std::array<std::string_view, 19> kUnicodeSpace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// Removes one white-space character from the front (or back); false when there is none.
bool drop_space(std::string_view& text, bool front) {
    if (text.empty()) return false;
    char edge = front ? text.front() : text.back();
    if (kAsciiSpace.find(edge) != std::string_view::npos) {
        front ? text.remove_prefix(1) : text.remove_suffix(1);
        return true;
    }
    for (std::string_view space : kUnicodeSpace) {
        if (front ? text.starts_with(space) : text.ends_with(space)) {
            front ? text.remove_prefix(space.size()) : text.remove_suffix(space.size());
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::uint32_t> parse_pid_text(std::string_view text) {
    while (drop_space(text, true)) {
    }
    while (drop_space(text, false)) {
    }
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> read_pid_file(const std::filesystem::path& pid_file) {
    auto text = read_file(pid_file);
    if (!text) return std::nullopt;
    return parse_pid_text(*text);
}

int write_pid_file(const std::filesystem::path& pid_file, std::uint32_t pid) {
    std::error_code ec;
    if (pid_file.has_parent_path()) std::filesystem::create_directories(pid_file.parent_path(), ec);
    // Not flushed to disk: every start writes it again, and after a crash of the machine the process
    // it names is gone anyway.
    auto staged = StagedFile::write(pid_file, std::to_string(pid), 0644, Flush::Skip);
    if (!staged) return staged.error();
    return staged->commit(ReplaceMode::Replace);
}

int write_pid_file_below(const std::filesystem::path& root, const std::filesystem::path& relative,
                         std::uint32_t pid) {
    return write_file_atomic_below(root, relative, std::to_string(pid), 0644, ReplaceMode::Replace, Flush::Skip);
}

}  // namespace fennox::platform
