#pragma once
// The proof that an unpacked runtime is whole before it counts as installed: its main program runs
// and answers its version question. No catalogue row pins a digest for every download, so a body
// cut short on the way (and announced at that length) is caught here, not by the site that fails
// to start with it later.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "runtime/kinds.hpp"
#include "runtime/runtime_error.hpp"

namespace fennox::runtime {

// How long the version question may take.
inline constexpr std::chrono::seconds version_answer_limit{30};

// The argument a kind's main program answers its version to: "-v" for nginx, Apache and PHP,
// "--version" for the database servers; none for kinds without a program of their own (WP-CLI,
// Adminer, Mailpit).
std::optional<std::string_view> version_flag(RuntimeKind kind);

// Runs `exe {flag}` for a runtime unpacked into `root` (its library folders as LD_LIBRARY_PATH, no
// PHP configuration scanned) and passes when it exits with status 0. A program whose answer names a
// missing "GLIBC_" version, or a shared library the system does not have, passes too: it is whole,
// it only needs more of the system, and the site operations say so. Otherwise Other "{label} was
// not installed: …" saying what went wrong. A caught SIGINT or SIGTERM ends the question at once.
std::expected<void, RuntimeError> check_version_answer(RuntimeKind kind, std::string_view label,
                                                       const std::filesystem::path& root,
                                                       const std::filesystem::path& exe,
                                                       std::chrono::milliseconds limit = version_answer_limit);

}  // namespace fennox::runtime
