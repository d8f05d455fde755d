#pragma once
// Reading fennox-helper's reply: one JSON object on a line of its standard output.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace fennox::elevate {

// The helper's error kinds, as its replies name them.
enum class HelperErrorCode { InvalidArgument, NotElevated, HostsIo, CertutilFailed, PortBindFailed, Unsupported };

// "InvalidArgument", "NotElevated", "HostsIo", "CertutilFailed", "PortBindFailed", "Unsupported".
std::string_view variant_name(HelperErrorCode code);

struct ReplyOk {
    friend bool operator==(const ReplyOk&, const ReplyOk&) = default;
};
struct ReplyError {
    HelperErrorCode code = HelperErrorCode::InvalidArgument;
    std::string message;
    friend bool operator==(const ReplyError&, const ReplyError&) = default;
};
using HelperReply = std::variant<ReplyOk, ReplyError>;

// The reply in the helper's standard output (already decoded as UTF-8). Only the first line that
// begins with "{" after leading white space is read; it must hold one JSON object and nothing but
// JSON white space around it: "status" exactly "ok" or "error"; for "ok" a boolean "changed", a text
// "action" and a "detail" of any value; for "error" a text "action", a "code" among the helper's six
// texts and a text "message"; each of these keys once, other keys ignored. None when there is no
// such line or it breaks a rule; later lines are never tried.
std::optional<HelperReply> read_helper_reply(std::string_view output);

}  // namespace fennox::elevate
