#pragma once
// The whole network access of the runtime manager: stream a URL into a file, read a URL into a text.
//
// Every request is one GET with the user agent "curl/8.5.0"; TLS 1.2 or newer with the system's
// certificate store; only http and https; at most 5 redirects, and a download that began on https
// never follows a redirect to http; the body of a redirect may hold at most max_text_bytes; 30
// seconds to connect; a transfer that moves no byte for `stall_timeout`, or too few (see Options), is
// abandoned, and so is one under way when SIGINT or SIGTERM is caught (platform::catch_interrupts),
// within a second, with the reason "stopped by {signal}".
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/progress.hpp"
#include "runtime/runtime_error.hpp"

namespace fennox::runtime::download {

inline constexpr const char* user_agent = "curl/8.5.0";
inline constexpr long max_redirects = 5;
inline constexpr std::uint64_t max_text_bytes = 10485760;  // 10 MiB

struct Options {
    // A transfer with no progress for this long fails, and so does one that moves fewer than
    // `low_speed_bytes` in any such stretch.
    std::chrono::seconds stall_timeout{60};
    std::uint64_t low_speed_bytes = 1024;
    // Trust this CA bundle instead of the system's (tests with a loopback TLS server).
    std::optional<std::filesystem::path> ca_file;
};

// Streams the body of `url` into `dest`, creating missing parent folders. The body goes to a part
// file beside `dest` (".{file name}.part-" and a random suffix) that is renamed over it once complete,
// so `dest` is either its old self or the whole new body. A process killed meanwhile leaves its part
// file behind; see remove_partial_downloads. `progress` is called after every chunk with the bytes written so far
// and the Content-Length when the response has one.
// Errors: Other "download {url}: {reason}" before the response head arrives (the URL does not parse,
// resolve or connect, TLS, too many redirects, status 400 or above, which the error keeps: see
// RuntimeError::http_status); Io after it (the connection
// breaks or stalls while the body is read, a local file fails).
std::expected<void, RuntimeError> download_to_file(std::string_view url, const std::filesystem::path& dest,
                                                   const ProgressFn& progress, const Options& options = {});

// Deletes the part files that downloads into `dir` to a file whose name begins with `name_prefix`
// have left behind. Only for callers that hold the lock under which every such download runs, so
// that no part still being written is among them. Failures are ignored.
void remove_partial_downloads(const std::filesystem::path& dir, std::string_view name_prefix);

// Reads the body of `url` as text; bytes that are not valid UTF-8 become U+FFFD.
// Errors: Other "fetch {url}: {reason}" before the response head, Other "read {url}: {reason}" while
// reading the body or when it passes max_text_bytes.
std::expected<std::string, RuntimeError> fetch_text(std::string_view url, const Options& options = {});

// Whether a redirect from `from_url` to `to_url` may be followed: the target must be http or https,
// and an https URL may only lead to https.
bool redirect_allowed(std::string_view from_url, std::string_view to_url);

// `bytes` with every sequence that is not valid UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace fennox::runtime::download
