/*
 * Decides whether a path lies below a root and removes folder trees with retries. The retry loop
 * gets its removal and its wait as functions; the plain overload supplies the real ones and keeps
 * the details of the failure, so its error can name the entry that blocked the removal. The
 * containment test is separate: neither removal calls it, so the caller has to.
 */
#include "ops/site/remove_tree.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <thread>

#include "platform/os_error.hpp"
#include "platform/tree_removal.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

bool path_is_inside(const fs::path& root, const fs::path& path) {
    // Empty names stand for trailing separators; they are not components.
    auto components = [](const fs::path& p) {
        std::vector<fs::path> parts;
        for (const auto& part : p) {
            if (!part.empty()) parts.push_back(part);
        }
        return parts;
    };
    const auto root_parts = components(root);
    const auto parts = components(path);
    // Equal length means the root itself: "/a/b/" and "/a/b" both give the three parts "/", "a",
    // "b".
    if (parts.size() <= root_parts.size()) return false;
    // Whole components are compared, so "/data/sites-old" is not inside "/data/sites", which a
    // plain text prefix test would accept.
    for (std::size_t i = 0; i < root_parts.size(); ++i) {
        if (parts[i] != root_parts[i]) return false;
    }
    const fs::path& last = parts.back();
    // "/a/b/.." has more parts than "/a/b" and begins with them, yet names "/a"; the last part
    // rules it out.
    return last != "." && last != ".." && last != "/";
}

std::expected<void, AppError> remove_tree(const fs::path& folder, const RemoveFn& remove, const SleepFn& sleep) {
    constexpr int tries = 5;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present and is removed.
    std::error_code ec;
    (void)fs::symlink_status(folder, ec);
    if (ec) return {};
    int last_error = 0;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        last_error = remove(folder);
        // Gone meanwhile counts as removed.
        if (last_error == 0 || last_error == ENOENT) return {};
        // The waits are 200, 400, 600, 800 and 1000 ms, so a removal that keeps failing blocks the
        // caller for 3 seconds plus the tries themselves.
        sleep(std::chrono::milliseconds(200 * attempt));
    }
    return std::unexpected(AppError::internal(
        fmt::format("could not remove {}: {}", folder.string(), platform::os_error_text(last_error))));
}

std::expected<void, AppError> remove_tree(const fs::path& folder) {
    fs::path failed;
    int last_error = 0;
    auto removed = remove_tree(
        folder,
        [&](const fs::path& path) {
            last_error = platform::remove_tree_nofollow(path, &failed);
            return last_error;
        },
        [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
    // Name the entry that stood in the way (a read-only folder or mount inside the tree), not only
    // the tree.
    if (!removed && !failed.empty() && failed != folder.lexically_normal()) {
        return std::unexpected(AppError::internal(
            fmt::format("could not remove {}: {}", failed.string(), platform::os_error_text(last_error))));
    }
    return removed;
}

}  // namespace fennox::ops
