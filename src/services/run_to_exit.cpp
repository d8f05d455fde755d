/*
 * Turns captured output and time limits into text fit for messages.
 */
#include "services/run_to_exit.hpp"

#include <fmt/format.h>

#include "app/utf8.hpp"

namespace fennox::services {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string output_text(std::string_view bytes) {
    // Decoding comes before trimming, so the positions below index the repaired text.
    std::string text = utf8_lossy(bytes);
    size_t begin = 0, end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string time_limit_text(std::chrono::milliseconds limit) {
    // 60000 gives "60 seconds"; 1500 leaves a remainder of 500 and stays in milliseconds.
    if (limit.count() % 1000 == 0) return fmt::format("{} seconds", limit.count() / 1000);
    return fmt::format("{} ms", limit.count());
}

}  // namespace fennox::services
