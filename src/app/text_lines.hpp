#pragma once
// Builds a generated file line by line: every line ends with one line feed, the last one included.
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <utility>

namespace fennox {

class TextLines {
public:
    void line(std::string_view text) {
        text_.append(text);
        text_.push_back('\n');
    }
    template <typename... Args>
    void line(fmt::format_string<Args...> format, Args&&... args) {
        fmt::format_to(std::back_inserter(text_), format, std::forward<Args>(args)...);
        text_.push_back('\n');
    }
    void blank() { text_.push_back('\n'); }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

}  // namespace fennox
