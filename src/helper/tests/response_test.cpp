/*
 * Pins what callers of the helper read from a response: the exact JSON text and the exit status.
 * Whole strings are compared, so a changed key order, an added space or a renamed code fails here.
 * Text that cannot be serialised has to give an empty result instead of broken JSON.
 */
#include <gtest/gtest.h>

#include "helper/response.hpp"

namespace fennox::helper {
namespace {

TEST(HelperResponse, SerialisesCompactWithKeysInFixedOrder) {
    EXPECT_EQ(*HelperResponse::ok("add-hosts-entry", true).serialize(),
              R"({"status":"ok","action":"add-hosts-entry","changed":true,"detail":null})");
    EXPECT_EQ(*HelperResponse::ok("allow-port-bind", false, {{"granted", "cap_net_bind_service"}}).serialize(),
              R"({"status":"ok","action":"allow-port-bind","changed":false,"detail":{"granted":"cap_net_bind_service"}})");
    EXPECT_EQ(*HelperResponse::error("uninstall-ca", HelperErrorCode::CertutilFailed, "boom").serialize(),
              R"({"status":"error","action":"uninstall-ca","code":"certutil_failed","message":"boom"})");
    // A command line that did not parse has no action to name, so the response carries "*" in its
    // place.
    EXPECT_EQ(*parse_failure_response().serialize(),
              R"({"status":"error","action":"*","code":"invalid_argument","message":"failed to parse arguments"})");
}

TEST(HelperResponse, EscapesControlCharactersAndKeepsUtf8) {
    // The space after \x01 ends the hex escape. The raw string expects backslashes as written,
    // while the two UTF-8 bytes need an ordinary literal.
    const auto text = HelperResponse::error("x", HelperErrorCode::HostsIo, "a\"b\\c\nd\x01 \xC3\xA9").serialize();
    EXPECT_EQ(*text, R"({"status":"error","action":"x","code":"hosts_io","message":"a\"b\\c\nd\u0001 )"
                     "\xC3\xA9\"}");
}

TEST(HelperResponse, InvalidUtf8CannotBeSerialised) {
    // The byte 0xFF occurs in no valid UTF-8 text.
    EXPECT_FALSE(HelperResponse::error("x", HelperErrorCode::HostsIo, "\xFF").serialize().has_value());
}

TEST(HelperErrorCode, ExitStatusesFollowTheTable) {
    // The statuses do not follow the row order: PortBindFailed is 7 and Unsupported is 6.
    const std::vector<std::tuple<HelperErrorCode, std::string, std::string, int>> table{
        {HelperErrorCode::InvalidArgument, "invalid_argument", "InvalidArgument", 2},
        {HelperErrorCode::NotElevated, "not_elevated", "NotElevated", 3},
        {HelperErrorCode::HostsIo, "hosts_io", "HostsIo", 4},
        {HelperErrorCode::CertutilFailed, "certutil_failed", "CertutilFailed", 5},
        {HelperErrorCode::PortBindFailed, "port_bind_failed", "PortBindFailed", 7},
        {HelperErrorCode::Unsupported, "unsupported", "Unsupported", 6},
    };
    for (const auto& [code, text, name, status] : table) {
        EXPECT_EQ(serialize(code), text);
        EXPECT_EQ(variant_name(code), name);
        EXPECT_EQ(exit_code(code), status);
        // A response built from a code must end the process with that code's own status.
        EXPECT_EQ(HelperResponse::error("a", code, "m").exit_code(), status);
    }
    EXPECT_EQ(HelperResponse::ok("a", false).exit_code(), 0);
}

}  // namespace
}  // namespace fennox::helper
