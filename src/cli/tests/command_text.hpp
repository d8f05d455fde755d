#pragma once
// A Command written out on one line, for the probe program and for test failure messages:
// "create name='blog' php=none wp='latest' …".
#include <ostream>
#include <string>

#include "cli/command.hpp"

namespace fennox::cli {

std::string describe(const Command& command);

// GoogleTest prints a Command with this.
void PrintTo(const Command& command, std::ostream* out);

}  // namespace fennox::cli
