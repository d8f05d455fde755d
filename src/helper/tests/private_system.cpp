#include "private_system.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "helper/process.hpp"
#include "helper/text.hpp"

namespace fs = std::filesystem;

namespace fennox::helper::test {
namespace {

const fs::path hooks_dir = "/etc/ca-certificates/update.d";

std::string error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The nearest existing folder at or above each place, without those that lie inside another one.
std::vector<fs::path> overlay_targets() {
    std::set<fs::path> found;
    for (fs::path p : system_places) {
        while (!fs::is_directory(p) && p.has_relative_path()) p = p.parent_path();
        found.insert(p);
    }
    std::vector<fs::path> targets;
    for (const auto& p : found) {
        const bool nested = std::any_of(targets.begin(), targets.end(), [&](const fs::path& outer) {
            const auto rel = p.lexically_relative(outer);
            return !rel.empty() && *rel.begin() != "..";
        });
        if (!nested) targets.push_back(p);
    }
    return targets;
}

std::string sha256_of(const fs::path& file) {
    const std::string content = read_file(file);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(content.data(), content.size(), md, &len, EVP_sha256(), nullptr);
    return text::hex_upper(md, len);
}

void describe(const fs::path& p, std::vector<std::string>& lines) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
        lines.push_back(p.string() + " absent");
        return;
    }
    std::string line = p.string() + " mode " + std::to_string(st.st_mode) + " owner " + std::to_string(st.st_uid);
    if (S_ISLNK(st.st_mode)) {
        line += " -> " + fs::read_symlink(p).string();
    } else if (S_ISREG(st.st_mode)) {
        line += " sha256 " + sha256_of(p);
    }
    lines.push_back(line);
    if (S_ISDIR(st.st_mode)) {
        for (const auto& entry : fs::directory_iterator(p)) describe(entry.path(), lines);
    }
}

}  // namespace

PrivateSystem::PrivateSystem() {
    if (::geteuid() != 0) {
        unavailable_ = "a private mount namespace needs root";
        return;
    }
    enter();
    if (!unavailable_.empty()) leave();
}

PrivateSystem::~PrivateSystem() { leave(); }

void PrivateSystem::enter() {
    own_namespace_.reset(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
    own_root_.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    own_folder_.reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!own_namespace_ || !own_root_ || !own_folder_) {
        unavailable_ = error_text("cannot remember the current mount namespace");
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        unavailable_ = error_text("unshare(CLONE_NEWNS)");
        return;
    }
    inside_ = true;
    // Nothing mounted from here on may reach the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        unavailable_ = error_text("making the mounts private");
        return;
    }
    const fs::path scratch = dir_ / "private";
    fs::create_directory(scratch);
    if (::mount("tmpfs", scratch.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        unavailable_ = error_text("mounting a tmpfs");
        return;
    }
    int n = 0;
    for (const auto& target : overlay_targets()) {
        const fs::path upper = scratch / ("upper" + std::to_string(n));
        const fs::path work = scratch / ("work" + std::to_string(n));
        ++n;
        fs::create_directory(upper);
        fs::create_directory(work);
        const std::string options =
            "lowerdir=" + target.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
        if (::mount("overlay", target.c_str(), "overlay", 0, options.c_str()) != 0) {
            unavailable_ = error_text("an overlay on " + target.string());
            return;
        }
    }

    // The trust store and the hosts file as copies taken now: what the test sees stays put even while something
    // outside changes the machine's files beneath the overlays.
    for (const fs::path place : {"/etc/hosts", "/etc/ssl/certs", "/usr/local/share/ca-certificates",
                                 "/etc/ca-certificates", "/var/lib/ca-certificates", "/var/lib/ca-certificates-java"}) {
        if (!fs::exists(fs::symlink_status(place))) continue;
        const fs::path copy = scratch / ("copy" + std::to_string(n++));
        const auto copied = run_process("/bin/cp", {"-a", place.string(), copy.string()});
        if (!copied || !copied->success()) {
            unavailable_ = "cannot copy " + place.string();
            return;
        }
        if (::mount(copy.c_str(), place.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            unavailable_ = error_text("a private copy of " + place.string());
            return;
        }
    }

    // The store's hooks: only ours, which records its calls on the tmpfs.
    std::error_code ec;
    if (fs::exists(hooks_dir)) {
        for (const auto& entry : fs::directory_iterator(hooks_dir)) fs::remove_all(entry.path(), ec);
    }
    fs::create_directories(hooks_dir, ec);
    const fs::path log = scratch / "hooks.log";
    write_file(hooks_dir / "record", "#!/bin/sh\n{\n  echo \"args:$*\"\n  echo \"ulimit-f:$(ulimit -f)\"\n"
                                     "  echo \"umask:$(umask)\"\n  grep '^Sig' /proc/self/status\n  cat\n"
                                     "  echo end\n} >> '" + log.string() + "'\n",
               0755);
    if (!fs::is_regular_file(hooks_dir / "record")) unavailable_ = "cannot replace the trust store's hooks";
}

void PrivateSystem::leave() {
    if (!inside_) return;
    // Back to the namespace the process came from. setns moves the process to that namespace's root, which is not
    // its own root when it runs in a chroot (a CI job in a fresh root file system): the root folder and the working
    // folder it had are restored too, or it would go on outside its chroot.
    // A test must never go on in the copy, nor outside its own root.
    if (::setns(own_namespace_.get(), CLONE_NEWNS) != 0) std::abort();
    if (::fchdir(own_root_.get()) != 0 || ::chroot(".") != 0) std::abort();
    if (::fchdir(own_folder_.get()) != 0) std::abort();
    inside_ = false;
}

std::string PrivateSystem::hook_log() const {
    const fs::path log = dir_ / "private" / "hooks.log";
    return fs::exists(log) ? read_file(log) : std::string();
}

std::string machine_fingerprint() {
    std::vector<std::string> lines;
    for (const fs::path p : {"/etc/hosts", "/etc/hosts.fennox.lock", "/etc/hosts.fennox.tmp", "/etc/ssl/certs",
                             "/usr/local/share/ca-certificates", "/etc/ca-certificates", "/etc/ca-certificates.conf",
                             "/var/lib/ca-certificates", "/var/lib/ca-certificates-java"}) {
        describe(p, lines);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

}  // namespace fennox::helper::test
