/*
 * Installs and removes a certificate as one file named after its thumbprint, and runs the update
 * program after each change so that the bundle follows the folder. Installing writes a temporary
 * file, renames it into place and takes a newly added file away again if the rebuild fails.
 * Removing first reads the file and checks that it holds the expected certificate, then unlinks it
 * and rebuilds. Failures at any step become error replies built by store_error.
 */
#include "helper/trust_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "helper/io_util.hpp"
#include "helper/os_error.hpp"
#include "helper/process.hpp"
#include "helper/text.hpp"
#include "helper/unique_fd.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

constexpr std::string_view install_action = "install-ca";
constexpr std::string_view uninstall_action = "uninstall-ca";
// 1,048,576 bytes, the limit given to read_all when an installed file is checked before removal.
constexpr std::size_t max_cert_file = 1 << 20;

HelperResponse store_error(std::string_view action, std::string message) {
    return HelperResponse::error(std::string(action), HelperErrorCode::CertutilFailed, std::move(message));
}

// Rebuilds the system bundle; the error is the reply message (start error, or the tool's standard error).
std::expected<void, std::string> run_update(const TrustStore& store, const std::vector<std::string>& args) {
    auto result = run_process(store.update_program, args, store.tool_env);
    if (!result) return std::unexpected(os_error_text(result.error()));
    // The tool may print arbitrary bytes; the lossy conversion makes the message valid UTF-8.
    if (!result->success()) return std::unexpected(text::utf8_lossy(result->err));
    return {};
}

std::expected<void, std::string> write_file_atomically(const fs::path& dir, const std::string& name,
                                                       std::string_view content) {
    // The temporary file sits in the target's folder because rename cannot cross file systems. Its
    // name does not end in ".crt", so update-ca-certificates does not take a leftover for a
    // certificate.
    const fs::path temp = dir / ("." + name + ".tmp");
    const fs::path target = dir / name;
    // O_TRUNC reuses a leftover from an interrupted run, while O_NOFOLLOW makes the open fail if
    // the name is a symbolic link.
    UniqueFd fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644)};
    if (!fd) return std::unexpected(os_error_text(errno));
    // The error number is passed by value because the close and the unlink can overwrite errno
    // before it is turned into text.
    auto fail = [&](int err) {
        fd.reset();
        ::unlink(temp.c_str());
        return std::unexpected(os_error_text(err));
    };
    // The mode given to open is cut by the umask and ignored for an existing file. With umask 077
    // the certificate would end up as 0600, unreadable for other users.
    if (::fchmod(fd.get(), 0644) != 0) return fail(errno);
    if (auto w = write_all(fd.get(), content); !w) return fail(w.error());
    // Flushing before the rename keeps a crash from leaving the final name on content that never
    // reached the disk.
    if (::fsync(fd.get()) != 0) return fail(errno);
    fd.reset();
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    return {};
}

}  // namespace

TrustStore system_trust_store(std::optional<std::vector<std::string>> tool_env) {
    return TrustStore{fs::path(system_trust_dir), fs::path(system_trust_update), std::move(tool_env)};
}

// The thumbprint goes in as given, so install and uninstall must use the same letter case to reach
// the same file.
std::string trust_file_name(std::string_view thumbprint) {
    return "fennox-development-ca-" + std::string(thumbprint) + ".crt";
}

HelperResponse install_ca(const TrustStore& store, const DevCaCertificate& cert) {
    // An existing folder is fine. Only the last path component is created, so the parent must
    // exist.
    if (::mkdir(store.dir.c_str(), 0755) != 0 && errno != EEXIST) return store_error(install_action, os_error_text(errno));

    const std::string name = trust_file_name(cert.thumbprint);
    const fs::path target = store.dir / name;
    struct stat st {};
    // This has to be asked before the write, after which the name exists in any case. lstat also
    // counts a dangling symbolic link as existing.
    const bool existed = ::lstat(target.c_str(), &st) == 0;
    if (auto written = write_file_atomically(store.dir, name, cert.pem); !written) {
        return store_error(install_action, written.error());
    }
    // Only a file this call added is removed after a failed rebuild; one that was there before
    // stays, with the newly written content.
    if (auto updated = run_update(store, {}); !updated) {
        // A certificate the bundle did not take must not be picked up silently by some later rebuild.
        if (!existed) ::unlink(target.c_str());
        return store_error(install_action, updated.error());
    }
    return HelperResponse::ok(std::string(install_action), true);
}

HelperResponse uninstall_ca(const TrustStore& store, std::string_view thumbprint) {
    const std::string name = trust_file_name(thumbprint);
    const fs::path target = store.dir / name;
    const std::string not_ours = name + " is not a certificate this helper installed; it was left in place";

    // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW turns a symbolic link into
    // ELOOP, which is answered below as not ours.
    UniqueFd fd{::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (!fd) {
        if (errno == ENOENT) return HelperResponse::ok(std::string(uninstall_action), false);
        if (errno == ELOOP) return store_error(uninstall_action, not_ours);
        return store_error(uninstall_action, os_error_text(errno));
    }
    struct stat st {};
    // Asking the open descriptor, not the path, ties the type check and the read to the same file.
    if (::fstat(fd.get(), &st) != 0) return store_error(uninstall_action, os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return store_error(uninstall_action, not_ours);
    auto content = read_all(fd.get(), max_cert_file);
    if (!content) return store_error(uninstall_action, os_error_text(content.error()));
    const auto cert = read_dev_ca_certificate(*content, name);
    // The file name alone proves nothing: the content must parse as the development CA and give
    // the same thumbprint, compared with its letter case.
    if (!cert || cert->thumbprint != thumbprint) return store_error(uninstall_action, not_ours);
    fd.reset();

    if (::unlink(target.c_str()) != 0) return store_error(uninstall_action, os_error_text(errno));
    // A plain rebuild only adds: the removed certificate's links would stay behind, dangling, and the hooks
    // (Java's keystore among them) would never hear that it is gone.
    if (auto updated = run_update(store, {std::string(fresh_rebuild_flag)}); !updated) return store_error(uninstall_action, updated.error());
    return HelperResponse::ok(std::string(uninstall_action), true);
}

}  // namespace fennox::helper
