// Downloads and text fetches against a loopback server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "loopback_server.hpp"
#include "platform/interrupts.hpp"
#include "runtime/download.hpp"
#include "support.hpp"

namespace fennox::runtime::download {
namespace {

using test::LoopbackServer;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Call = test::ProgressCall;

class Download : public ::testing::Test {
protected:
    LoopbackServer server;
    TempDir dir;
    std::vector<Call> calls;
    // Fills the list of calls above. The list is declared first because members are initialised in
    // the order of declaration.
    ProgressFn record = test::recorder(calls);

    std::string url(const std::string& path) const { return server.base_url() + path; }
    // Nothing but the final file may be left in the folder: no temporary part files.
    std::vector<std::string> leftovers() const { return test::list_tree(dir.path()); }
};

TEST_F(Download, StreamsTheBodyAndReportsProgressWithTheTotal) {
    const std::string body(40000, 'a');
    server.serve("/file", body);
    const auto dest = dir / "deep/er/file.bin";  // missing parents are created
    ASSERT_TRUE(download_to_file(url("/file"), dest, record));
    EXPECT_EQ(test::read_file(dest), body);
    ASSERT_FALSE(calls.empty());
    // Both numbers are running totals for the whole file, not the size of the last chunk: done
    // first, then the expected total.
    EXPECT_EQ(calls.back(), (Call{40000, 40000}));
    // Each chunk adds at most one 16 KiB buffer.
    std::uint64_t previous = 0;
    // Progress must grow with each call, so no count is reported twice. With steps of at most
    // 16384 bytes, the 40000 bytes need at least three calls, for example 16384, 32768 and 40000.
    for (const auto& c : calls) {
        EXPECT_GT(c.done, previous);
        EXPECT_LE(c.done - previous, 16384u);
        previous = c.done;
    }
    EXPECT_EQ(server.last_user_agent(), "curl/8.5.0");
    EXPECT_THAT(leftovers(), ::testing::ElementsAre("deep", "deep/er", "deep/er/file.bin"));
}

TEST_F(Download, TheConnectionIsNotInheritedByChildren) {
    server.serve("/file", std::string(100000, 'c'));
    std::vector<int> leaked;
    bool looked = false;
    const int port = server.port();
    // The progress callback is used as a window into the running transfer: the socket is open at
    // that moment, so a descriptor that a started program would inherit shows up here.
    ASSERT_TRUE(download_to_file(url("/file"), dir / "f", [&](std::uint64_t, std::optional<std::uint64_t>) {
        looked = true;
        for (int fd : test::inheritable_fds([&](int fd) { return test::is_client_socket_to(fd, port); })) leaked.push_back(fd);
    }));
    // Without this, a callback that never ran would leave the list empty and the test would pass
    // without having looked.
    EXPECT_TRUE(looked);
    EXPECT_TRUE(leaked.empty());
}

TEST_F(Download, WithoutContentLengthTheTotalIsUnknown) {
    const std::string body(30000, 'b');
    server.serve_chunked("/chunked", body);
    ASSERT_TRUE(download_to_file(url("/chunked"), dir / "f", record));
    EXPECT_EQ(test::read_file(dir / "f"), body);
    ASSERT_FALSE(calls.empty());
    // The total must be absent in each call, not 0 and not the count so far, so that a caller can
    // tell an unknown size from a known one.
    for (const auto& c : calls) EXPECT_EQ(c.total, std::nullopt);
    EXPECT_EQ(calls.back().done, 30000u);
}

TEST_F(Download, AnEmptyBodyGivesAnEmptyFileAndNoProgress) {
    server.serve("/empty", "");
    ASSERT_TRUE(download_to_file(url("/empty"), dir / "f", record));
    EXPECT_EQ(test::read_file(dir / "f"), "");
    // Progress is only reported when bytes arrive, so a caller cannot rely on getting at least one
    // call.
    EXPECT_TRUE(calls.empty());
}

TEST_F(Download, NotFoundCreatesNothingAndKeepsAnOldFile) {
    server.serve_status("/missing", 404);
    auto fresh = download_to_file(url("/missing"), dir / "new", record);
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error().kind(), RuntimeError::Kind::Other);
    // The message starts with the action and the address as it was asked for.
    EXPECT_THAT(fresh.error().message(), StartsWith("download " + url("/missing") + ": "));
    // What the server said is kept: the file is not offered there.
    EXPECT_EQ(fresh.error().http_status(), 404);
    EXPECT_EQ(fresh.error().url(), url("/missing"));
    EXPECT_TRUE(fresh.error().not_offered());
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));

    // A failed download to a name that is already in use must leave the old content as it was, so
    // the destination may not be opened for writing before the server has agreed.
    test::write_file(dir / "old", "previous content");
    ASSERT_FALSE(download_to_file(url("/missing"), dir / "old", record));
    EXPECT_EQ(test::read_file(dir / "old"), "previous content");
    EXPECT_TRUE(calls.empty());
    EXPECT_THAT(leftovers(), ::testing::ElementsAre("old"));
}

TEST_F(Download, FollowsFiveRedirectsButNotSix) {
    server.serve("/r0", "arrived");
    // Each address leads to the one numbered below it, so the number is also the count of
    // redirects: "/r5" takes five steps to reach "/r0" and "/r6" takes six.
    for (int i = 1; i <= 6; ++i) server.serve_redirect("/r" + std::to_string(i), "/r" + std::to_string(i - 1));
    ASSERT_TRUE(download_to_file(url("/r5"), dir / "five", {}));
    EXPECT_EQ(test::read_file(dir / "five"), "arrived");

    auto six = download_to_file(url("/r6"), dir / "six", {});
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error().kind(), RuntimeError::Kind::Other);
    EXPECT_THAT(six.error().message(), StartsWith("download " + url("/r6") + ": "));
    // The text has to name the cause, as the kind alone does not set this apart from other
    // failures.
    EXPECT_THAT(six.error().message(), HasSubstr("redirects"));
    EXPECT_FALSE(std::filesystem::exists(dir / "six"));
}

TEST_F(Download, RedirectBodiesHaveTheSizeCapOfOtherBodies) {
    server.serve("/target", "arrived");
    server.serve_redirect_with_body("/small", "/target", 1000);
    // One byte over the cap, in a body that is not wanted at all: it still counts against the
    // limit.
    server.serve_redirect_with_body("/huge", "/target", max_text_bytes + 1);
    ASSERT_TRUE(download_to_file(url("/small"), dir / "small", {}));
    EXPECT_EQ(test::read_file(dir / "small"), "arrived");

    auto huge = download_to_file(url("/huge"), dir / "huge", {});
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind(), RuntimeError::Kind::Other);
    EXPECT_THAT(huge.error().message(), StartsWith("download " + url("/huge") + ": "));
    EXPECT_FALSE(std::filesystem::exists(dir / "huge"));
    // The single hit comes from "/small". The oversized redirect is given up before its target is
    // asked for.
    EXPECT_EQ(server.hits("/target"), 1);
}

TEST_F(Download, ABrokenConnectionIsAnIoErrorAndLeavesNoFileUnderTheName) {
    server.serve_dropped("/drop", 100000, 30000);
    test::write_file(dir / "keep", "old");
    // The destination already has content here. It may only be replaced by a complete download,
    // and the part that did arrive must not remain under another name either.
    auto result = download_to_file(url("/drop"), dir / "keep", record);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), RuntimeError::Kind::Io) << result.error().debug();
    EXPECT_EQ(test::read_file(dir / "keep"), "old");
    EXPECT_THAT(leftovers(), ::testing::ElementsAre("keep"));

    ASSERT_FALSE(download_to_file(url("/drop"), dir / "fresh", {}));
    EXPECT_FALSE(std::filesystem::exists(dir / "fresh"));
}

TEST_F(Download, AStalledTransferIsAbandoned) {
    server.serve_stalled("/slow", 50000, 1000, 20);
    Options options;
    // Lowered to one second so that the test need not sit through the default limit.
    options.stall_timeout = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    auto result = download_to_file(url("/slow"), dir / "slow", {}, options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), RuntimeError::Kind::Io) << result.error().debug();
    EXPECT_THAT(result.error().message(), HasSubstr("no data arrived for 1 seconds"));
    // A wide margin over the one-second limit, to allow for slow machines; it only has to show
    // that the transfer did not run its full course.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_FALSE(std::filesystem::exists(dir / "slow"));
}

TEST_F(Download, ATrickleBelowTheLowSpeedLimitIsAbandoned) {
    // A byte every 100 ms never stalls, but would take 40 seconds to finish.
    server.serve_trickled("/trickle", 400, 100);
    Options options;
    options.stall_timeout = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    auto result = download_to_file(url("/trickle"), dir / "trickle", {}, options);
    ASSERT_FALSE(result);
    // Ten bytes a second keep resetting a limit that only watches for silence. The second rule
    // asks for at least 1024 bytes in each window of the same length, and its message differs from
    // that of a complete stall.
    EXPECT_EQ(result.error().message(), "io: reading " + url("/trickle") + ": fewer than 1024 bytes arrived in 1 seconds");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(leftovers().empty());
}

// Ctrl-C at the terminal while a transfer waits for a byte: the command that caught it must not
// wait for the transfer (or its stall limit) to end. Run in a child, as the flag a signal sets stays
// set for the rest of the process.
TEST_F(Download, AnInterruptEndsATransferAtOnce) {
    server.serve_stalled("/stalled", 50000, 1000, 30);
    // Carries the child's result text back to the parent, since checks made in the child would not
    // count in this process.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has to leave through _exit, never by returning: otherwise it would run the
    // destructors and the remaining tests a second time, and remove the folder that the parent
    // still uses.
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Set up before the request goes out. The parent sends its signal only after the request
        // has been seen, so the handler is in place by then.
        platform::catch_interrupts();
        auto result = download_to_file(url("/stalled"), dir / "stalled", {});
        const std::string said = result ? std::string("succeeded") : result.error().message();
        (void)!::write(pipe_fds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // Waits for the request for at most 500 times 10 ms, or five seconds, so a child that never
    // connects cannot block the test.
    for (int i = 0; i < 500 && server.hits("/stalled") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first bytes are in, the rest stalls
    const auto sent = std::chrono::steady_clock::now();
    ::kill(child, SIGINT);
    int status = 0;
    pid_t ended = 0;
    // Polls instead of blocking, so a transfer that ignores the signal shows up as a failure after
    // ten seconds and not as a test that hangs.
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - sent < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running after the limit: the child is killed and reaped, so that it does not outlive
    // the test.
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    std::string said(512, '\0');
    // The child has ended and the parent has closed its own writing end, so this returns at once
    // with 0 bytes if nothing was written. The resize below then leaves an empty text.
    const ssize_t n = ::read(pipe_fds[0], said.data(), said.size());
    said.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    ::close(pipe_fds[0]);
    // Held back until the child is reaped and the pipe closed, because a fatal check returns from
    // the test at once.
    ASSERT_NE(ended, 0) << "the transfer went on for 10 seconds after SIGINT";
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));
    EXPECT_EQ(said, "io: reading " + url("/stalled") + ": stopped by SIGINT");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Download, RefusesOtherProtocolsAndUnreachableHosts) {
    // Two refused protocols, a text that is no address, and a port on which nothing is expected to
    // listen. All four report the address as it was given.
    for (std::string bad : {"ftp://127.0.0.1/x", "file:///etc/passwd", "not a url", "http://127.0.0.1:1/x"}) {
        auto result = download_to_file(bad, dir / "f", {});
        ASSERT_FALSE(result) << bad;
        EXPECT_THAT(result.error().message(), StartsWith("download " + bad + ": "));
    }
    EXPECT_TRUE(leftovers().empty());
}

// Only the step from https down to http is refused between the two web protocols; http may lead to
// either. The scheme is compared without regard to case, and a target of another protocol is
// refused wherever it comes from.
TEST(RedirectPolicy, HttpsNeverLeadsToHttp) {
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    };
    const Case cases[] = {
        {"https://a/x", "https://b/y", true}, {"https://a/x", "http://b/y", false}, {"HTTPS://a/x", "Http://b/y", false},
        {"http://a/x", "https://b/y", true},  {"http://a/x", "http://b/y", true},   {"http://a/x", "ftp://b/y", false},
        {"https://a/x", "file:///etc/passwd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(redirect_allowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

class TlsDownload : public ::testing::Test {
protected:
    TempDir certs;
    // Optional because the server needs the certificate files when it is built, and those are only
    // written in SetUp.
    std::optional<LoopbackServer> tls;
    LoopbackServer plain;
    Options options;
    TempDir dir;

    // The order matters: write the certificate, start the server with it, then name the same file
    // as the trusted authority in the options.
    void SetUp() override {
        test::make_test_certificate(certs / "cert.pem", certs / "key.pem");
        tls.emplace(certs / "cert.pem", certs / "key.pem");
        options.ca_file = certs / "cert.pem";
    }
};

TEST_F(TlsDownload, FollowsHttpsToHttpsButNeverDowngrades) {
    tls->serve("/file", "over tls");
    tls->serve_redirect("/same", tls->base_url() + "/file");
    plain.serve("/file", "in the clear");
    // A redirect to a server that would really answer, so a client that followed it would succeed
    // and be noticed.
    tls->serve_redirect("/down", plain.base_url() + "/file");

    ASSERT_TRUE(download_to_file(tls->base_url() + "/same", dir / "ok", {}, options));
    EXPECT_EQ(test::read_file(dir / "ok"), "over tls");

    auto down = download_to_file(tls->base_url() + "/down", dir / "down", {}, options);
    ASSERT_FALSE(down);
    EXPECT_THAT(down.error().message(), StartsWith("download " + tls->base_url() + "/down: "));
    // The refusal has to come before the request: no hit may reach the unencrypted server.
    EXPECT_EQ(plain.hits("/file"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "down"));
}

TEST_F(TlsDownload, AnUntrustedCertificateFailsBeforeTheBody) {
    tls->serve("/file", "x");
    // Called without the options, so the test's own certificate is not among the trusted ones.
    auto result = download_to_file(tls->base_url() + "/file", dir / "f", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), RuntimeError::Kind::Other);
    EXPECT_FALSE(std::filesystem::exists(dir / "f"));
}

class FetchText : public ::testing::Test {
protected:
    LoopbackServer server;
    std::string url(const std::string& path) const { return server.base_url() + path; }
};

TEST_F(FetchText, ReturnsTheBodyWithInvalidBytesReplaced) {
    server.serve("/page", std::string("ok \xff end \xe2\x82\xac"));
    auto text = fetch_text(url("/page"));
    ASSERT_TRUE(text);
    // The stray 0xff becomes U+FFFD, which takes three bytes, while the valid euro sign after it
    // passes unchanged. The result can therefore be longer than the body that was sent.
    EXPECT_EQ(*text, "ok \xEF\xBF\xBD end \xe2\x82\xac");
}

// The cap is inclusive: exactly max_text_bytes is accepted, one byte more is an error and not a
// shortened text.
TEST_F(FetchText, RefusesBodiesOverTenMebibytes) {
    server.serve("/at-limit", std::string(max_text_bytes, 'a'));
    server.serve("/over", std::string(max_text_bytes + 1, 'a'));
    auto at = fetch_text(url("/at-limit"));
    ASSERT_TRUE(at);
    EXPECT_EQ(at->size(), max_text_bytes);
    auto over = fetch_text(url("/over"));
    ASSERT_FALSE(over);
    EXPECT_THAT(over.error().message(), StartsWith("read " + url("/over") + ": "));
}

TEST_F(FetchText, RedirectBodiesHaveTheSameCap) {
    server.serve("/target", "arrived");
    server.serve_redirect_with_body("/huge", "/target", max_text_bytes + 1);
    auto huge = fetch_text(url("/huge"));
    ASSERT_FALSE(huge);
    // The address in the message is the one first asked for, and the word "read" marks a failure
    // in a body, even though this is only the body of a redirect.
    EXPECT_THAT(huge.error().message(), StartsWith("read " + url("/huge") + ": "));
    EXPECT_EQ(server.hits("/target"), 0);
}

TEST_F(FetchText, FailuresBeforeTheBodyNameTheUrl) {
    server.serve_status("/gone", 410);
    auto result = fetch_text(url("/gone"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), RuntimeError::Kind::Other);
    // "fetch" marks a failure before any body was read, such as this 410, in contrast to "read" in
    // the tests above.
    EXPECT_THAT(result.error().message(), StartsWith("fetch " + url("/gone") + ": "));
}

// A sequence cut short but valid so far gives one mark: "\xe2\x82" becomes a single one. Where the
// second byte can never follow the first, each byte gets its own: "\xf4\x90\x80\x80" would lie
// above U+10FFFF and gives four, the overlong "\xc0\xaf" two. A good byte after a broken lead is
// kept, as the bracket after "\xc3" shows.
TEST(Utf8Lossy, ReplacesEachBrokenSequence) {
    struct Case {
        std::string in;
        std::string out;
    };
    // U+FFFD, the replacement character, written out in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xc3", r},
        {"\xc3(", r + "("},
        {"\xe2\x82", r},
        {"\xed\xa0\x80", r + r + r},  // an encoded surrogate is not UTF-8
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xf4\x90\x80\x80", r + r + r + r},
        {"\xc0\xaf", r + r},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

}  // namespace
}  // namespace fennox::runtime::download
