#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

namespace fennox::platform {

// Owns one file descriptor; closes it when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset();

private:
    int fd_ = -1;
};

// open(2) with O_CLOEXEC always added, so no child process inherits the descriptor.
// The error is the errno value.
std::expected<UniqueFd, int> open_cloexec(const std::filesystem::path& path, int flags, unsigned mode = 0644);

// Writes the whole buffer, retrying short writes and EINTR. Returns 0 or an errno value.
int write_all(int fd, std::string_view data);

// Reads a whole file (close-on-exec). The error is the errno value.
std::expected<std::string, int> read_file(const std::filesystem::path& path);

// Reads the first `max_bytes` bytes of a file (all of it when it is shorter). The error is the
// errno value.
std::expected<std::string, int> read_file_head(const std::filesystem::path& path, std::size_t max_bytes);

// Reads the last `max_bytes` bytes of a file (all of it when it is shorter), for the end of a log
// that may have grown large. The error is the errno value.
std::expected<std::string, int> read_file_tail(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace fennox::platform
