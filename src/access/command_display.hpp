#pragma once
// The helper command line a user can paste into a POSIX shell to make a change by hand.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fennox::elevate {

// The word as a shell reads it back unchanged: words made only of letters, digits and
// @ % + = : , . / - _ stand as they are; any other word (an empty one too) is put between
// apostrophes, an apostrophe inside becoming '\''.
std::string quote_arg(std::string_view word);

// "{program} {args...}", every word through quote_arg. The helper acts only with root rights, so
// when fennox does not run as root the line starts with "sudo ", but only for a program that no
// account but root can change (platform::only_root_can_change): one in a folder of the user's own
// (~/.local/libexec, a FENNOX_HELPER or PATH folder of theirs) is not to be run with root's rights
// on the user's word.
std::string display_command(const std::filesystem::path& program, const std::vector<std::string>& args);

// The same for a caller that runs as root (`as_root`) or not.
std::string display_command_as(const std::filesystem::path& program, const std::vector<std::string>& args,
                               bool as_root);

}  // namespace fennox::elevate
