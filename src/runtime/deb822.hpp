#pragma once
// Reading deb822 texts, the form of a package archive's indexes and release files and of apt's
// ".sources" files: one stanza of "Field: value" lines per record, stanzas separated by blank
// lines, continuation lines starting with a space or tab, comment lines starting with "#".
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fennox::runtime::deb822 {

// One stanza: field name -> value, continuation lines joined with a space, the value trimmed. Field
// names keep their spelling; look them up with field().
using Stanza = std::vector<std::pair<std::string, std::string>>;

// The stanzas of a text, in order; comment lines are skipped.
std::vector<Stanza> parse(std::string_view text);

// The value of a field, the name compared without regard to letter case; empty when absent.
std::string field(const Stanza& stanza, std::string_view name);

// The white-space separated words of a value.
std::vector<std::string> words(std::string_view text);

}  // namespace fennox::runtime::deb822
