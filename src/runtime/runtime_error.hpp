#pragma once
// The error of the whole runtime manager. Callers outside it keep only the display text.
#include <string>
#include <string_view>

#include "app/app_error.hpp"
#include "runtime/kinds.hpp"

namespace fennox::runtime {

class RuntimeError {
public:
    enum class Kind { Io, Checksum, NotFound, Other };

    // An operating-system error, shown with its system text: "io: No such file or directory (os error 2)".
    static RuntimeError io(int errnum);
    // An I/O failure described by a reader or the HTTP client rather than an errno value.
    static RuntimeError io_text(std::string text);
    // `name` is the runtime and its version ("PHP 8.3.30") or the package file.
    static RuntimeError checksum(std::string name, std::string expected, std::string got);
    // `offered` lists the versions of the kind that can be installed here ("8.0 and later, 7.4.33").
    static RuntimeError not_found(RuntimeKind kind, std::string version, std::string offered = {});
    static RuntimeError other(std::string text);

    // The same error said of something: its display text becomes "{context}: {display text}" (an
    // earlier context stays innermost). Kind, text, errno value and HTTP answer are kept.
    RuntimeError within(std::string_view context) const;

    // The same error, which a server gave: `url` answered the HTTP status `status` (400 or above;
    // 0 for none). The display text does not change.
    RuntimeError answered(std::string url, int status) const;
    // The HTTP status of answered (0 when no server answered with an error), and the URL it was for.
    int http_status() const { return http_status_; }
    const std::string& url() const { return url_; }
    // The server said the file is not there (404 Not Found or 410 Gone): what was asked for is not
    // offered at that place.
    bool not_offered() const { return http_status_ == 404 || http_status_ == 410; }
    // Where a server said so: "{url} answered {status}".
    std::string where_not_offered() const;

    Kind kind() const { return kind_; }
    // The display text, after any context: "io: {}", "checksum mismatch for {}: expected {}, got {}",
    // "no manifest entry for PHP 5.6.40" (followed by " (versions this machine can use: {})" when
    // they are known) or the text alone.
    std::string message() const;
    // Variant and field names with their values, for logs and test failures.
    std::string debug() const;

    // Io: the errno value when the error came from the system, else 0.
    int errnum() const { return errnum_; }
    // Io and Other: the text; Checksum: `name`; NotFound: the version.
    const std::string& text() const { return text_; }
    const std::string& expected() const { return expected_; }
    const std::string& got() const { return got_; }
    RuntimeKind runtime_kind() const { return runtime_kind_; }

    friend bool operator==(const RuntimeError&, const RuntimeError&) = default;

private:
    RuntimeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    std::string expected_;
    std::string got_;
    std::string offered_;
    std::string context_;
    int errnum_ = 0;
    int http_status_ = 0;
    std::string url_;
    RuntimeKind runtime_kind_ = RuntimeKind::Php;
};

// The site operations' form of a runtime error: AppError Runtime with the display text.
AppError to_app_error(const RuntimeError& error);

// What a user is told of a version the download source does not have: "{what} is not offered at
// its download source: {where}", followed by " — `fennox versions {list}` lists the versions that
// are" when `list` names the list that `fennox versions` shows.
std::string not_offered_text(std::string_view what, std::string_view where, std::string_view list = {});

}  // namespace fennox::runtime
