/*
 * Decides by the command's type, and for two types by an option as well, whether a run goes
 * without the instance lock.
 */
#include "cli/read_only.hpp"

#include <type_traits>

namespace fennox::cli {

bool is_read_only(const Command& command) {
    return std::visit(
        [](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Blueprints>) return !c.save.has_value();
            if constexpr (std::is_same_v<C, Prune>) return !c.yes;
            // A type not named here takes the lock.
            return std::is_same_v<C, Info> || std::is_same_v<C, List> || std::is_same_v<C, Access> ||
                   std::is_same_v<C, Versions>;
        },
        command);
}

}  // namespace fennox::cli
