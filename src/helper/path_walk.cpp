#include "helper/path_walk.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <system_error>

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

// As many links as the kernel follows in one lookup.
constexpr int max_links = 40;
constexpr std::size_t max_link_length = 1 << 16;

struct Pending {
    std::string name;
    std::size_t given = 0;
};

// Splits a path text at every "/", keeping empty pieces (a doubled or trailing separator).
std::vector<std::string> split_at_slashes(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        parts.emplace_back(text.substr(start, slash == std::string_view::npos ? text.npos : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

// The text of the link that the descriptor (opened with O_PATH and O_NOFOLLOW) stands for.
std::expected<std::string, int> read_link(int fd) {
    std::string target(256, '\0');
    while (true) {
        const ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
        if (n < 0) return std::unexpected(errno);
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        if (target.size() >= max_link_length) return std::unexpected(ENAMETOOLONG);
        target.resize(target.size() * 2);
    }
}

UniqueFd open_root() { return UniqueFd{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)}; }

}  // namespace

fs::path ResolvedPath::canonical() const {
    fs::path out = "/";
    for (const auto& step : steps) out /= step.name;
    return out;
}

fs::path ResolvedPath::given_prefix(std::size_t count) const {
    std::string out;
    for (std::size_t i = 0; i < count && i < given.size(); ++i) out += "/" + given[i];
    return out.empty() ? fs::path("/") : fs::path(out);
}

bool ResolvedPath::link_inside(const FollowedLink& link, std::size_t step) const {
    const std::pair<dev_t, ino_t> folder{steps[step].st.st_dev, steps[step].st.st_ino};
    return std::find(link.folders.begin(), link.folders.end(), folder) != link.folders.end();
}

std::expected<UniqueFd, int> ResolvedPath::parent_folder() const {
    if (steps.size() < 2) {
        UniqueFd root = open_root();
        if (!root) return std::unexpected(errno);
        return root;
    }
    // Another descriptor of the folder the walk opened, so the walk's own stays as it is.
    UniqueFd dir{::openat(steps[steps.size() - 2].fd.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (!dir) return std::unexpected(errno);
    return dir;
}

std::expected<ResolvedPath, int> walk_path(const fs::path& path) {
    // An empty path names nothing (made absolute it would name the working folder).
    if (path.empty()) return std::unexpected(ENOENT);
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return std::unexpected(ec.value());

    ResolvedPath resolved;
    resolved.given = split_at_slashes(std::string_view(absolute.native()).substr(1));
    std::deque<Pending> queue;
    for (std::size_t i = 0; i < resolved.given.size(); ++i) queue.push_back({resolved.given[i], i + 1});
    UniqueFd root = open_root();
    if (!root) return std::unexpected(errno);

    auto& steps = resolved.steps;
    int links = 0;
    while (!queue.empty()) {
        const Pending next = std::move(queue.front());
        queue.pop_front();
        // Whatever comes next ("", ".", "..", a name) is looked up in the current place, which must be a folder.
        if (!steps.empty() && !S_ISDIR(steps.back().st.st_mode)) return std::unexpected(ENOTDIR);
        const int dir = steps.empty() ? root.get() : steps.back().fd.get();
        if (next.name.empty() || next.name == ".") continue;
        if (next.name == "..") {
            // The lookup itself, for the rights it needs; the folder above is the one opened before.
            const UniqueFd up{::openat(dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)};
            if (!up) return std::unexpected(errno);
            if (!steps.empty()) steps.pop_back();
            continue;
        }

        UniqueFd fd{::openat(dir, next.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
        if (!fd) return std::unexpected(errno);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
        if (!S_ISLNK(st.st_mode)) {
            steps.push_back(WalkStep{next.name, std::move(fd), st, next.given});
            continue;
        }

        if (++links > max_links) return std::unexpected(ELOOP);
        auto target = read_link(fd.get());
        if (!target) return std::unexpected(target.error());
        if (target->empty()) return std::unexpected(ENOENT);
        FollowedLink link;
        link.given = next.given;
        for (const auto& step : steps) link.folders.emplace_back(step.st.st_dev, step.st.st_ino);
        resolved.links.push_back(std::move(link));
        std::string_view rest = *target;
        if (rest.front() == '/') {
            steps.clear();
            rest.remove_prefix(1);
        }
        const auto parts = split_at_slashes(rest);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) queue.push_front({*it, next.given});
    }
    return resolved;
}

std::expected<UniqueFd, int> reopen_for_reading(const ResolvedPath& resolved) {
    if (resolved.steps.empty()) return std::unexpected(EISDIR);
    const WalkStep& last = resolved.steps.back();
    auto dir = resolved.parent_folder();
    if (!dir) return std::unexpected(dir.error());
    UniqueFd fd{::openat(dir->get(), last.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW)};
    if (!fd) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    // Replaced since the walk: not the file that was checked.
    if (st.st_dev != last.st.st_dev || st.st_ino != last.st.st_ino) return std::unexpected(ESTALE);
    return fd;
}

}  // namespace fennox::helper
