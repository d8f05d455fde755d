// Installing runtimes end to end from a loopback server: archives, single files, checksums, markers,
// Debian-package bundles and the MySQL extras.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "fixtures.hpp"
#include "loopback_server.hpp"
#include "platform/os_error.hpp"
#include "runtime/catalog.hpp"
#include "runtime/debbundle.hpp"
#include "runtime/install_paths.hpp"
#include "support.hpp"

namespace fennox::runtime {
namespace {

using test::Compression;
using test::FixtureEntry;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

using Call = test::ProgressCall;

// A program that answers any question with status 0, as a runtime's program answers its version;
// `tag` tells copies apart.
std::string program(std::string_view tag) { return fmt::format("#!/bin/sh\n# {}\n", tag); }

// GoogleTest builds a new fixture object for each test, so the server, the data folder and the
// recorded calls start fresh. Members are constructed in the order they are declared: calls has to
// stay above record, which reports into it.
class Install : public ::testing::Test {
protected:
    test::LoopbackServer server;
    TempDir data;
    std::vector<Call> calls;
    ProgressFn record = test::recorder(calls);
    test::ScopedEnv mirror{"FENNOX_MIRROR", std::nullopt};

    std::filesystem::path runtimes() const { return data / "runtimes"; }
    // The path is joined straight onto the base URL, so it has to begin with a slash.
    std::string url(const std::string& path) const { return server.base_url() + path; }

    // Builds a Linux row. root is the top folder to strip from the archive and exe is relative to
    // what remains: with "rt-1/" and "bin/server", the archive's rt-1/bin/server ends up as
    // bin/server in the version's folder.
    CatalogEntry entry(RuntimeKind kind, std::string version, const std::string& path, ArchiveKind archive,
                       std::optional<std::string> root, std::string exe) const {
        return CatalogEntry::linux_x64(kind, std::move(version), url(path), archive, std::move(root), std::move(exe));
    }
    // Nothing of an install may stay in the staging area once it succeeded.
    std::vector<std::string> staging() const { return test::list_tree(runtimes() / ".tmp"); }
};

TEST_F(Install, EachArchiveKindLandsInItsFolderWithTheMarker) {
    // One tree is packed in three formats, so the three installs can be held to the same listing.
    // The rt-1/ level must be gone from it.
    const std::vector<FixtureEntry> tree = {FixtureEntry::dir("rt-1/"), FixtureEntry::dir("rt-1/bin/"),
                                            FixtureEntry::file("rt-1/bin/server", "#!/bin/sh\n", 0755), FixtureEntry::file("rt-1/README", "r")};
    test::write_zip(data / "a.zip", tree);
    test::write_tar(data / "a.tgz", tree, Compression::Gzip);
    test::write_tar(data / "a.txz", tree, Compression::Xz);
    server.serve("/a.zip", test::read_file(data / "a.zip"));
    server.serve("/a.tgz", test::read_file(data / "a.tgz"));
    server.serve("/a.txz", test::read_file(data / "a.txz"));
    server.serve("/nginx", program("nginx"));
    server.serve("/wp-cli.phar", "<?php phar");
    server.serve("/adminer.php", "<?php adminer");
    // Zip archives are the Windows builds' form (they carry no modes, so nothing in one could run
    // here): that row is a Windows one, whose program is not asked its version.
    const RuntimeCatalog catalog(data.path(), {
        CatalogEntry::windows_x64(RuntimeKind::MariaDb, "1.0.0", url("/a.zip"), ArchiveKind::Zip, "rt-1/", "bin/server"),
        entry(RuntimeKind::MariaDb, "2.0.0", "/a.tgz", ArchiveKind::TarGz, "rt-1/", "bin/server"),
        entry(RuntimeKind::MariaDb, "3.0.0", "/a.txz", ArchiveKind::TarXz, "rt-1/", "bin/server"),
        entry(RuntimeKind::Nginx, "1.30.4", "/nginx", ArchiveKind::Executable, {}, "nginx"),
        entry(RuntimeKind::WpCli, "2.12.0", "/wp-cli.phar", ArchiveKind::Phar, {}, "wp-cli.phar"),
        entry(RuntimeKind::Adminer, "5.4.2", "/adminer.php", ArchiveKind::PhpFile, {}, "adminer.php"),
    });
    for (const char* version : {"1.0.0", "2.0.0", "3.0.0"}) {
        SCOPED_TRACE(version);
        // Version 1.0.0 is the zip row, the one declared for Windows, so the platform has to
        // follow the version or the lookup would ask for a row this catalogue does not have.
        const Platform platform = std::string_view(version) == "1.0.0" ? Platform::WindowsX64 : Platform::LinuxX64;
        auto exe = catalog.ensure_runtime(RuntimeKind::MariaDb, version, platform, record);
        ASSERT_TRUE(exe) << exe.error().message();
        const auto dir = runtimes() / "mariadb" / version;
        EXPECT_EQ(*exe, dir / "bin/server");
        // The marker is compared byte for byte: for 2.0.0 it is {"version":"2.0.0"}, with no
        // spaces and no newline at the end.
        EXPECT_EQ(test::read_file(dir / ".complete"), std::string("{\"version\":\"") + version + "\"}");
        // ElementsAre checks the order too: the dot sorts before capitals, and capitals before
        // small letters.
        EXPECT_THAT(test::list_tree(dir), ElementsAre(".complete", "README", "bin", "bin/server"));
    }
    // One row per single-file kind, with the permissions the installed file should have. A plain
    // download carries no mode, so the installer has to set it: executable for the program and the
    // phar, plain 0644 for the PHP page.
    struct Single {
        RuntimeKind kind;
        const char* version;
        const char* exe;
        unsigned mode;
    };
    for (const Single& s : {Single{RuntimeKind::Nginx, "1.30.4", "nginx", 0755}, Single{RuntimeKind::WpCli, "2.12.0", "wp-cli.phar", 0755},
                            Single{RuntimeKind::Adminer, "5.4.2", "adminer.php", 0644}}) {
        SCOPED_TRACE(s.exe);
        auto exe = catalog.ensure_runtime(s.kind, s.version, Platform::LinuxX64, record);
        ASSERT_TRUE(exe) << exe.error().message();
        const auto dir = runtimes() / dir_name(s.kind) / s.version;
        EXPECT_EQ(*exe, dir / s.exe);
        EXPECT_THAT(test::list_tree(dir), UnorderedElementsAre(".complete", s.exe));
        struct stat st;
        ASSERT_EQ(::stat(exe->c_str(), &st), 0);
        // The mask drops the file type bits, so a regular file's 0100755 compares as 0755, while
        // set-id and sticky bits would still show up.
        EXPECT_EQ(st.st_mode & 07777, s.mode);
    }
    // Checked after all six installs, so a leftover from one of them fails here even if its own
    // result looked right.
    EXPECT_TRUE(staging().empty()) << ::testing::PrintToString(staging());
    EXPECT_FALSE(calls.empty());
}

TEST_F(Install, ASecondCallDownloadsNothingAndReportsNothing) {
    const std::string body = program("nginx");
    server.serve("/nginx", body);
    const RuntimeCatalog catalog(data.path(), {entry(RuntimeKind::Nginx, "1.30.4", "/nginx", ArchiveKind::Executable, {}, "nginx")});
    auto first = catalog.ensure_runtime(RuntimeKind::Nginx, "1.30.4", Platform::LinuxX64, record);
    ASSERT_TRUE(first);
    // The body is "#!/bin/sh" and "# nginx" with their newlines, 10 + 8 = 18 bytes, and one report
    // of {18, 18} is expected for it.
    EXPECT_EQ(calls, (std::vector<Call>{{body.size(), body.size()}}));
    // Emptied so that whatever is recorded from here on belongs to the second call.
    calls.clear();
    auto second = catalog.ensure_runtime(RuntimeKind::Nginx, "1.30.4", Platform::LinuxX64, record);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_TRUE(calls.empty());
    // The request count catches a second download that was made without being reported.
    EXPECT_EQ(server.hits("/nginx"), 1);
}

// Runs `install` once; while its first download is under way, starts it a second time on another
// thread (with its own descriptors, as a second process would have) and gives that one time to
// interfere. Both results, first and second.
template <typename Run>
std::pair<std::expected<std::filesystem::path, RuntimeError>, std::expected<std::filesystem::path, RuntimeError>>
install_twice_at_once(Run install) {
    // Starts out as an error, so if the first install never reports progress, the caller sees a
    // failed second run instead of an unset one.
    std::expected<std::filesystem::path, RuntimeError> second = std::unexpected(RuntimeError::other("not run"));
    std::thread other;
    auto first = install([&](std::uint64_t, std::optional<std::uint64_t>) {
        // Progress may be reported many times, but the second run is started once. Assigning to a
        // thread that is still joinable would end the process.
        if (other.joinable()) return;
        // The second run gets an empty progress function, so it cannot start a third. The sleep
        // after it keeps the first install inside its download meanwhile.
        other = std::thread([&] { second = install(ProgressFn{}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    // The join has to come before second is read, since the other thread writes it, and before
    // other is destroyed, which must not happen while it is joinable.
    if (other.joinable()) other.join();
    return {std::move(first), std::move(second)};
}

TEST_F(Install, TwoInstallsOfTheSameRuntimeAtOnceDownloadOnceAndBothSucceed) {
    // The long tag makes the script 10 + 2 + 200000 + 1 = 200013 bytes. The full comparison at the
    // end would show a file that two writers had mixed up or cut short.
    const std::string server_program = program(std::string(200000, 's'));
    const std::vector<FixtureEntry> tree = {FixtureEntry::dir("rt-1/"), FixtureEntry::file("rt-1/bin/server", server_program, 0755),
                                            FixtureEntry::file("rt-1/README", "r")};
    test::write_tar(data / "a.tgz", tree, Compression::Gzip);
    server.serve("/a.tgz", test::read_file(data / "a.tgz"));
    const RuntimeCatalog catalog(data.path(), {entry(RuntimeKind::MariaDb, "2.0.0", "/a.tgz", ArchiveKind::TarGz, "rt-1/", "bin/server")});
    auto [first, second] = install_twice_at_once([&](const ProgressFn& progress) {
        return catalog.ensure_runtime(RuntimeKind::MariaDb, "2.0.0", Platform::LinuxX64, progress);
    });
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(*first, *second);
    // Two successes from one request mean that the second call used what the first one installed.
    EXPECT_EQ(server.hits("/a.tgz"), 1);
    EXPECT_THAT(test::list_tree(runtimes() / "mariadb/2.0.0"), ElementsAre(".complete", "README", "bin", "bin/server"));
    EXPECT_EQ(test::read_file(*first), server_program);
    EXPECT_TRUE(staging().empty()) << ::testing::PrintToString(staging());
}

TEST_F(Install, TheFetchedFlagTellsWhetherAnythingWasDownloaded) {
    const std::string body = program("nginx");
    server.serve("/nginx", body);
    const RuntimeCatalog catalog(data.path(), {entry(RuntimeKind::Nginx, "1.30.4", "/nginx", ArchiveKind::Executable, {}, "nginx")});
    bool fetched = false;
    ASSERT_TRUE(catalog.ensure_runtime(RuntimeKind::Nginx, "1.30.4", Platform::LinuxX64, record, fetched));
    EXPECT_TRUE(fetched);
    EXPECT_EQ(calls, (std::vector<Call>{{body.size(), body.size()}}));  // the caller's progress still gets every report
    // Reset by hand, so the check below shows that a call which downloads nothing leaves the flag
    // false. It does not show that such a call would clear a true one.
    fetched = false;
    ASSERT_TRUE(catalog.ensure_runtime(RuntimeKind::Nginx, "1.30.4", Platform::LinuxX64, {}, fetched));
    EXPECT_FALSE(fetched);
}

TEST_F(Install, CopyingASingleFileHoldsNoDescriptorAChildWouldInherit) {
    // The catalogue has no rows: install_runtime is handed the row and a local file directly, so
    // the server plays no part here.
    const RuntimeCatalog catalog(data.path(), {});
    const auto nginx = entry(RuntimeKind::Nginx, "1.30.4", "/nginx", ArchiveKind::Executable, {}, "nginx");
    // Holds an error until the install has run, so the message below has something to print even
    // if the callback was never called.
    std::expected<std::filesystem::path, RuntimeError> exe = std::unexpected(RuntimeError::other("not run"));
    auto leaked = test::inheritable_fds_while_reading(data / "artefact", program("nginx"),
                                                      [&] { exe = catalog.install_runtime(nginx, data / "artefact"); });
    // Two different outcomes are told apart: no result means the artefact was not opened and
    // nothing was measured, while an empty list means it was opened and no inheritable descriptor
    // was found.
    ASSERT_TRUE(leaked) << "the artefact was never opened: " << exe.error().message();
    EXPECT_THAT(*leaked, ::testing::IsEmpty());
    ASSERT_TRUE(exe) << exe.error().message();
    EXPECT_EQ(test::read_file(*exe), program("nginx"));
}

TEST_F(Install, AFolderWithoutItsMarkerIsInstalledAgain) {
    server.serve("/nginx", program("fresh"));
    const RuntimeCatalog catalog(data.path(), {entry(RuntimeKind::Nginx, "1.30.4", "/nginx", ArchiveKind::Executable, {}, "nginx")});
    const auto dir = runtimes() / "nginx/1.30.4";
    // The stale file sits at the executable's own path, so an installer that looked for the
    // program instead of the marker would take this folder for a finished install.
    test::write_file(dir / "nginx", "stale");
    test::write_file(dir / "leftover", "from a failed run");
    auto exe = catalog.ensure_runtime(RuntimeKind::Nginx, "1.30.4", Platform::LinuxX64, record);
    ASSERT_TRUE(exe);
    EXPECT_EQ(server.hits("/nginx"), 1);
    EXPECT_EQ(test::read_file(*exe), program("fresh"));
    // The leftover file is gone, so the folder was replaced and not merged with the new files.
    EXPECT_THAT(test::list_tree(dir), UnorderedElementsAre(".complete", "nginx"));
}

TEST_F(Install, AWrongChecksumIsRefusedAndNothingIsInstalled) {
    server.serve("/nginx", program("payload"));
    const std::string digest = test::sha256_hex(program("payload"));
    // Makes rows that share one URL and one program and differ in version and checksum, so the
    // checksum alone decides the outcome.
    auto with_checksum = [&](std::string version, std::string checksum) {
        auto e = entry(RuntimeKind::Nginx, std::move(version), "/nginx", ArchiveKind::Executable, {}, "nginx");
        e.checksum = std::move(checksum);
        return e;
    };
    std::string upper = digest;
    // The cast matters because toupper is undefined for negative values, which a plain char may
    // hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Three checksums: a wrong one, the right one in capitals, and the right one without its first
    // digit.
    const RuntimeCatalog catalog(data.path(), {with_checksum("1.0.0", std::string(64, '0')), with_checksum("2.0.0", upper),
                                               with_checksum("3.0.0", digest.substr(1))});
    auto wrong = catalog.ensure_runtime(RuntimeKind::Nginx, "1.0.0", Platform::LinuxX64, record);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), RuntimeError::Kind::Checksum);
    EXPECT_EQ(wrong.error().message(), "checksum mismatch for Nginx 1.0.0: expected " + std::string(64, '0') + ", got " + digest);
    EXPECT_FALSE(std::filesystem::exists(runtimes() / "nginx/1.0.0"));

    ASSERT_TRUE(catalog.ensure_runtime(RuntimeKind::Nginx, "2.0.0", Platform::LinuxX64, record));  // case is ignored
    // These 63 digits match the end of the real digest, so a comparison that looked at the shorter
    // length or at the ending would let them pass. The whole string has to match.
    auto shorter = catalog.ensure_runtime(RuntimeKind::Nginx, "3.0.0", Platform::LinuxX64, record);
    ASSERT_FALSE(shorter);
    EXPECT_EQ(shorter.error().kind(), RuntimeError::Kind::Checksum);
    EXPECT_FALSE(std::filesystem::exists(runtimes() / "nginx/3.0.0"));
}

TEST_F(Install, RefusalsBeforeAnythingIsTouched) {
    // Without a list of rows the catalogue uses its built-in ones, so the messages below depend on
    // the versions it ships.
    const RuntimeCatalog catalog(data.path());
    // A version becomes a folder name, so text with a meaning in paths has to be refused as
    // unknown. Under runtimes/php, ".." would be the runtimes folder itself, and "8.3.30/../../x"
    // would climb out to runtimes/x.
    for (const char* version : {"..", ".", "", "a/b", "8.3\\1", "C:x", "8.3.30/../../x"}) {
        auto r = catalog.ensure_runtime(RuntimeKind::Php, version, Platform::WindowsX64, record);
        ASSERT_FALSE(r) << version;
        EXPECT_EQ(r.error().kind(), RuntimeError::Kind::NotFound);
        EXPECT_EQ(r.error().message(), std::string("no manifest entry for PHP ") + version);
        // The bundle install takes its version and packages from the caller and not from a row, so
        // a failed lookup cannot protect it and it has to refuse these names itself.
        auto deb = catalog.install_deb_bundle(RuntimeKind::Php, version, "usr/bin/php", {}, record);
        ASSERT_FALSE(deb);
        EXPECT_EQ(deb.error().kind(), RuntimeError::Kind::NotFound);
    }
    auto apache = catalog.ensure_runtime(RuntimeKind::Apache, "2.4.18", Platform::WindowsX64, record);
    ASSERT_FALSE(apache);
    EXPECT_EQ(apache.error().message(), "Apache is only bundled for Linux at the moment; sites on this platform use nginx");
    // The versions offered are those for the platform asked about, here Windows, even though the
    // test runs on Linux.
    auto nginx = catalog.ensure_runtime(RuntimeKind::Nginx, "1.30.4", Platform::WindowsX64, record);
    ASSERT_FALSE(nginx);
    EXPECT_EQ(nginx.error().message(), "no manifest entry for nginx 1.30.4 (versions this machine can use: 1.30.2)");
    // PHP on Linux: the static builds' range and the bundles that run on this host, newest first.
    std::string bundles;
    // Built from the same list the installer uses, because which bundles run depends on the host.
    // For one version 7.4.33 the text would be ", 7.4.33".
    for (const auto& version : debbundle::deb_php_versions()) bundles += ", " + version;
    auto old = catalog.ensure_runtime(RuntimeKind::Php, "5.6.40", Platform::LinuxX64, record);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().message(), "no manifest entry for PHP 5.6.40 (versions this machine can use: 8.0 and later" +
                                         bundles + ")");
    // Without this an empty bundle list would satisfy the comparison above, since both sides would
    // lack the versions.
    EXPECT_THAT(bundles, ::testing::HasSubstr("7.4.33"));
    // Not even the parent folder exists, so the refusals come before any folder is made or any
    // download is started.
    EXPECT_FALSE(std::filesystem::exists(runtimes()));
    EXPECT_TRUE(calls.empty());
}

TEST_F(Install, ADownloadFailureLeavesNoInstallAndTheNextCallSucceeds) {
    server.serve_status("/gone", 404);
    server.serve("/nginx", program("ok"));
    const RuntimeCatalog broken(data.path(), {entry(RuntimeKind::Nginx, "1.30.4", "/gone", ArchiveKind::Executable, {}, "nginx")});
    auto r = broken.ensure_runtime(RuntimeKind::Nginx, "1.30.4", Platform::LinuxX64, record);
    ASSERT_FALSE(r);
    // Only the start is fixed: the installer's own words and the URL. What follows is the cause
    // and is left open.
    EXPECT_THAT(r.error().message(), ::testing::StartsWith("download " + url("/gone") + ": "));
    EXPECT_FALSE(std::filesystem::exists(runtimes() / "nginx/1.30.4"));
    // The second catalogue works on the same data folder and the same version and differs in its
    // URL, so leftovers of the failed try would be in its way.
    const RuntimeCatalog fixed(data.path(), {entry(RuntimeKind::Nginx, "1.30.4", "/nginx", ArchiveKind::Executable, {}, "nginx")});
    ASSERT_TRUE(fixed.ensure_runtime(RuntimeKind::Nginx, "1.30.4", Platform::LinuxX64, record));
    EXPECT_TRUE(staging().empty());
}

TEST_F(Install, ABrokenArchiveLeavesNoInstall) {
    // The server delivers these 15 bytes without an error, so the download itself succeeds and the
    // failure has to come from unpacking.
    server.serve("/bad.tgz", "not gzip at all");
    const RuntimeCatalog catalog(data.path(), {entry(RuntimeKind::MariaDb, "1.0.0", "/bad.tgz", ArchiveKind::TarGz, {}, "bin/mariadbd")});
    auto r = catalog.ensure_runtime(RuntimeKind::MariaDb, "1.0.0", Platform::LinuxX64, record);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), RuntimeError::Kind::Io);
    EXPECT_FALSE(std::filesystem::exists(runtimes() / "mariadb/1.0.0"));
}

TEST_F(Install, AnArchiveWithoutTheExecutableIsNotMarkedComplete) {
    // The upstream archive's top folder is not the one the catalogue expects, so nothing lands where
    // the executable should be. Marked complete, it would never be downloaded again.
    const std::vector<FixtureEntry> tree = {FixtureEntry::dir("rt-2/"), FixtureEntry::file("rt-2/bin/server", "#!/bin/sh\n", 0755)};
    test::write_tar(data / "a.tgz", tree, Compression::Gzip);
    server.serve("/a.tgz", test::read_file(data / "a.tgz"));
    const RuntimeCatalog catalog(data.path(), {entry(RuntimeKind::MariaDb, "2.0.0", "/a.tgz", ArchiveKind::TarGz, "rt-1/", "bin/server")});
    auto r = catalog.ensure_runtime(RuntimeKind::MariaDb, "2.0.0", Platform::LinuxX64, record);
    ASSERT_FALSE(r);
    // This message spells the runtime "MariaDb", while the unpacking and version errors in the
    // next test say "MariaDB". The tests compare the text exactly, so the two spellings cannot be
    // merged without changing them.
    EXPECT_EQ(r.error().message(), "MariaDb 2.0.0: bin/server missing after extracting " + url("/a.tgz"));
    EXPECT_FALSE(std::filesystem::exists(runtimes() / "mariadb/2.0.0"));
    ASSERT_FALSE(catalog.ensure_runtime(RuntimeKind::MariaDb, "2.0.0", Platform::LinuxX64, record));
    EXPECT_EQ(server.hits("/a.tgz"), 2);  // nothing was taken for installed
}

// A download source that goes wrong in one way or another: the install fails, saying which runtime
// and what, nothing counts as installed, and a retry from a sound source succeeds.
TEST_F(Install, ASourceThatGoesWrongLeavesNothingTheRetryTripsOver) {
    // Each call overwrites the same scratch file and returns its bytes as a separate string, so an
    // earlier result stays valid after later calls.
    auto mariadb_tgz = [&](const std::vector<FixtureEntry>& tree) {
        test::write_tar(data / "a.tgz", tree, Compression::Gzip);
        return test::read_file(data / "a.tgz");
    };
    const std::string good_server = mariadb_tgz({FixtureEntry::dir("rt/"), FixtureEntry::dir("rt/bin/"),
                                                 FixtureEntry::file("rt/bin/mariadbd", program("mariadbd"), 0755)});
    // A real program of this system. Its first half still begins with a proper header and is
    // announced at its true, shorter length, so the transfer looks complete.
    const std::string elf = test::read_file("/bin/true");
    struct Case {
        const char* what;
        RuntimeKind kind;
        std::function<void(const std::string& path)> serve_bad;
        std::string says;  // the start of the error, after the URL's mark {url} is filled in
    };
    // A case's position is also its version: case 2 installs 1.0.2, and its expected text contains
    // that number. Inserting or moving a case means renumbering the texts after it.
    const std::vector<Case> cases = {
        {"a program cut short, its length announced as sent", RuntimeKind::Nginx,
         [&](const std::string& path) { server.serve(path, elf.substr(0, elf.size() / 2)); },
         "nginx 1.0.0 was not installed: "},
        {"a page served in place of the program", RuntimeKind::Nginx,
         [&](const std::string& path) { server.serve(path, "<html>moved</html>"); }, "nginx 1.0.1 was not installed: "},
        {"a server that does not answer its version", RuntimeKind::MariaDb,
         [&](const std::string& path) {
             // 135 is 128 + 7, the way a shell reports a program killed by SIGBUS on Linux. The
             // script writes its complaint to standard error, and the expected message quotes it.
             server.serve(path, mariadb_tgz({FixtureEntry::file("rt/bin/mariadbd", "#!/bin/sh\necho 'bus error' >&2\nexit 135\n", 0755)}));
         },
         "MariaDB 1.0.2 was not installed: \"mariadbd --version\" failed (exit code 135): bus error; the next try downloads it again"},
        {"a gzip stream cut short", RuntimeKind::MariaDb,
         [&](const std::string& path) {
             // Half of the stream still begins with a valid gzip header, so unpacking starts and
             // then runs out of input.
             const std::string whole = mariadb_tgz({FixtureEntry::file("rt/bin/mariadbd", std::string(100000, 'm'), 0755)});
             server.serve(path, whole.substr(0, whole.size() / 2));
         },
         "MariaDB 1.0.3: unpacking {url}: io: "},
        {"an archive of another runtime", RuntimeKind::MariaDb,
         [&](const std::string& path) { server.serve(path, program("nginx")); }, "MariaDB 1.0.4: unpacking {url}: io: "},
        {"a read-only folder without the server", RuntimeKind::MariaDb,
         [&](const std::string& path) {
             // The folder's own entry comes after the file inside it and takes away write
             // permission. For a user other than root, files in such a folder cannot be deleted
             // until the permission is given back, which the clean-up has to manage.
             server.serve(path, mariadb_tgz({FixtureEntry::dir("rt/"), FixtureEntry::file("rt/bin/README", "r"),
                                             FixtureEntry::dir("rt/bin/", 0555)}));
         },
         "MariaDb 1.0.5: bin/mariadbd missing after extracting {url}"},
        {"an error status", RuntimeKind::MariaDb, [&](const std::string& path) { server.serve_status(path, 500); },
         "download {url}: "},
        {"a dropped connection", RuntimeKind::Nginx,
         [&](const std::string& path) { server.serve_dropped(path, 100000, 30000); }, "io: reading {url}: "},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string version = fmt::format("1.0.{}", i);
        const bool nginx = c.kind == RuntimeKind::Nginx;
        // The bad and the good row differ in the URL alone, so the retry meets the same target and
        // staging folders as the failure did.
        auto row = [&](const std::string& path) {
            return nginx ? entry(c.kind, version, path, ArchiveKind::Executable, {}, "nginx")
                         : entry(c.kind, version, path, ArchiveKind::TarGz, "rt/", "bin/mariadbd");
        };
        // Each case has its own pair of paths, so an answer set up for one case is not served to
        // another.
        const std::string bad_path = fmt::format("/bad/{}", i);
        const std::string good_path = fmt::format("/good/{}", i);
        c.serve_bad(bad_path);
        server.serve(good_path, nginx ? program("nginx") : good_server);
        const auto dir = runtimes() / dir_name(c.kind) / version;

        // Every attempt uses a new catalogue object, so nothing kept in memory can help the retry:
        // it depends on what the failure left on disk.
        auto failed = RuntimeCatalog(data.path(), {row(bad_path)}).ensure_runtime(c.kind, version, Platform::LinuxX64, {});
        std::string says = c.says;
        // 5 is the length of "{url}". Texts without the mark, such as the nginx ones, are compared
        // as they stand.
        if (auto at = says.find("{url}"); at != std::string::npos) says.replace(at, 5, url(bad_path));
        if (failed) {
            ADD_FAILURE() << "installed from a bad source";
            // The failure is already recorded. Removing the marker makes the retry below download
            // again instead of returning the bad install.
            std::filesystem::remove(dir / ".complete");
        } else {
            EXPECT_THAT(failed.error().message(), ::testing::StartsWith(says));
        }
        EXPECT_FALSE(std::filesystem::exists(dir / ".complete"));

        auto retried = RuntimeCatalog(data.path(), {row(good_path)}).ensure_runtime(c.kind, version, Platform::LinuxX64, {});
        ASSERT_TRUE(retried) << retried.error().message();
        EXPECT_TRUE(std::filesystem::exists(dir / ".complete"));
        // Checked after the retry, so whatever the failed attempt left in the staging area has to
        // be gone by then as well.
        EXPECT_TRUE(staging().empty()) << ::testing::PrintToString(staging());
    }
}

// A whole server that only needs more of the system than this machine has (a newer glibc, a
// library it links to) is installed once: the site's start says what is missing, and downloading
// it again would change nothing.
TEST_F(Install, AServerThatOnlyLacksSomethingOfTheSystemIsDownloadedOnce) {
    // Each row is a message as the dynamic loader prints it, with the exit status that goes with
    // it.
    const struct {
        const char* what;
        const char* says;
        int status;
    } cases[] = {
        {"a newer glibc", "mariadbd: /lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.38' not found", 1},
        {"a shared library",
         "mariadbd: error while loading shared libraries: libaio.so.1: cannot open shared object file: No such file or "
         "directory",
         127},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // n is read here and raised on the next line, so both names carry the same number: 2.0.0
        // goes with /lacks-0.tgz and 2.0.1 with /lacks-1.tgz.
        const std::string version = "2.0." + std::to_string(n);
        // This local hides the fixture's url() inside the loop. It holds just the path, and
        // entry() puts the server's address in front of it.
        const std::string url = "/lacks-" + std::to_string(n++) + ".tgz";
        // The quoted 'END' makes the shell print the text as it is. Unquoted, the backtick in the
        // glibc message would begin a command substitution and break the script.
        const std::string program = fmt::format("#!/bin/sh\ncat >&2 <<'END'\n{}\nEND\nexit {}\n", c.says, c.status);
        test::write_tar(data / "a.tgz",
                        {FixtureEntry::dir("rt/"), FixtureEntry::dir("rt/bin/"), FixtureEntry::file("rt/bin/mariadbd", program, 0755)},
                        Compression::Gzip);
        server.serve(url, test::read_file(data / "a.tgz"));
        const RuntimeCatalog catalog(data.path(), {entry(RuntimeKind::MariaDb, version, url, ArchiveKind::TarGz, "rt/", "bin/mariadbd")});
        // Both calls have to succeed although the program fails when it is run. The single request
        // counted below shows that the first install was marked complete and then reused.
        for (int i = 0; i < 2; ++i) {
            auto r = catalog.ensure_runtime(RuntimeKind::MariaDb, version, Platform::LinuxX64, {});
            EXPECT_TRUE(r) << r.error().message();
        }
        EXPECT_EQ(server.hits(url), 1);
    }
}

TEST_F(Install, TheMarkerIsNeverWrittenThroughALink) {
    // The archive ships a ".complete" of its own: a link to one of its files.
    test::write_tar(data / "a.tgz", {FixtureEntry::file("bin/server", "#!/bin/sh\n", 0755), FixtureEntry::file("victim", "original"),
                                     FixtureEntry::symlink(".complete", "victim")},
                    Compression::Gzip);
    server.serve("/a.tgz", test::read_file(data / "a.tgz"));
    // No top folder is stripped, so the archive's link lands exactly where the marker is to be
    // written.
    const RuntimeCatalog catalog(data.path(), {entry(RuntimeKind::MariaDb, "1.0.0", "/a.tgz", ArchiveKind::TarGz, {}, "bin/server")});
    auto r = catalog.ensure_runtime(RuntimeKind::MariaDb, "1.0.0", Platform::LinuxX64, record);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), RuntimeError::Kind::Io);
    // The failed install leaves its staging folder behind, named after the kind and version, so
    // the link's target can be read there. Writing through the link would have replaced "original"
    // with the marker's text.
    EXPECT_EQ(test::read_file(runtimes() / ".tmp/mariadb-1.0.0/victim"), "original");
    EXPECT_FALSE(std::filesystem::exists(runtimes() / "mariadb/1.0.0"));
}

// Starts `install` in a child process and kills it with SIGKILL once its download has begun writing
// a new part file into `staging`.
template <typename Run>
void kill_during_download(const std::filesystem::path& staging, Run install) {
    // Lists the part files by name, not by number, so a new one is noticed even if an old one
    // disappears at the same time.
    auto parts = [&] {
        std::set<std::string> names;
        std::error_code ec;
        // With the error code the iterator comes out empty when the folder does not exist yet, as
        // before the first download, instead of throwing.
        for (const auto& e : std::filesystem::directory_iterator(staging, ec)) {
            if (e.path().filename().string().find(".part-") != std::string::npos) names.insert(e.path().filename().string());
        }
        return names;
    };
    // Taken before the fork, so parts left by an earlier kill are not mistaken for the start of
    // this download.
    const auto before = parts();
    auto began = [&] { return std::ranges::any_of(parts(), [&](const std::string& name) { return !before.contains(name); }); };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it does not run the fixture's destructors or the
    // remaining tests. The data folder and the server belong to the parent.
    if (child == 0) {
        install();
        ::_exit(0);
    }
    // Waits at most 1000 times 10 ms, about ten seconds, so a download that does not start fails
    // the test instead of hanging it.
    for (int i = 0; i < 1000 && !began(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(began()) << "the download never began";
    ::kill(child, SIGKILL);
    // SIGKILL gives the child no chance to clean up. Waiting for it makes sure it is gone, and its
    // descriptors are closed, before the next step looks at the folder.
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST_F(Install, PartsOfKilledDownloadsAreClearedAndNeverBlockALaterOne) {
    server.serve_stalled("/slow", 100000, 20000, 30);
    server.serve("/nginx", program("nginx"));
    const auto tmp = runtimes() / ".tmp";
    const RuntimeCatalog stalled(data.path(), {entry(RuntimeKind::Nginx, "1.30.4", "/slow", ArchiveKind::Executable, {}, "nginx")});
    // The second round starts with the first one's leftovers in place, so it also shows that a
    // dead download does not stop a new one from beginning.
    for (int i = 0; i < 2; ++i) {
        kill_during_download(tmp, [&] { (void)stalled.ensure_runtime(RuntimeKind::Nginx, "1.30.4", Platform::LinuxX64, {}); });
    }
    // A dead run that had this process's id (pid 1 in a container, say), of another version of the
    // same kind, and one of another kind, which a process installing that kind may be writing.
    test::write_file(tmp / fmt::format(".nginx-1.30.4.download.part-{}-0", ::getpid()), "dead");
    test::write_file(tmp / ".nginx-1.2.3.download.part-12-0", "dead");
    test::write_file(tmp / ".mariadb-1.0.0.download.part-12-0", "busy");

    const RuntimeCatalog working(data.path(), {entry(RuntimeKind::Nginx, "1.30.4", "/nginx", ArchiveKind::Executable, {}, "nginx")});
    auto exe = working.ensure_runtime(RuntimeKind::Nginx, "1.30.4", Platform::LinuxX64, record);
    ASSERT_TRUE(exe) << exe.error().message();
    EXPECT_EQ(test::read_file(*exe), program("nginx"));
    // The parts of both killed runs are gone, and so are the two nginx files written above,
    // although one is of another version. The MariaDB part stays: clearing goes by kind.
    EXPECT_THAT(staging(), ElementsAre(".mariadb-1.0.0.download.part-12-0"));
}

TEST_F(Install, WindowsPhpGetsItsOwnIniOnce) {
    // Four extension libraries are shipped and three are expected in the ini file. php_other.dll
    // is left out, so being present in ext is not enough to be switched on.
    test::write_zip(data / "php.zip", {FixtureEntry::file("php.exe", "exe"), FixtureEntry::file("ext/php_mysqli.dll", "d"),
                                       FixtureEntry::file("ext/php_curl.dll", "d"), FixtureEntry::file("ext/php_intl.dll", "d"),
                                       FixtureEntry::file("ext/php_other.dll", "d")});
    server.serve("/php.zip", test::read_file(data / "php.zip"));
    auto e = entry(RuntimeKind::Php, "7.4.33", "/php.zip", ArchiveKind::Zip, {}, "php.exe");
    // entry() makes Linux rows, so the platform is changed before the catalogue takes the row.
    e.platform = Platform::WindowsX64;
    const RuntimeCatalog catalog(data.path(), {e});
    auto exe = catalog.ensure_runtime(RuntimeKind::Php, "7.4.33", Platform::WindowsX64, record);
    ASSERT_TRUE(exe) << exe.error().message();
    const auto dir = runtimes() / "php/7.4.33";
    // The path in the ini file is that of the final folder. One written for the staging folder
    // would point nowhere after the install is moved into place.
    EXPECT_EQ(test::read_file(dir / "php.ini"), "extension_dir=" + (dir / "ext").string() +
                                                    "\nextension=php_mysqli.dll\nextension=php_curl.dll\nextension=php_intl.dll\n");
    // Stands for a user's own settings. The next call finds the runtime complete and has to leave
    // the file alone.
    test::write_file(dir / "php.ini", "edited by hand\n");
    calls.clear();
    ASSERT_TRUE(catalog.ensure_runtime(RuntimeKind::Php, "7.4.33", Platform::WindowsX64, record));
    EXPECT_EQ(test::read_file(dir / "php.ini"), "edited by hand\n");
    EXPECT_TRUE(calls.empty());
}

TEST_F(Install, PinnedRowsAndTemplatesThroughTheMirror) {
    // Set on top of the fixture's own setting of the same variable. As a local it is destroyed
    // first, so the two are undone in the reverse order.
    test::ScopedEnv set{"FENNOX_MIRROR", server.base_url()};
    // On a mirror the first folder stands for the original source and the rest is the path there,
    // so one server can answer for several sources.
    server.serve("/wp-cli-builds/wp-cli/builds/gh-pages/phar/wp-cli.phar", "<?php wp");
    // The version is filled in twice: 8.4.3 gives the folder mysql-8.4 and the full number in the
    // file name. The archive's top folder has the file's name without .tar.xz.
    test::write_tar(data / "mysql.txz", {FixtureEntry::file("mysql-8.4.3-linux-glibc2.17-x86_64-minimal/bin/mysqld", "mysqld", 0755)},
                    Compression::Xz);
    server.serve("/mysql-archive/archives/mysql-8.4/mysql-8.4.3-linux-glibc2.17-x86_64-minimal.tar.xz", test::read_file(data / "mysql.txz"));
    const RuntimeCatalog catalog(data.path());
    auto wp = catalog.ensure_runtime(RuntimeKind::WpCli, "2.12.0", Platform::LinuxX64, record);
    ASSERT_TRUE(wp) << wp.error().message();
    EXPECT_EQ(test::read_file(*wp), "<?php wp");
    // The MySQL archive comes through the mirror, and so do its pinned extra library packages: this
    // server does not have them, so the install stops at the first one, asked for at the mirror.
    auto mysql = catalog.ensure_runtime(RuntimeKind::MySql, "8.4.3", Platform::LinuxX64, record);
    ASSERT_FALSE(mysql);
    EXPECT_THAT(mysql.error().message(),
                ::testing::StartsWith("download " + server.base_url() + "/debian-archive/debian/pool/main/"));
    // Without the marker, a later call still sees that the extra libraries are to be fetched.
    EXPECT_FALSE(std::filesystem::exists(runtimes() / "mysql/8.4.3/.extras"));
}

// Debian-package bundles and the MySQL extras, served from the loopback server as the package archive.
class Bundle : public Install {
protected:
    // Sends requests for the Debian archive to the loopback server. The server is a member of the
    // base class, so it already exists when its address is read here.
    test::ScopedEnv archive{"FENNOX_ENDPOINT_DEBIAN_ARCHIVE", server.base_url()};

    // Serves the package and takes the digest from the same bytes, so the two agree unless a test
    // changes the digest afterwards.
    debbundle::DebPackage package(const std::string& name, const std::vector<FixtureEntry>& entries) {
        const std::string bytes = test::deb_bytes(entries);
        const std::string path = "/debian/pool/main/" + name;
        server.serve(path, bytes);
        return {endpoints::Endpoint::DebianArchive, path, test::sha256_hex(bytes)};
    }
    // A program, an extension and a library, in the order they are installed. Tests rely on that
    // order: the digest test changes the one at index 1 and expects the one after it to be left
    // alone.
    std::vector<debbundle::DebPackage> three() {
        return {package("php7.4-cli_7.4.33_amd64.deb", {FixtureEntry::file("./usr/bin/php7.4", program("php"), 0755)}),
                package("php7.4-common_7.4.33_amd64.deb", {FixtureEntry::file("./usr/lib/php/20190902/opcache.so", "so")}),
                package("libfoo1_1.0_amd64.deb", {FixtureEntry::file("./usr/lib/x86_64-linux-gnu/libfoo.so.1", "lib")})};
    }
};

TEST_F(Bundle, InstallsThreePackagesWithPackageProgress) {
    const RuntimeCatalog catalog(data.path());
    auto exe = catalog.install_deb_bundle(RuntimeKind::Php, "7.4.33", "usr/bin/php7.4", three(), record);
    ASSERT_TRUE(exe) << exe.error().message();
    const auto root = runtimes() / "php/7.4.33";
    EXPECT_EQ(*exe, root / "usr/bin/php7.4");
    // For a bundle the reports count packages, not bytes: {2, 3} means that two of three are done.
    EXPECT_EQ(calls, (std::vector<Call>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(test::read_file(root / ".complete"), "{\"version\":\"7.4.33\"}");
    EXPECT_TRUE(std::filesystem::exists(root / "usr/lib/x86_64-linux-gnu/libfoo.so.1"));
    // The folder is found by looking in the installed tree, since its name is a number that
    // differs from the PHP version.
    EXPECT_EQ(debbundle::find_extension_dir(root), root / "usr/lib/php/20190902");
    // The packages are downloaded into the tree being built, so they have to be removed from it
    // before it becomes the install.
    for (const auto& rel : test::list_tree(root)) EXPECT_FALSE(rel.ends_with(".deb")) << rel;
    EXPECT_TRUE(staging().empty());

    calls.clear();
    ASSERT_TRUE(catalog.install_deb_bundle(RuntimeKind::Php, "7.4.33", "usr/bin/php7.4", three(), record));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(server.hits("/debian/pool/main/libfoo1_1.0_amd64.deb"), 1);
}

TEST_F(Bundle, TwoInstallsOfTheSameBundleAtOnceDownloadOnceAndBothSucceed) {
    const RuntimeCatalog catalog(data.path());
    // Built once, outside the callback: package() sets up the server, and the two threads should
    // share only a list that neither of them changes.
    const auto packages = three();
    auto [first, second] = install_twice_at_once([&](const ProgressFn& progress) {
        return catalog.install_deb_bundle(RuntimeKind::Php, "7.4.33", "usr/bin/php7.4", packages, progress);
    });
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(server.hits("/debian/pool/main/libfoo1_1.0_amd64.deb"), 1);
    EXPECT_TRUE(std::filesystem::exists(runtimes() / "php/7.4.33/usr/lib/x86_64-linux-gnu/libfoo.so.1"));
    EXPECT_TRUE(staging().empty()) << ::testing::PrintToString(staging());
}

TEST_F(Bundle, ADigestMismatchStopsBeforeUnpacking) {
    auto packages = three();
    // The package is still served correctly; it is the expected digest that is wrong, so the
    // download succeeds and the check has to stop the install.
    packages[1].sha256 = std::string(64, 'f');
    const RuntimeCatalog catalog(data.path());
    auto r = catalog.install_deb_bundle(RuntimeKind::Php, "7.4.33", "usr/bin/php7.4", packages, record);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), RuntimeError::Kind::Checksum);
    // The error names the downloaded file, which is the package's name with a dot in front, inside
    // the working folder.
    EXPECT_THAT(r.error().text(), ::testing::EndsWith("/.php7.4-common_7.4.33_amd64.deb"));
    EXPECT_EQ(r.error().expected(), std::string(64, 'f'));
    // The first package was reported when it was finished. The second failed before its report, so
    // {2, 3} is missing.
    EXPECT_EQ(calls, (std::vector<Call>{{1, 3}}));
    const auto work = runtimes() / ".tmp/php-7.4.33-deb";
    EXPECT_TRUE(std::filesystem::exists(work / "usr/bin/php7.4"));
    EXPECT_FALSE(std::filesystem::exists(work / "usr/lib/php"));  // the mismatched package was not unpacked
    // Packages are fetched, checked and unpacked one after another, so the third was not even
    // requested.
    EXPECT_EQ(server.hits("/debian/pool/main/libfoo1_1.0_amd64.deb"), 0);
    EXPECT_FALSE(std::filesystem::exists(runtimes() / "php/7.4.33"));
}

TEST_F(Bundle, AMissingExecutableAfterAllPackagesFails) {
    const RuntimeCatalog catalog(data.path());
    auto r = catalog.install_deb_bundle(RuntimeKind::Php, "7.4.33", "usr/bin/php9", three(), record);
    ASSERT_FALSE(r);
    // The packages are sound and the path asked for is not in them, so this can be found out only
    // after the last one is unpacked. That is why three reports are expected below.
    EXPECT_EQ(r.error().message(), "Php 7.4.33: usr/bin/php9 missing after extracting 3 packages");
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(runtimes() / "php/7.4.33"));
}

TEST_F(Bundle, MySqlExtrasOnce) {
    auto packages = three();
    const auto root = data / "mysql";
    const auto stage = data / "stage";
    std::filesystem::create_directories(stage);
    ASSERT_TRUE(ensure_extras(root, stage, packages));
    // The marker lists the package URLs joined by newlines, with none at the end: three packages
    // give two newlines.
    std::string expected;
    for (const auto& p : packages) {
        if (!expected.empty()) expected += '\n';
        expected += *p.url();
    }
    EXPECT_EQ(test::read_file(root / ".extras"), expected);
    EXPECT_TRUE(std::filesystem::exists(root / "usr/lib/x86_64-linux-gnu/libfoo.so.1"));
    EXPECT_TRUE(test::list_tree(stage).empty());

    ASSERT_TRUE(ensure_extras(root, stage, packages));
    EXPECT_EQ(server.hits("/debian/pool/main/libfoo1_1.0_amd64.deb"), 1);
    // An emptied marker still counts. Its presence decides whether the packages are fetched, not
    // its contents, so the request count stays at 1.
    test::write_file(root / ".extras", "");
    ASSERT_TRUE(ensure_extras(root, stage, packages));
    EXPECT_EQ(server.hits("/debian/pool/main/libfoo1_1.0_amd64.deb"), 1);

    packages[0].sha256 = std::string(64, '0');
    // Uses another root, because the first one has its marker and would return success without
    // looking at the changed digest.
    auto bad = ensure_extras(data / "other", stage, packages);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), RuntimeError::Kind::Checksum);
    EXPECT_FALSE(std::filesystem::exists(data / "other/.extras"));
}

// Lowers this process's file-size limit (as a full disk would cut writes short) while it lives. The
// signal the kernel sends at the limit is ignored, so a write past it fails with EFBIG instead of
// ending the test.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // The signal is ignored before the limit goes down, so no write can meet the limit while
        // the signal would still end the process.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = old_;
        // Only the soft limit is lowered. The hard one stays as it was, so the destructor can
        // raise the limit again without special rights.
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Undone in the reverse order: the limit goes back up first, and only then can the signal end
    // the process again.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    // A copy would put the old limit and handler back a second time, perhaps while another limit
    // was in force.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
};

// A package whose library cannot be written whole (the disk is full, a file-size limit) fails the
// bundle and the extras, naming the file and the cause; nothing is marked installed, and the next
// try, with room to write, succeeds.
TEST_F(Bundle, AnEntryThatCannotBeWrittenFailsTheInstallAndTheRetrySucceeds) {
    auto packages = three();
    // 300000 bytes do not fit under the limit of 128 * 1024 = 131072. Being one repeated letter
    // they pack very small, so the download fits and the failure comes while unpacking.
    const std::string library(300000, 'i');
    packages.push_back(package("libicu67_67.1_amd64.deb", {FixtureEntry::file("./usr/lib/x86_64-linux-gnu/libicudata.so.67.1", library)}));
    const RuntimeCatalog catalog(data.path());
    const auto root = runtimes() / "php/7.4.33";
    const auto extras_root = data / "mysql";
    {
        // The block ends the limit's life before the retry below, which needs the room.
        FileSizeLimit limit(128 * 1024);
        auto bundle = catalog.install_deb_bundle(RuntimeKind::Php, "7.4.33", "usr/bin/php7.4", packages, record);
        ASSERT_FALSE(bundle);
        // The start names the runtime and the package's URL, the end names the entry and the
        // cause. What stands between them is left open.
        EXPECT_THAT(bundle.error().message(),
                    ::testing::AllOf(::testing::StartsWith("PHP 7.4.33: unpacking " + *packages.back().url() + ": "),
                                     ::testing::EndsWith(": writing ./usr/lib/x86_64-linux-gnu/libicudata.so.67.1: io: " +
                                                         platform::os_error_text(EFBIG))));
        auto extras = ensure_extras(extras_root, data / "stage", packages);
        ASSERT_FALSE(extras);
        EXPECT_THAT(extras.error().message(), ::testing::HasSubstr("libicudata.so.67.1: io: " + platform::os_error_text(EFBIG)));
    }
    // A bundle is built aside, so its final folder must not exist at all. Extras are unpacked
    // straight into their root, so there just the marker has to be missing.
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_FALSE(std::filesystem::exists(extras_root / ".extras"));

    auto bundle = catalog.install_deb_bundle(RuntimeKind::Php, "7.4.33", "usr/bin/php7.4", packages, record);
    ASSERT_TRUE(bundle) << bundle.error().message();
    // The full length is compared, so a shortened file left by the failed try would be noticed.
    EXPECT_EQ(test::read_file(root / "usr/lib/x86_64-linux-gnu/libicudata.so.67.1"), library);
    ASSERT_TRUE(ensure_extras(extras_root, data / "stage", packages));
    EXPECT_EQ(test::read_file(extras_root / "usr/lib/x86_64-linux-gnu/libicudata.so.67.1"), library);
    EXPECT_TRUE(std::filesystem::exists(extras_root / ".extras"));
}

TEST_F(Bundle, PartsOfKilledDownloadsOfExtrasAreCleared) {
    auto packages = three();
    const auto stage = data / "stage";
    // Carries the name of the third package and another process's number, as a killed run would
    // have left it.
    test::write_file(stage / ".libfoo1_1.0_amd64.deb.part-4242-0", "dead");
    ASSERT_TRUE(ensure_extras(data / "mysql", stage, packages));
    EXPECT_TRUE(test::list_tree(stage).empty()) << ::testing::PrintToString(test::list_tree(stage));
}

TEST_F(Bundle, MarkersAreNeverWrittenThroughALink) {
    // One package carries links in both marker places, so it serves the bundle, which writes
    // .complete, and the extras, which write .extras.
    std::vector<debbundle::DebPackage> packages = {
        package("php7.4-cli_7.4.33_amd64.deb", {FixtureEntry::file("./usr/bin/php7.4", program("php"), 0755), FixtureEntry::file("./victim", "original"),
                                                FixtureEntry::symlink("./.complete", "victim"), FixtureEntry::symlink("./.extras", "victim")})};
    const RuntimeCatalog catalog(data.path());
    auto bundle = catalog.install_deb_bundle(RuntimeKind::Php, "7.4.33", "usr/bin/php7.4", packages, record);
    ASSERT_FALSE(bundle);
    // The bundle failed in its staging folder, which is kept, so the link's target is read there
    // and not in the final place.
    EXPECT_EQ(test::read_file(runtimes() / ".tmp/php-7.4.33-deb/victim"), "original");
    EXPECT_FALSE(std::filesystem::exists(runtimes() / "php/7.4.33"));

    const auto root = data / "mysql";
    for (int i = 0; i < 2; ++i) {  // a link in the marker's place never counts as the marker either
        auto extras = ensure_extras(root, data / "stage", packages);
        ASSERT_FALSE(extras);
        // Extras are unpacked into the root itself, so the target is there. In the second round
        // the link already exists before anything is unpacked.
        EXPECT_EQ(test::read_file(root / "victim"), "original");
    }
}

}  // namespace
}  // namespace fennox::runtime
