/*
 * Sorts a subcommand's words into options and positional values in one left-to-right pass, so the
 * first error or help request met decides the result. read_option_word splits each word, and the
 * subcommand's spec tells whether an option takes a value. Options go straight to the output,
 * while positionals wait in their own list until the pass is over.
 */
#include "cli/word_scan.hpp"

namespace fennox::cli {

namespace {

// Bytes of the UTF-8 sequence that starts with `lead` (the text was checked to be valid UTF-8).
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

std::optional<OptionWord> read_option_word(std::string_view word) {
    if (word.size() < 2 || word.front() != '-' || word == "--") return std::nullopt;
    if (word.starts_with("--")) {
        const auto eq = word.find('=');
        if (eq == std::string_view::npos) return OptionWord{std::string(word), std::nullopt};
        // Only the first "=" splits, so "--name=a=b" gives the value "a=b".
        return OptionWord{std::string(word.substr(0, eq)), std::string(word.substr(eq + 1))};
    }
    // For "-é" the lead byte 0xC3 gives length 2, so the name keeps the whole character and an
    // error message never shows half of one.
    const auto length = std::min(sequence_length(static_cast<unsigned char>(word[1])), word.size() - 1);
    return OptionWord{"-" + std::string(word.substr(1, length)), std::nullopt};
}

bool is_help_option(std::string_view name) { return name == "-h" || name == "--help"; }

ScanResult scan_subcommand_words(const SubcommandSpec& sub, std::span<const std::string> words) {
    std::vector<std::string> out;
    std::vector<std::string> values;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            // Nothing after "--" is examined, so even "--help" is a plain value there.
            values.insert(values.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            break;
        }
        const auto option = read_option_word(word);
        if (!option) {
            values.push_back(word);
            continue;
        }
        if (is_help_option(option->name)) {
            if (option->value) return unexpected_value(*option->value, option->name);
            return HelpRequested{};
        }
        const ArgSpec* arg = sub.find_long(option->name);
        if (arg == nullptr) return unexpected_argument(option->name);
        if (arg->kind == ArgSpec::Kind::Flag) {
            if (option->value) return unexpected_value(*option->value, arg->long_name);
            out.push_back(word);
            continue;
        }
        out.emplace_back(arg->long_name);
        // Tests that a value was given, not that it has text: "--name=" passes an empty word on
        // and leaves the next word alone.
        if (option->value) {
            out.push_back(*option->value);
            continue;
        }
        if (i + 1 == words.size()) return value_required(arg->display());
        const std::string& next = words[i + 1];
        // read_option_word gives nullopt for "--" too, so that word is tested by itself, and first
        // below, before next_option is dereferenced.
        if (const auto next_option = read_option_word(next); next_option || next == "--") {
            // An option this command knows leaves the value missing; an unknown one is the error itself.
            if (next == "--" || is_help_option(next_option->name) || sub.find_long(next_option->name) != nullptr) {
                return value_required(arg->display());
            }
            return unexpected_argument(next_option->name);
        }
        out.push_back(next);
        ++i;
    }
    if (!values.empty()) {
        out.emplace_back("--");
        out.insert(out.end(), values.begin(), values.end());
    }
    return out;
}

}  // namespace fennox::cli
