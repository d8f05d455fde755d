#include "supervisor/output_tail.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "supervisor/log.hpp"

namespace fennox::supervisor {

namespace {

// A line longer than this is cut into pieces, so a service that writes without line ends cannot
// make us hold its whole output.
constexpr std::size_t kMaxLine = 64 * 1024;

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return len;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t len = utf8_sequence_length(bytes, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

OutputFollower::OutputFollower(std::string name, const std::filesystem::path& stdout_log,
                               const std::filesystem::path& stderr_log, EventChannel& events)
    : name_(std::move(name)), events_(events) {
    const std::filesystem::path* paths[2] = {&stdout_log, &stderr_log};
    for (int i = 0; i < 2; ++i) {
        streams_[i].is_stderr = i == 1;
        auto fd = platform::open_cloexec(*paths[i], O_RDONLY);
        if (!fd) continue;
        ::lseek(fd->get(), 0, SEEK_END);
        streams_[i].fd = std::move(*fd);
    }
}

void OutputFollower::take_line(Stream& stream, std::string_view raw, std::vector<std::string>& lines) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string line = lossy_utf8(raw);
    logger()->debug("{} service={}", line, name_);
    if (tail_.size() == kTailLines) tail_.pop_front();
    tail_.push_back(line);
    events_.send(stream.is_stderr ? ServiceEvent::err(name_, line) : ServiceEvent::out(name_, line));
    lines.push_back(std::move(line));
}

std::vector<std::string> OutputFollower::drain(bool final) {
    std::vector<std::string> lines;
    for (auto& stream : streams_) {
        if (!stream.fd.valid()) continue;
        char buf[8192];
        for (;;) {
            ssize_t n = ::read(stream.fd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            stream.partial.append(buf, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t nl; (nl = stream.partial.find('\n', start)) != std::string::npos; start = nl + 1) {
                take_line(stream, std::string_view(stream.partial).substr(start, nl - start), lines);
            }
            stream.partial.erase(0, start);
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
