#pragma once
// The error of WordPress provisioning, and the steps of an installation a failure is filed under.
// Callers keep only its display text (message()).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "app/app_error.hpp"

namespace fennox::provision {

enum class ProvisionStep { Download, Extract, Config, DbCreate, CoreInstall, MagicLoginPlugin, Done };

// The step's name as users read it: "Download", "Extract", "Config", "DbCreate", "CoreInstall",
// "MagicLoginPlugin", "Done".
std::string_view step_name(ProvisionStep step);

class ProvisionError {
public:
    enum class Kind {
        Download,       // "download failed: {}"
        Checksum,       // "checksum mismatch: expected {}, got {}"
        WpCli,          // "wp-cli step {} failed (exit {}): {}"
        DbUnreachable,  // "database unreachable at {}"
        Io,             // "io: {}"
        Other,          // "{}"
    };

    static ProvisionError download(std::string text);
    static ProvisionError checksum(std::string expected, std::string got);
    // `output` is shown whole: callers mask secrets in it first (see secrets.hpp).
    static ProvisionError wp_cli(ProvisionStep step, std::int32_t exit_code, std::string output);
    static ProvisionError db_unreachable(std::string address);
    // `detail` is the text after "io: ".
    static ProvisionError io(std::string detail);
    // An operating-system error on a path: "io: {what} {path}: {os error text}".
    static ProvisionError io(std::string_view what, const std::filesystem::path& path, int errnum);
    static ProvisionError io(std::string_view what, const std::filesystem::path& path, const std::error_code& ec);
    static ProvisionError other(std::string text);

    Kind kind() const { return kind_; }
    // WpCli only.
    ProvisionStep step() const { return step_; }
    std::int32_t exit_code() const { return exit_code_; }
    // WpCli: the output; Checksum: the expected value; every other kind: its text.
    const std::string& text() const { return text_; }

    std::string message() const;

    friend bool operator==(const ProvisionError&, const ProvisionError&) = default;

private:
    ProvisionError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    std::string got_;
    ProvisionStep step_ = ProvisionStep::Download;
    std::int32_t exit_code_ = 0;
};

// AppError Provision carrying the display text.
AppError to_app_error(const ProvisionError& error);

}  // namespace fennox::provision
