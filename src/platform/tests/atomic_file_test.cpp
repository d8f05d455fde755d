#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <linux/audit.h>
#include <optional>
#include <string>
#include <string_view>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/tests/temp_dir.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"

using namespace fennox::platform;
namespace fs = std::filesystem;

namespace {

using fennox::test_support::TempDir;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Both writes of one KeepExisting round: a new file, then a second writer that must find it there.
// Returns a bit set: 1 first write ok, 2 first found nothing, 4 second write ok, 8 second found the file.
int keep_existing_round(const fs::path& file) {
    bool existed_first = true;
    bool existed_second = false;
    int first = write_file_atomic(file, "one", 0600, ReplaceMode::KeepExisting, &existed_first);
    int second = write_file_atomic(file, "two", 0600, ReplaceMode::KeepExisting, &existed_second);
    return (first == 0 ? 1 : 0) | (!existed_first ? 2 : 0) | (second == 0 ? 4 : 0) | (existed_second ? 8 : 0);
}

void expect_round_result(int bits, const fs::path& dir, const fs::path& file) {
    EXPECT_EQ(bits, 15);
    EXPECT_EQ(read_file(file).value_or("<missing>"), "one");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{file.filename().string()});  // no temporary file left
}

}  // namespace

TEST(WriteFileAtomic, KeepExistingNeverReplacesAFile) {
    TempDir dir;
    const fs::path file = dir.path() / "config.toml";
    expect_round_result(keep_existing_round(file), dir.path(), file);
}

// NFS, CIFS and many FUSE file systems answer EINVAL to rename with RENAME_NOREPLACE. The child here
// gets that answer from a seccomp filter, as it would on such a file system.
TEST(WriteFileAtomic, KeepExistingWorksWhereRenameCannotRefuseToReplace) {
#if defined(__x86_64__)
    TempDir dir;
    const fs::path file = dir.path() / "config.toml";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
            ::_exit(100);
        }
        ::_exit(keep_existing_round(file));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "seccomp filters are not available here";
    expect_round_result(WEXITSTATUS(status), dir.path(), file);
#else
    GTEST_SKIP() << "the filter is written for x86-64";
#endif
}

TEST(StagedFile, StagesUnderFreshNamesAndMovesOnlyOnCommit) {
    TempDir dir;
    const fs::path file = dir.path() / "key.pem";
    ASSERT_EQ(write_file_atomic(file, "old", 0600, ReplaceMode::Replace), 0);
    const mode_t old_mask = ::umask(0);
    {
        auto first = StagedFile::write(file, "new", 0640);
        auto second = StagedFile::write(file, "other", 0600);
        ::umask(old_mask);
        ASSERT_TRUE(first && second);
        EXPECT_NE(first->temp_path(), second->temp_path());
        EXPECT_EQ(first->temp_path().parent_path(), dir.path());
        EXPECT_EQ(read_file(file).value_or(""), "old");  // nothing moves before commit
        EXPECT_EQ(first->commit(), 0);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);  // exactly the mode asked for, whatever the umask
    }  // `second` was never committed: its temporary file goes
    EXPECT_EQ(read_file(file).value_or(""), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"key.pem"});
}

// Below a folder we trust, a folder swapped for a link is refused, never written into; the
// temporary name has one form, which a leftover of a killed write can be told by.
TEST(WriteFileAtomicBelow, NeverWritesThroughAFolderSwappedForALink) {
    TempDir dir;
    const fs::path site = dir.path() / "site";
    fs::create_directories(site / "conf" / "nginx");
    fs::create_directories(dir.path() / "elsewhere");
    EXPECT_EQ(write_file_atomic_below(site, "conf/nginx/site.conf", "ok", 0644), 0);
    EXPECT_EQ(read_file(site / "conf" / "nginx" / "site.conf").value_or(""), "ok");

    fs::remove_all(site / "conf");
    fs::create_directory_symlink(dir.path() / "elsewhere", site / "conf");
    EXPECT_EQ(write_file_atomic_below(site, "conf/site.conf", "no", 0644), ENOTDIR);
    EXPECT_EQ(write_file_atomic_below(site, "../escape", "no", 0644), EINVAL);
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

TEST(StagedFile, TemporaryNamesAreToldByTheirForm) {
    TempDir dir;
    auto staged = StagedFile::write(dir.path() / "my.cnf", "x", 0644);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged_file_target(staged->temp_path().filename().string()), std::optional<std::string_view>("my.cnf"));
    struct Row {
        const char* name;
        std::optional<std::string_view> target;
    };
    for (const Row& row : {Row{"site.conf.tmp-AbC123", "site.conf"}, Row{"a.tmp-000000", "a"},
                           Row{".tmp-abcdef", std::nullopt}, Row{"site.conf.tmp-AbC12", std::nullopt},
                           Row{"site.conf.tmp-AbC1234", std::nullopt}, Row{"site.conf.tmp-AbC-23", std::nullopt},
                           Row{"site.conf.tmp_AbC123", std::nullopt}, Row{"site.conf", std::nullopt}}) {
        EXPECT_EQ(staged_file_target(row.name), row.target) << row.name;
    }
}

// A staged file has its final mode from the start; one its owner may not write (the kept copy of a
// read-only log) still takes what is appended before the commit. Run as an ordinary account, which
// the mode binds (root writes any file).
TEST(StagedFile, AppendsWhereTheFinalModeForbidsWriting) {
    constexpr uid_t kNobody = 65534;
    TempDir dir;
    const std::vector<unsigned> modes = {0400, 0444, 0000};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0 && (::chown(dir.path().c_str(), kNobody, kNobody) != 0 || ::setgroups(0, nullptr) != 0 ||
                                 ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                                 ::setresuid(kNobody, kNobody, kNobody) != 0)) {
            ::_exit(100);
        }
        int failures = 0;
        for (const unsigned mode : modes) {
            const fs::path file = dir.path() / ("log-" + std::to_string(mode));
            auto staged = StagedFile::write(file, "first\n", mode);
            if (!staged || staged->append("second\n") != 0 || staged->commit() != 0) ++failures;
        }
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "could not become an ordinary account";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "appends that failed";
    for (const unsigned mode : modes) {
        SCOPED_TRACE(mode);
        const fs::path file = dir.path() / ("log-" + std::to_string(mode));
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        // Run by an ordinary account, the test itself is bound by the mode too: it reads its own file
        // once the mode has been checked.
        ASSERT_EQ(::chmod(file.c_str(), mode | S_IRUSR), 0);
        EXPECT_EQ(read_file(file).value_or("<missing>"), "first\nsecond\n");
    }
}
