#include "platform/file_writers.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.hpp"
#include "platform/proc_info.hpp"
#include "platform/process.hpp"

namespace fennox::platform {

namespace {

// The open flags /proc/PID/fdinfo/FD gives for a descriptor ("flags:\t0100001", octal); none when
// it cannot be read.
std::optional<unsigned> descriptor_flags(std::uint32_t pid, std::string_view fd) {
    auto info = read_file(fmt::format("/proc/{}/fdinfo/{}", pid, fd));
    if (!info) return std::nullopt;
    const std::string_view text = *info;
    const auto at = text.find("flags:");
    if (at == std::string_view::npos) return std::nullopt;
    auto value = text.substr(at + 6);
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    unsigned flags = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), flags, 8);
    if (ec != std::errc()) return std::nullopt;
    return flags;
}

enum class Holds { No, Writes, Hidden };

Holds holds_for_writing(std::uint32_t pid, dev_t dev, ino_t ino) {
    const int dir = ::open(fmt::format("/proc/{}/fd", pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Our own process that is not dumpable (a server started with file capabilities) hides even
    // its descriptor folder from us; another user's was filtered out before.
    if (dir < 0) return errno == EACCES || errno == EPERM ? Holds::Hidden : Holds::No;
    DIR* stream = ::fdopendir(dir);
    if (stream == nullptr) {
        ::close(dir);
        return Holds::No;
    }
    Holds holds = Holds::No;
    while (const dirent* entry = ::readdir(stream)) {
        if (entry->d_name[0] == '.') continue;
        struct stat st {};
        // Follows the descriptor's link to the open file itself.
        if (::fstatat(::dirfd(stream), entry->d_name, &st, 0) != 0) {
            if (errno == EACCES || errno == EPERM) {
                holds = Holds::Hidden;
                break;
            }
            continue;  // closed meanwhile, or a descriptor without a file
        }
        if (st.st_dev != dev || st.st_ino != ino) continue;
        const auto flags = descriptor_flags(pid, entry->d_name);
        // A descriptor whose flags cannot be read counts as a writer.
        if (!flags || (*flags & O_ACCMODE) != O_RDONLY) {
            holds = Holds::Writes;
            break;
        }
    }
    ::closedir(stream);
    return holds;
}

}  // namespace

FileWriters file_writers(dev_t dev, ino_t ino) {
    FileWriters writers;
    const std::uint32_t self = current_pid();
    const std::uint32_t me = current_uid();
    for (std::uint32_t pid : all_process_ids()) {
        if (pid == self) continue;
        const auto uids = process_uids(pid);
        // Root can look into every process; anyone else only into their own.
        if (!uids || (me != 0 && uids->real != me && uids->effective != me)) continue;
        switch (holds_for_writing(pid, dev, ino)) {
            case Holds::No: break;
            case Holds::Writes: writers.visible.push_back(pid); break;
            case Holds::Hidden: writers.hidden.push_back(pid); break;
        }
    }
    return writers;
}

}  // namespace fennox::platform
