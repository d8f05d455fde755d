/*
 * Builds the command line shown to the user by joining the program and its arguments with single
 * spaces, quoting each word on its own so that a shell splits the line back into the same words.
 */
#include "access/command_display.hpp"

#include <unistd.h>

#include "platform/root_only_path.hpp"

namespace fennox::elevate {
namespace {

bool stands_unquoted(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '@': case '%': case '+': case '=': case ':': case ',': case '.': case '/': case '-': case '_':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string quote_arg(std::string_view word) {
    // An empty word starts out as not plain and comes out as '', since without quotes it would
    // vanish from the line.
    bool plain = !word.empty();
    for (char c : word) plain = plain && stands_unquoted(c);
    if (plain) return std::string(word);
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            // Nothing can be escaped between apostrophes, so the quoting is closed, an escaped
            // apostrophe added and the quoting reopened: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string display_command_as(const std::filesystem::path& program, const std::vector<std::string>& args,
                               bool as_root) {
    std::string line = !as_root && platform::only_root_can_change(program) ? "sudo " : "";
    line += quote_arg(program.string());
    line += ' ';
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) line += ' ';
        line += quote_arg(args[i]);
    }
    return line;
}

std::string display_command(const std::filesystem::path& program, const std::vector<std::string>& args) {
    return display_command_as(program, args, ::geteuid() == 0);
}

}  // namespace fennox::elevate
