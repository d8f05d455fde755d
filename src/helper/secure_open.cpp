#include "helper/secure_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "helper/os_error.hpp"
#include "helper/path_checks.hpp"
#include "helper/text.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

using Failure = std::unexpected<std::string>;

// What every fennox data folder is called ($XDG_DATA_HOME/fennox, ~/.local/share/fennox).
constexpr std::string_view data_folder_name = "fennox";

// The checks of an elevated run on a resolved path.
class DataFolderRules {
public:
    DataFolderRules(const ResolvedPath& resolved, const Elevation& elevation, std::string_view label)
        : resolved_(resolved), elevation_(elevation), label_(label) {}

    // The data folder is the nearest folder named "fennox" among steps[0, folders_end); it and the folders below
    // it before folders_end must be as the header says (the file itself, past them, is `file_problem`'s).
    [[nodiscard]] std::optional<std::string> problem(std::size_t folders_end) const {
        const auto& steps = resolved_.steps;
        std::optional<std::size_t> data;
        for (std::size_t i = folders_end; i-- > 0;) {
            if (steps[i].name == data_folder_name && S_ISDIR(steps[i].st.st_mode)) {
                data = i;
                break;
            }
        }
        if (!data) return label_ + " is not inside the invoking user's fennox data folder";
        const WalkStep& folder = steps[*data];
        if (folder.st.st_uid != elevation_.uid) {
            return label_ + ": the fennox data folder is not owned by the invoking user: " + shown(folder.given);
        }
        if (writable_by_others(folder.st)) return label_ + " must not be writable by group or others: " + shown(folder.given);
        for (const auto& link : resolved_.links) {
            if (resolved_.link_inside(link, *data)) return link_message(link.given);
        }
        for (std::size_t i = *data + 1; i < folders_end; ++i) {
            if (auto bad = owner_and_mode(steps[i].st, steps[i].given)) return bad;
        }
        return std::nullopt;
    }

    // The file itself: a regular file with one link, owned by the user or root, not writable by others.
    [[nodiscard]] std::optional<std::string> file_problem(const struct stat& st, std::size_t given) const {
        if (!S_ISREG(st.st_mode)) return label_ + " is not a regular file";
        if (auto bad = owner_and_mode(st, given)) return bad;
        if (st.st_nlink != 1) return label_ + " must not have other hard links: " + shown(given);
        return std::nullopt;
    }

    [[nodiscard]] std::string link_message(std::size_t given) const {
        return label_ + " must not pass through a symbolic link: " + shown(given);
    }

    [[nodiscard]] std::string error_text(int errnum) const { return label_ + ": " + os_error_text(errnum); }

private:
    static bool writable_by_others(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

    [[nodiscard]] std::string shown(std::size_t given) const {
        return text::utf8_lossy(resolved_.given_prefix(given).native());
    }

    [[nodiscard]] std::optional<std::string> owner_and_mode(const struct stat& st, std::size_t given) const {
        if (st.st_uid != elevation_.uid && st.st_uid != 0) {
            return label_ + " must be owned by the invoking user or root: " + shown(given);
        }
        if (writable_by_others(st)) return label_ + " must not be writable by group or others: " + shown(given);
        return std::nullopt;
    }

    const ResolvedPath& resolved_;
    const Elevation& elevation_;
    std::string label_;
};

}  // namespace

std::expected<UniqueFd, std::string> open_argument_file(const ResolvedPath& resolved, const Elevation& elevation,
                                                        std::string_view label) {
    const DataFolderRules rules(resolved, elevation, label);
    if (elevation.elevated) {
        if (resolved.steps.empty()) return Failure(std::string(label) + " is not a regular file");
        if (auto bad = rules.problem(resolved.steps.size() - 1)) return Failure(*bad);
        const WalkStep& file = resolved.steps.back();
        if (auto bad = rules.file_problem(file.st, file.given)) return Failure(*bad);
    }
    auto fd = reopen_for_reading(resolved);
    if (!fd) return Failure(rules.error_text(fd.error()));
    return std::move(*fd);
}

std::expected<UniqueFd, std::string> open_reply_file(const fs::path& path, const Elevation& elevation) {
    constexpr std::string_view label = "out path";
    if (!elevation.elevated) {
        UniqueFd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666)};
        if (!fd) return Failure(std::string(label) + ": " + os_error_text(errno));
        return fd;
    }

    // The folder is resolved like any path argument; the reply's own name is never followed.
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return Failure(std::string(label) + ": " + os_error_text(EISDIR));
    auto folder = resolve_argument(path.parent_path().empty() ? fs::path(".") : path.parent_path(), label);
    if (!folder) return Failure(folder.error());
    folder->given.push_back(name);  // so that messages can name the file as given
    const std::size_t given = folder->given.size();
    const DataFolderRules rules(*folder, elevation, label);
    if (auto bad = rules.problem(folder->steps.size())) return Failure(*bad);
    const int dir = folder->steps.back().fd.get();  // the data folder at least

    constexpr int write_flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    UniqueFd fd{::openat(dir, name.c_str(), write_flags | O_CREAT | O_EXCL, 0600)};
    if (fd) {
        // A new file belongs to the user who asked for it, like everything else in that folder.
        if (::fchown(fd.get(), elevation.uid, elevation.gid) != 0) return Failure(rules.error_text(errno));
        return fd;
    }
    if (errno != EEXIST) return Failure(errno == ELOOP ? rules.link_message(given) : rules.error_text(errno));
    fd.reset(::openat(dir, name.c_str(), write_flags));
    if (!fd) return Failure(errno == ELOOP ? rules.link_message(given) : rules.error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Failure(rules.error_text(errno));
    if (auto bad = rules.file_problem(st, given)) return Failure(*bad);
    if (::ftruncate(fd.get(), 0) != 0) return Failure(rules.error_text(errno));
    return fd;
}

}  // namespace fennox::helper
