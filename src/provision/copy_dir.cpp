#include "provision/copy_dir.hpp"

#include <cerrno>

#include "app/utf8.hpp"
#include "runtime/fs_util.hpp"

namespace fennox::provision {

namespace fs = std::filesystem;

namespace {

bool is_real_dir(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec) && !entry.is_symlink(ec);
}

// A copy that failed for want of space: every copy after it would fail the same way.
bool disk_full(int errnum) { return errnum == ENOSPC || errnum == EDQUOT; }

// The file's bytes and permission bits, links followed at the source. Returns 0 or the errno value of
// the step that failed: the standard library's copy reports a write that ran out of space halfway
// as an I/O error, this one says so.
int copy_file_data(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const auto status = fs::status(from, ec);
    if (ec) return ec.value();
    // Nothing is created for what is no file (a link to a folder at the top of a copy, say).
    if (!fs::is_regular_file(status)) return fs::is_directory(status) ? EISDIR : ENOTSUP;
    auto copied = runtime::copy_file_with_mode(from, to, static_cast<unsigned>(status.permissions() & fs::perms::mask));
    if (copied) return 0;
    return copied.error().errnum() != 0 ? copied.error().errnum() : EIO;
}

std::expected<void, ProvisionError> copy_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return std::unexpected(ProvisionError::io("creating", to, ec));
    fs::directory_iterator it(from, ec);
    if (ec) return std::unexpected(ProvisionError::io("listing", from, ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const auto target = to / it->path().filename();
        auto copied = is_real_dir(*it) ? copy_tree(it->path(), target) : copy_file_replacing(it->path(), target);
        if (!copied) return copied;
    }
    if (ec) return std::unexpected(ProvisionError::io("listing", from, ec));
    return {};
}

}  // namespace

std::expected<void, ProvisionError> copy_file_replacing(const fs::path& from, const fs::path& to) {
    if (int err = copy_file_data(from, to); err != 0) return std::unexpected(ProvisionError::io("copying to", to, err));
    return {};
}

std::expected<std::vector<std::string>, ProvisionError> copy_dir_all(const fs::path& source,
                                                                     const fs::path& destination) {
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) return std::vector<std::string>{};
    fs::create_directories(destination, ec);
    if (ec) return std::unexpected(ProvisionError::io("creating", destination, ec));
    std::vector<std::string> copied;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const auto name = it->path().filename();
        const auto target = destination / name;
        if (is_real_dir(*it)) {
            if (auto ok = copy_tree(it->path(), target); !ok) return std::unexpected(ok.error());
        } else if (int err = copy_file_data(it->path(), target); err != 0) {
            if (disk_full(err)) return std::unexpected(ProvisionError::io("copying to", target, err));
            continue;
        }
        copied.push_back(utf8_lossy(name.native()));
    }
    return copied;
}

std::expected<void, ProvisionError> copy_entry(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const auto status = fs::symlink_status(from, ec);
    if (ec) return std::unexpected(ProvisionError::io("reading", from, ec));
    if (fs::is_symlink(status)) {
        fs::copy_symlink(from, to, ec);
        if (ec) return std::unexpected(ProvisionError::io("copying to", to, ec));
        return {};
    }
    if (fs::is_regular_file(status)) return copy_file_replacing(from, to);
    if (!fs::is_directory(status)) return std::unexpected(ProvisionError::io("copying to", to, ENOTSUP));
    fs::create_directory(to, ec);
    if (ec) return std::unexpected(ProvisionError::io("creating", to, ec));
    fs::directory_iterator it(from, ec);
    if (ec) return std::unexpected(ProvisionError::io("listing", from, ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (auto copied = copy_entry(it->path(), to / it->path().filename()); !copied) return copied;
    }
    if (ec) return std::unexpected(ProvisionError::io("listing", from, ec));
    return {};
}

}  // namespace fennox::provision
