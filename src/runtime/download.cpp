/*
 * Fetches a URL over HTTP or HTTPS with libcurl, into a file or into a string. Both entry points
 * set up a handle with http_agent and run it through perform, which follows redirects itself and
 * passes just the body of a final 2xx response to the caller's on_body. A ResponseState, filled by
 * on_header and read by the write callback, tells that body from a redirect's and decides whether
 * a failure belongs to the head or the body. StallWatch ends transfers that hang, crawl or are
 * interrupted. Files are written under a part name and renamed once complete, so dest does not
 * show a half-written download.
 */
#include "runtime/download.hpp"

#include "app/utf8.hpp"

#include <cerrno>
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/fd.hpp"
#include "platform/interrupts.hpp"
#include "platform/unique_file.hpp"
#include "runtime/fs_util.hpp"
#include "runtime/text.hpp"

namespace fennox::runtime::download {

namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

void global_init() {
    // curl_global_init must run before any handle is made; call_once makes threads that arrive
    // together wait until the first has finished it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view scheme_of(std::string_view url) {
    std::size_t colon = url.find("://");
    // Text without "://", such as a relative path, has an empty scheme, which redirect_allowed
    // refuses.
    if (colon == std::string_view::npos) return {};
    return url.substr(0, colon);
}

// What one request has seen of its responses: the current response's status, and whether the head of
// a successful (2xx) response has ended, after which failures are errors of the body.
struct ResponseState {
    long status = 0;
    bool head_done = false;
    std::optional<std::uint64_t> content_length;
    std::uint64_t skipped = 0;  // body bytes of a response that is not the final one (a redirect's)
};

// libcurl calls this once per header line. It must return the full byte count, as any other value
// ends the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<ResponseState*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A status line starts a new response, and one request may bring several, such as an
        // interim 100 before the 200. Nothing from the earlier one may carry over.
        state->status = 0;
        state->head_done = false;
        state->content_length.reset();
        state->skipped = 0;
        std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            std::string_view code = line.substr(space + 1, 3);
            long status = 0;
            // "HTTP/1.1 200 OK" gives the code "200", built up as 2, 20, 200. A character that is
            // no digit sets the value back to 0.
            for (char c : code) status = (c >= '0' && c <= '9') ? status * 10 + (c - '0') : 0;
            state->status = status;
        }
    } else if (text::trim(line).empty()) {
        // The blank line ends the head. For a 302 head_done stays false, so the bytes that follow
        // count as skipped and do not reach on_body.
        if (state->status >= 200 && state->status < 300) state->head_done = true;
    } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        if (text::iequals(text::trim(line.substr(0, colon)), "content-length")) {
            state->content_length = text::parse_u64(text::trim(line.substr(colon + 1)));
        }
    }
    return size * count;
}

// Connections are opened close-on-exec, so no child started meanwhile inherits one.
curl_socket_t open_socket(void*, curlsocktype, struct curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The settings every request shares.
std::expected<CurlHandle, RuntimeError> http_agent(const Options& options, ResponseState& state) {
    global_init();
    CurlHandle handle(curl_easy_init());
    if (!handle) return std::unexpected(RuntimeError::other("tls connector: the HTTP client could not be set up"));
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed one hop at a time below, so every hop passes redirect_allowed.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // A status of 400 or above becomes CURLE_HTTP_RETURNED_ERROR, so an error page is not saved as
    // if it were the wanted body.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    // Sets the lowest version accepted, TLS 1.2; newer ones remain possible.
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host that was asked for, on top of the
    // chain check above.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 16384L);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    // The handle keeps this pointer, so state must outlive it. Both callers declare state before
    // the handle and so destroy it afterwards.
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
    return handle;
}

// Decides the kind of error download_to_file reports: Head failures become "download ..." errors,
// Body failures become read errors of the io kind.
enum class Phase { Head, Body };

struct RequestFailure {
    Phase phase;
    std::string reason;
    bool over_cap = false;  // the body of a redirect passed max_text_bytes
    long http_status = 0;   // the server's answer when it was 400 or above
};

// Ends a transfer that has moved no byte for the stall timeout, or fewer than the low-speed minimum
// within one such stretch (a server that trickles a byte now and then must not hold a command for
// ever), and one that a caught SIGINT or SIGTERM should end: the client asks at least once a second,
// also while it waits for a byte. (The client's own low-speed check averages over a window of
// several seconds, so it fires late after a burst.)
struct StallWatch {
    std::chrono::steady_clock::duration limit;
    std::uint64_t min_bytes;
    // No real count is negative, so the first call registers as a change and starts the stall
    // clock there.
    curl_off_t last_bytes = -1;
    std::chrono::steady_clock::time_point last_change = std::chrono::steady_clock::now();
    curl_off_t window_bytes = 0;
    std::chrono::steady_clock::time_point window_start = last_change;
    enum class Stop { None, Stalled, Slow, Interrupted } stop = Stop::None;

    static int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
        auto* self = static_cast<StallWatch*>(user);
        // A non-zero return makes libcurl abort the transfer; stop records why, because libcurl
        // itself only reports that a callback aborted.
        if (platform::caught_interrupt() != 0) {
            self->stop = Stop::Interrupted;
            return 1;
        }
        const auto now = std::chrono::steady_clock::now();
        // Adding the expected total makes the arrival of a Content-Length count as movement, even
        // before the first body byte.
        const curl_off_t moved = dlnow + dltotal;
        if (moved != self->last_bytes) {
            self->last_bytes = moved;
            self->last_change = now;
        } else if (now - self->last_change >= self->limit) {
            self->stop = Stop::Stalled;
            return 1;
        }
        if (now - self->window_start >= self->limit) {
            // With a limit of 30 seconds and a minimum of 1000 bytes, 900 bytes in a window stop
            // the transfer, although each of them reset the stall clock above. A minimum of 0
            // switches this check off, as no unsigned number is below it.
            if (static_cast<std::uint64_t>(dlnow - self->window_bytes) < self->min_bytes) {
                self->stop = Stop::Slow;
                return 1;
            }
            // The next window starts here and counts from the present total, so an early burst
            // cannot make up for a later crawl.
            self->window_start = now;
            self->window_bytes = dlnow;
        }
        return 0;
    }
};

// Runs the request on `h`, following redirects by hand. `on_body` gets the bytes of the final 2xx
// response and returns false to abort (its own error is kept by the caller).
template <typename OnBody>
std::expected<void, RequestFailure> perform(CURL* h, std::string_view url, ResponseState& state, OnBody& on_body,
                                            bool& aborted_by_body, const Options& options) {
    const std::chrono::seconds stall_timeout = options.stall_timeout;
    struct Sink {
        ResponseState* state;
        OnBody* on_body;
        bool* aborted;
    } sink{&state, &on_body, &aborted_by_body};
    // The plus sign turns the lambda into a plain function pointer. curl_easy_setopt takes
    // variable arguments and would not convert a lambda object by itself.
    auto write = +[](char* data, std::size_t size, std::size_t count, void* user) -> std::size_t {
        auto* s = static_cast<Sink*>(user);
        const std::size_t n = size * count;
        // The bodies of redirect responses are not ours, but they are read, and so they have the
        // cap of every body that is held rather than kept.
        if (!s->state->head_done) {
            s->state->skipped += n;
            // Refusing the bytes ends the transfer with a general write error; perform recognises
            // the case afterwards by the count in skipped.
            return s->state->skipped > max_text_bytes ? CURL_WRITEFUNC_ERROR : n;
        }
        if (!(*s->on_body)(std::string_view(data, n))) {
            *s->aborted = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return n;
    };
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    char errbuf[CURL_ERROR_SIZE];
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

    std::string current(url);
    for (long hops = 0;; ++hops) {
        // libcurl may leave the buffer untouched on an error, so it is emptied for each hop. When
        // it stays empty, the general text for the code is used.
        errbuf[0] = '\0';
        // Assigned in place, because the handle and the sink both hold the address of this object.
        state = ResponseState{};
        // Each hop gets a new watch: libcurl counts bytes from 0 again for every transfer, and old
        // totals would make the window difference negative.
        StallWatch watch{stall_timeout, options.low_speed_bytes};
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &StallWatch::on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_URL, current.c_str());
        CURLcode rc = curl_easy_perform(h);
        if (rc != CURLE_OK) {
            std::string reason = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
            // When the watch ended the transfer, its reason replaces libcurl's text, which would
            // mention just an aborted callback.
            switch (watch.stop) {
                case StallWatch::Stop::None: break;
                case StallWatch::Stop::Stalled:
                    reason = fmt::format("no data arrived for {} seconds", stall_timeout.count());
                    break;
                case StallWatch::Stop::Slow:
                    reason = fmt::format("fewer than {} bytes arrived in {} seconds", options.low_speed_bytes,
                                         stall_timeout.count());
                    break;
                case StallWatch::Stop::Interrupted:
                    reason = fmt::format("stopped by {}", platform::interrupt_name(platform::caught_interrupt()));
                    break;
            }
            if (!state.head_done && state.skipped > max_text_bytes) {
                return std::unexpected(RequestFailure{
                    Phase::Head, fmt::format("the body of a redirect is larger than {} bytes", max_text_bytes), true});
            }
            long status = 0;
            // Only this code means the server answered with 400 or above. For other failures the
            // status stays 0, which callers read as no such answer.
            if (rc == CURLE_HTTP_RETURNED_ERROR) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            return std::unexpected(
                RequestFailure{state.head_done ? Phase::Body : Phase::Head, std::move(reason), false, status});
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status < 300) return {};
        char* location = nullptr;
        // With automatic following switched off, libcurl gives the target here as an absolute URL,
        // already resolved against the current one. The text belongs to the handle and is copied
        // into current before the next transfer.
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (status >= 300 && status < 400 && location != nullptr) {
            // hops is 0 at the first redirect, so exactly max_redirects are followed: with a
            // maximum of 5, the sixth (hops 5) fails.
            if (hops + 1 > max_redirects) {
                return std::unexpected(RequestFailure{Phase::Head, fmt::format("more than {} redirects", max_redirects)});
            }
            if (!redirect_allowed(current, location)) {
                return std::unexpected(
                    RequestFailure{Phase::Head, fmt::format("refused redirect from {} to {}", current, location)});
            }
            current = location;
            continue;
        }
        // Left over are answers such as 304, or a 3xx without a Location header, which are neither
        // a body nor a way onward.
        return std::unexpected(RequestFailure{Phase::Head, fmt::format("unexpected HTTP status {}", status)});
    }
}

// The part files of a download to `dest` are named after it: ".{file name}.part-" and a random suffix.
std::string part_prefix(const std::filesystem::path& dest) { return fmt::format(".{}.part-", dest.filename().string()); }

}  // namespace

// Deletes part files by name: the prefix "php-8" covers ".php-8.3.tar.gz.part-x1" but not the
// finished "php-8.3.tar.gz". It cannot tell an abandoned part file from one still being written,
// so no download with a matching name may be running in the folder. A folder that cannot be opened
// ends the loop before it starts.
void remove_partial_downloads(const std::filesystem::path& dir, std::string_view name_prefix) {
    const std::string begins = fmt::format(".{}", name_prefix);
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The search begins behind the prefix, so a ".part-" inside name_prefix itself does not
        // count.
        if (!name.starts_with(begins) || name.find(".part-", begins.size()) == std::string::npos) continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        // A separate error code keeps one failed removal from ending the loop, which tests ec.
        std::error_code remove_ec;
        std::filesystem::remove(it->path(), remove_ec);
    }
}

// Allows https to https, http to https and http to http, in any letter case. A step from https
// down to http is refused, as is every other scheme.
bool redirect_allowed(std::string_view from_url, std::string_view to_url) {
    std::string_view from = scheme_of(from_url);
    std::string_view to = scheme_of(to_url);
    if (text::iequals(to, "https")) return true;
    if (text::iequals(to, "http")) return !text::iequals(from, "https");
    return false;
}

// Streams the body into a part file beside dest, then flushes it and renames it over dest. On
// failure the part file is removed and an existing dest stays as it was.
std::expected<void, RuntimeError> download_to_file(std::string_view url, const std::filesystem::path& dest,
                                                   const ProgressFn& progress, const Options& options) {
    ResponseState state;
    auto agent = http_agent(options, state);
    if (!agent) return std::unexpected(agent.error());

    const std::filesystem::path parent = dest.has_parent_path() ? dest.parent_path() : std::filesystem::path(".");
    std::filesystem::path temp;
    platform::UniqueFd file;
    std::optional<RuntimeError> local_error;
    std::uint64_t done = 0;

    // Called at the first body chunk, so a request that fails before that creates neither folder
    // nor file. The part file lies in dest's own folder because rename cannot move a file across
    // file systems.
    auto open_temp = [&]() -> bool {
        if (auto made = make_dirs(parent); !made) {
            local_error = made.error();
            return false;
        }
        auto made = platform::create_unique_file(parent, part_prefix(dest), 0666);
        if (!made) {
            local_error = RuntimeError::io(made.error());
            return false;
        }
        file = std::move(made->fd);
        temp = std::move(made->path);
        return true;
    };
    auto on_body = [&](std::string_view chunk) -> bool {
        if (!file.valid() && !open_temp()) return false;
        if (int err = platform::write_all(file.get(), chunk); err != 0) {
            local_error = RuntimeError::io(err);
            return false;
        }
        // done counts bytes already written; the total passed along is empty when the response
        // gave no usable Content-Length.
        done += chunk.size();
        if (progress) progress(done, state.content_length);
        return true;
    };
    auto discard_temp = [&] {
        // An open descriptor is the sign that a part file exists. When none was opened, there is
        // nothing to remove.
        if (file.valid()) {
            file.reset();
            ::unlink(temp.c_str());
        }
    };

    bool aborted = false;
    auto result = perform(agent->get(), url, state, on_body, aborted, options);
    if (!result) {
        discard_temp();
        // A local failure, such as a full disk, is what stopped the transfer, so it is reported
        // instead of the write error libcurl makes of it.
        if (aborted && local_error) return std::unexpected(*local_error);
        if (result.error().phase == Phase::Head) {
            auto error = RuntimeError::other(fmt::format("download {}: {}", url, result.error().reason));
            // Attaches the URL and the server's status, so that callers can tell a 404 from a
            // connection that failed.
            if (const long status = result.error().http_status; status != 0) {
                error = error.answered(std::string(url), static_cast<int>(status));
            }
            return std::unexpected(std::move(error));
        }
        return std::unexpected(RuntimeError::io_text(fmt::format("reading {}: {}", url, result.error().reason)));
    }
    // A 2xx response with an empty body never calls on_body, so the part file is made here and
    // dest becomes an empty file.
    if (!file.valid() && !open_temp()) return std::unexpected(*local_error);
    // The data must be on disk before the rename; otherwise a crash could leave dest with its new
    // name and incomplete contents.
    if (::fsync(file.get()) != 0) {
        // errno is saved first, because closing and unlinking may change it.
        int err = errno;
        discard_temp();
        return std::unexpected(RuntimeError::io(err));
    }
    file.reset();
    if (::rename(temp.c_str(), dest.c_str()) != 0) {
        // The descriptor is already closed, so discard_temp would do nothing here and the part
        // file is unlinked directly.
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(RuntimeError::io(err));
    }
    return {};
}

std::expected<std::string, RuntimeError> fetch_text(std::string_view url, const Options& options) {
    ResponseState state;
    auto agent = http_agent(options, state);
    if (!agent) return std::unexpected(agent.error());
    std::string body;
    bool too_large = false;
    auto on_body = [&](std::string_view chunk) -> bool {
        // Checked before appending, so body does not grow past the cap; a text of exactly
        // max_text_bytes is still accepted.
        if (body.size() + chunk.size() > max_text_bytes) {
            too_large = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    bool aborted = false;
    auto result = perform(agent->get(), url, state, on_body, aborted, options);
    if (!result) {
        // Covers both places where the cap applies: the final body, stopped by on_body, and a
        // redirect's body, stopped inside perform.
        if (too_large || result.error().over_cap) {
            return std::unexpected(
                RuntimeError::other(fmt::format("read {}: the body is larger than {} bytes", url, max_text_bytes)));
        }
        if (result.error().phase == Phase::Head) {
            return std::unexpected(RuntimeError::other(fmt::format("fetch {}: {}", url, result.error().reason)));
        }
        return std::unexpected(RuntimeError::other(fmt::format("read {}: {}", url, result.error().reason)));
    }
    // Converted once the whole body is there, since a chunk may end in the middle of a multi-byte
    // character.
    return utf8_lossy(body);
}

std::string utf8_lossy(std::string_view bytes) { return fennox::utf8_lossy(bytes); }

}  // namespace fennox::runtime::download
