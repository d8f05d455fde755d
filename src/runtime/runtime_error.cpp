/*
 * Builds the runtime manager's error values and renders them as text. The factories set the kind
 * and the fields that kind uses; within and answered then return altered copies, so they can be
 * chained in either order. message() puts the context in front of the kind's text, while debug()
 * leaves out the context and the server's answer.
 */
#include "runtime/runtime_error.hpp"

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace fennox::runtime {

RuntimeError RuntimeError::io(int errnum) {
    RuntimeError e(Kind::Io, platform::os_error_text(errnum));
    // The number is kept beside its text so that callers can test errnum() without parsing the
    // message.
    e.errnum_ = errnum;
    return e;
}

RuntimeError RuntimeError::io_text(std::string text) { return RuntimeError(Kind::Io, std::move(text)); }

RuntimeError RuntimeError::checksum(std::string name, std::string expected, std::string got) {
    RuntimeError e(Kind::Checksum, std::move(name));
    e.expected_ = std::move(expected);
    e.got_ = std::move(got);
    return e;
}

RuntimeError RuntimeError::not_found(RuntimeKind kind, std::string version, std::string offered) {
    RuntimeError e(Kind::NotFound, std::move(version));
    e.runtime_kind_ = kind;
    e.offered_ = std::move(offered);
    return e;
}

RuntimeError RuntimeError::other(std::string text) { return RuntimeError(Kind::Other, std::move(text)); }

RuntimeError RuntimeError::within(std::string_view context) const {
    RuntimeError e = *this;
    // The newer context goes in front: within("b") followed by within("a") displays "a: b: " and
    // then the error's own text.
    e.context_ = context_.empty() ? std::string(context) : fmt::format("{}: {}", context, context_);
    return e;
}

RuntimeError RuntimeError::answered(std::string url, int status) const {
    RuntimeError e = *this;
    // A second call replaces the earlier URL and status; the two are always set together.
    e.url_ = std::move(url);
    e.http_status_ = status;
    return e;
}

std::string RuntimeError::message() const {
    if (!context_.empty()) {
        // Clearing the context on a copy sends the inner call straight to the switch below, so the
        // recursion is one level deep.
        RuntimeError bare = *this;
        bare.context_.clear();
        return fmt::format("{}: {}", context_, bare.message());
    }
    switch (kind_) {
        case Kind::Io: return "io: " + text_;
        case Kind::Checksum: return fmt::format("checksum mismatch for {}: expected {}, got {}", text_, expected_, got_);
        case Kind::NotFound: {
            std::string out = fmt::format("no manifest entry for {} {}", display_name(runtime_kind_), text_);
            if (!offered_.empty()) out += fmt::format(" (versions this machine can use: {})", offered_);
            return out;
        }
        case Kind::Other: return text_;
    }
    return text_;
}

// The {:?} format quotes and escapes the strings. For NotFound the offered versions are left out,
// so two errors with equal debug text can still compare unequal.
std::string RuntimeError::debug() const {
    switch (kind_) {
        case Kind::Io: return fmt::format("Io({:?})", text_);
        case Kind::Checksum:
            return fmt::format("Checksum {{ name: {:?}, expected: {:?}, got: {:?} }}", text_, expected_, got_);
        case Kind::NotFound: return fmt::format("NotFound({}, {:?})", kind_name(runtime_kind_), text_);
        case Kind::Other: return fmt::format("Other({:?})", text_);
    }
    return text_;
}

AppError to_app_error(const RuntimeError& error) { return AppError::runtime(error.message()); }

// This has meaning only after answered(); before it the URL is empty and the status is 0.
std::string RuntimeError::where_not_offered() const { return fmt::format("{} answered {}", url_, http_status_); }

std::string not_offered_text(std::string_view what, std::string_view where, std::string_view list) {
    std::string text = fmt::format("{} is not offered at its download source: {}", what, where);
    if (!list.empty()) text += fmt::format(" \u2014 `fennox versions {}` lists the versions that are", list);
    return text;
}

}  // namespace fennox::runtime
