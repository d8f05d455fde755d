/*
 * Builds provisioning errors through named factories and turns them into display text. The main
 * text of every kind shares one field; the second checksum, the step and the exit code are filled
 * only by the factories whose message uses them. The operating-system forms of io() compose their
 * text first and go through the plain form. to_app_error() passes on the finished text alone, so
 * the kind, step and exit code must be read before that conversion.
 */
#include "provision/provision_error.hpp"

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace fennox::provision {

std::string_view step_name(ProvisionStep step) {
    switch (step) {
        case ProvisionStep::Download: return "Download";
        case ProvisionStep::Extract: return "Extract";
        case ProvisionStep::Config: return "Config";
        case ProvisionStep::DbCreate: return "DbCreate";
        case ProvisionStep::CoreInstall: return "CoreInstall";
        case ProvisionStep::MagicLoginPlugin: return "MagicLoginPlugin";
        case ProvisionStep::Done: return "Done";
    }
    // Reached only by a value outside the enumerators, since the switch names each of them.
    return "Done";
}

ProvisionError ProvisionError::download(std::string text) { return {Kind::Download, std::move(text)}; }

ProvisionError ProvisionError::checksum(std::string expected, std::string got) {
    ProvisionError e(Kind::Checksum, std::move(expected));
    e.got_ = std::move(got);
    return e;
}

ProvisionError ProvisionError::wp_cli(ProvisionStep step, std::int32_t exit_code, std::string output) {
    ProvisionError e(Kind::WpCli, std::move(output));
    e.step_ = step;
    e.exit_code_ = exit_code;
    return e;
}

ProvisionError ProvisionError::db_unreachable(std::string address) { return {Kind::DbUnreachable, std::move(address)}; }

ProvisionError ProvisionError::io(std::string detail) { return {Kind::Io, std::move(detail)}; }

// With what "create" and path "/a/b" the stored text is "create /a/b: " and the system's wording;
// the leading "io: " is added later by message(), so it must not be part of `what`.
ProvisionError ProvisionError::io(std::string_view what, const std::filesystem::path& path, int errnum) {
    return io(fmt::format("{} {}: {}", what, path.string(), platform::os_error_text(errnum)));
}

ProvisionError ProvisionError::io(std::string_view what, const std::filesystem::path& path, const std::error_code& ec) {
    return io(fmt::format("{} {}: {}", what, path.string(), platform::os_error_text(ec)));
}

ProvisionError ProvisionError::other(std::string text) { return {Kind::Other, std::move(text)}; }

std::string ProvisionError::message() const {
    switch (kind_) {
        case Kind::Download: return "download failed: " + text_;
        case Kind::Checksum: return fmt::format("checksum mismatch: expected {}, got {}", text_, got_);
        case Kind::WpCli: return fmt::format("wp-cli step {} failed (exit {}): {}", step_name(step_), exit_code_, text_);
        case Kind::DbUnreachable: return "database unreachable at " + text_;
        case Kind::Io: return "io: " + text_;
        case Kind::Other: return text_;
    }
    return text_;
}

AppError to_app_error(const ProvisionError& error) { return AppError::provision(error.message()); }

}  // namespace fennox::provision
