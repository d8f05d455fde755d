/*
 * Turns the bytes appended to two log files into lines. Each drain reads both files to their
 * present ends, keeps an unfinished line in the stream's buffer for the next call, and passes each
 * finished one to a common step that logs it, adds it to the bounded tail, broadcasts it and
 * returns it. The event channel is held by reference, so it must outlive the follower.
 */
#include "supervisor/output_tail.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "app/utf8.hpp"
#include "supervisor/log.hpp"

namespace fennox::supervisor {

namespace {

// A line longer than this is cut into pieces, so a service that writes without line ends cannot
// make us hold its whole output.
constexpr std::size_t kMaxLine = 64 * 1024;

}  // namespace


OutputFollower::OutputFollower(std::string name, const std::filesystem::path& stdout_log,
                               const std::filesystem::path& stderr_log, EventChannel& events)
    : name_(std::move(name)), events_(events) {
    const std::filesystem::path* paths[2] = {&stdout_log, &stderr_log};
    for (int i = 0; i < 2; ++i) {
        streams_[i].is_stderr = i == 1;
        auto fd = platform::open_cloexec(*paths[i], O_RDONLY);
        // The stream keeps its invalid descriptor and drain passes over it; the open is not tried
        // again.
        if (!fd) continue;
        ::lseek(fd->get(), 0, SEEK_END);
        streams_[i].fd = std::move(*fd);
    }
}

void OutputFollower::take_line(Stream& stream, std::string_view raw, std::vector<std::string>& lines) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string line = utf8_lossy(raw);
    logger()->debug("{} service={}", line, name_);
    if (tail_.size() == kTailLines) tail_.pop_front();
    tail_.push_back(line);
    events_.send(stream.is_stderr ? ServiceEvent::err(name_, line) : ServiceEvent::out(name_, line));
    lines.push_back(std::move(line));
}

std::vector<std::string> OutputFollower::drain(bool final) {
    std::vector<std::string> lines;
    // Standard output is read first, so its lines precede standard error's within one call,
    // whatever order they were written in.
    for (auto& stream : streams_) {
        if (!stream.fd.valid()) continue;
        char buf[8192];
        for (;;) {
            ssize_t n = ::read(stream.fd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // At end of file the descriptor keeps its position, so the next call picks up there.
            if (n <= 0) break;
            stream.partial.append(buf, static_cast<std::size_t>(n));
            std::size_t start = 0;
            // With "ab\ncd\nef" buffered, this takes "ab" and "cd" and leaves start at 6, so the
            // erase below keeps "ef".
            for (std::size_t nl; (nl = stream.partial.find('\n', start)) != std::string::npos; start = nl + 1) {
                take_line(stream, std::string_view(stream.partial).substr(start, nl - start), lines);
            }
            stream.partial.erase(0, start);
            // No line end is left in the buffer here. A cut may fall inside a multibyte character,
            // as each piece is converted by itself.
            while (stream.partial.size() >= kMaxLine) {
                take_line(stream, std::string_view(stream.partial).substr(0, kMaxLine), lines);
                stream.partial.erase(0, kMaxLine);
            }
        }
        if (final && !stream.partial.empty()) {
            take_line(stream, stream.partial, lines);
            stream.partial.clear();
        }
    }
    return lines;
}

std::string OutputFollower::tail_snapshot() const {
    std::string out;
    for (const auto& line : tail_) {
        if (!out.empty()) out += "; ";
        out += line;
    }
    return out;
}

}  // namespace fennox::supervisor
