/*
 * Gives the tests files and scripts to work with, and puts their own versions of system files in
 * place for the time of a test. SystemFiles first moves into a private mount namespace, then
 * either binds single files over those in /etc or lays a writable overlay on the whole folder.
 * What it mounts is noted in mounted_, which its destructor unwinds. Separately, AccessTest
 * compares the machine's hosts file before and after a test, so a write that slips past these
 * arrangements fails it.
 */
#include "support.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace fennox::access::test {

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void write_script(const fs::path& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// Both helpers only exit with 1; what differs is ownership. The root_only path keeps the owner of
// the running process, while home and what lies in it goes to uid 65534, which takes root's
// rights.
HelperInstalls helper_installs(const fs::path& dir) {
    const HelperInstalls installs{dir / "usr-local" / "libexec" / "fennox-helper",
                                  dir / "home" / ".local" / "libexec" / "fennox-helper"};
    fs::permissions(dir, fs::perms(0755));
    for (const fs::path& helper : {installs.root_only, installs.users}) {
        write_script(helper, "exit 1\n");
        // Sets modes from the helper's folder up to, but not including, dir: libexec, .local, then
        // home for the second path. Setting them outright keeps the umask from deciding.
        for (fs::path folder = helper.parent_path(); folder != dir; folder = folder.parent_path()) {
            fs::permissions(folder, fs::perms(0755));
        }
    }
    const fs::path home = dir / "home";
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        EXPECT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
    // The iterator above yields what is inside home but not home itself.
    EXPECT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    return installs;
}

// A file that is missing or cannot be opened reads as empty text.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A final line end adds no empty line: "a\nb\n" gives two lines. A carriage return stays on its
// line.
std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

SystemFiles::SystemFiles(const fs::path& dir, const std::string& hosts, const std::string& nsswitch,
                         const std::optional<std::string>& resolv, EtcWrites writes)
    : dir_(dir) {
    // Without MS_PRIVATE on the whole tree, later mounts could spread back to the machine's
    // namespace. On failure nothing has been written yet.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        ADD_FAILURE() << "no private mount namespace";
        return;
    }
    if (writes == EtcWrites::Private) {
        // The writes below go to /etc by its real name, so they may only run once the overlay is
        // on it.
        if (!private_etc()) return;
        write_text("/etc/hosts", hosts);
        write_text("/etc/nsswitch.conf", nsswitch);
        if (resolv) write_text("/etc/resolv.conf", *resolv);
        return;
    }
    overlay(dir / "hosts", "/etc/hosts", hosts);
    overlay(dir / "nsswitch.conf", "/etc/nsswitch.conf", nsswitch);
    if (resolv) overlay(dir / "resolv.conf", "/etc/resolv.conf", *resolv);
}

SystemFiles::~SystemFiles() {
    // Last mount first, so the overlay on /etc goes before the tmpfs that holds its upper folder.
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
}

// False without a test failure means the machine has no sudo to try; a failed mount also fails the
// test.
bool SystemFiles::allow_sudo(const std::string& user, const fs::path& program) {
    if (!fs::exists("/usr/bin/sudo") || !fs::is_directory("/etc/sudoers.d")) return false;
    const fs::path folder = dir_ / "sudoers.d";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
    write_text(folder / "fennox-test", user + " ALL=(root) NOPASSWD: " + program.string() + "\n");
    fs::permissions(folder / "fennox-test", fs::perms(0440));
    if (::mount(folder.c_str(), "/etc/sudoers.d", nullptr, MS_BIND, nullptr) != 0) {
        ADD_FAILURE() << "could not put a private sudoers.d in place";
        return false;
    }
    mounted_.push_back("/etc/sudoers.d");
    return true;
}

void SystemFiles::overlay(const fs::path& file, const fs::path& target, const std::string& text) {
    write_text(file, text);
    // A mount needs a file at the target's name (a link is followed). Where there is none, or a link
    // that leads nowhere, only the private /etc gets one.
    if (!fs::exists(target)) {
        if (!private_etc()) return;
        std::error_code ec;
        // Removes a dangling link itself; otherwise the write below would follow it out of /etc.
        fs::remove(target, ec);
        write_text(target, "");
    }
    if (::mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0) {
        mounted_.push_back(target);
    } else {
        ADD_FAILURE() << "could not put a test file over " << target;
    }
}

bool SystemFiles::private_etc() {
    // A second call finds the overlay in place and stacks no other.
    if (std::find(mounted_.begin(), mounted_.end(), "/etc") != mounted_.end()) return true;
    // On a tmpfs of its own: an overlay's upper folder cannot lie on an overlay (the root of many
    // containers).
    const fs::path changes = dir_ / "etc-changes";
    fs::create_directories(changes);
    if (::mount("tmpfs", changes.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        ADD_FAILURE() << "could not mount a tmpfs for a private /etc";
        return false;
    }
    // Noted at once, so that the tmpfs is unmounted even if the overlay fails.
    mounted_.push_back(changes);
    fs::create_directories(changes / "upper");
    fs::create_directories(changes / "work");
    const std::string options =
        "lowerdir=/etc,upperdir=" + (changes / "upper").string() + ",workdir=" + (changes / "work").string();
    if (::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
        ADD_FAILURE() << "could not put a private overlay on /etc";
        return false;
    }
    mounted_.push_back("/etc");
    return true;
}

RealHelper real_helper() { return RealHelper{FENNOX_HELPER_UNDER_TEST, "FENNOX_TEST_HOSTS_PATH"}; }

namespace {

// The hosts file's text; none when there is no such file (a minimal system has none).
std::optional<std::string> machine_hosts() {
    // A missing file and an empty one stay distinct, so a test that creates an empty hosts file is
    // noticed.
    if (!fs::exists(fs::symlink_status("/etc/hosts"))) return std::nullopt;
    return read_text("/etc/hosts");
}

// What the helper makes beside a hosts file it writes.
std::vector<bool> helper_files_beside_hosts() {
    std::vector<bool> present;
    for (const char* file : {"/etc/hosts.fennox.lock", "/etc/hosts.fennox.tmp"}) {
        present.push_back(fs::exists(fs::symlink_status(file)));
    }
    return present;
}

}  // namespace

void AccessTest::SetUp() {
    hosts_before_ = machine_hosts();
    beside_before_ = helper_files_beside_hosts();
}

void AccessTest::TearDown() {
    // A SystemFiles still mounted here would show its own text as /etc/hosts, so it must be gone
    // before this runs.
    EXPECT_EQ(machine_hosts(), hosts_before_) << "the machine's hosts file changed during the test";
    // Compares with the state before the test, so a file left from earlier does not fail it.
    EXPECT_EQ(helper_files_beside_hosts(), beside_before_) << "the helper wrote beside the machine's hosts file";
}

}  // namespace fennox::access::test
