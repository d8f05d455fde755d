/*
 * Pins the exact wording of the application, configuration and lock errors. One table pairs each
 * factory's message with its full text, and a second checks where in_file puts the path. A change
 * of wording therefore has to be made here too.
 */
#include <gtest/gtest.h>

#include "app/app_error.hpp"
#include "app/config_error.hpp"
#include "app/instance_lock.hpp"

using namespace fennox;

TEST(ErrorTexts, EveryVariantDisplaysItsText) {
    // Most kinds put a prefix before the text they are given, but conflict, user_path and other
    // pass it through unchanged. port_busy has two forms, with and without a range. io_errno(2)
    // has to turn the bare number into the system's words plus the number, the same shape as the
    // texts handed to io by hand.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {AppError::not_found("site 3").message(), "not found: site 3"},
        {AppError::conflict("domain a.local already exists").message(), "domain a.local already exists"},
        {AppError::validation("bad").message(), "validation: bad"},
        {AppError::port_busy().message(), "no free port available"},
        {AppError::port_busy("61536..=61535").message(), "no free port available in range 61536..=61535"},
        {AppError::runtime("io: x").message(), "runtime: io: x"},
        {AppError::tls("certificate generation failed: y").message(), "tls: certificate generation failed: y"},
        {AppError::provision("p").message(), "provision: p"},
        {AppError::service("s").message(), "service: s"},
        {AppError::internal("no free port found in range 10000..=63535").message(),
         "internal: no free port found in range 10000..=63535"},
        {AppError::user_path("export: cannot write in /etc: Permission denied (os error 13)").message(),
         "export: cannot write in /etc: Permission denied (os error 13)"},
        {ConfigError::io("Not a directory (os error 20)").message(), "io error: Not a directory (os error 20)"},
        {ConfigError::io_errno(2).message(), "io error: No such file or directory (os error 2)"},
        {ConfigError::toml_de("x").message(), "config parse error: x"},
        {ConfigError::toml_ser("x").message(), "config serialize error: x"},
        {ConfigError::config("x").message(), "invalid configuration: x"},
        {ConfigError::path_not_found("/a/b").message(), "path not found: /a/b"},
        {ConfigError::no_project_dirs().message(), "could not resolve platform project directories"},
        {ConfigError::other("plain").message(), "plain"},
        {LockError::already_running(4242).message(),
         "Fennox is already running (pid 4242) and owns the sites. Close it and try again."},
        {LockError::io("Permission denied (os error 13)").message(),
         "could not take the instance lock: Permission denied (os error 13)"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run shows every text that differs.
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
    // debug gives the variant's name, with its text quoted in parentheses, or the bare name when
    // there is none.
    EXPECT_EQ(AppError::port_busy().debug(), "PortBusy");
    EXPECT_EQ(AppError::port_busy("61536..=61535").debug(), "PortBusy(\"61536..=61535\")");
    EXPECT_EQ(AppError::tls("t").debug(), "Tls(\"t\")");
}

// The file or folder an error is about is named once, between the kind's words and the cause.
TEST(ErrorTexts, ConfigErrorsNameTheirFileOnce) {
    // in_file puts the path after the kind's prefix and before the cause. path_not_found already
    // carries its path, so adding the same one must not print it twice.
    const std::pair<ConfigError, std::string> cases[] = {
        {ConfigError::io_errno(20).in_file("/h/.config/fennox"), "io error: /h/.config/fennox: Not a directory (os error 20)"},
        {ConfigError::toml_de("expected `=` at line 9 column 15").in_file("/h/config.toml"),
         "config parse error: /h/config.toml: expected `=` at line 9 column 15"},
        {ConfigError::config("default_php: bad").in_file("/h/config.toml"),
         "invalid configuration: /h/config.toml: default_php: bad"},
        {ConfigError::path_not_found("/a/b").in_file("/a/b"), "path not found: /a/b"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}
