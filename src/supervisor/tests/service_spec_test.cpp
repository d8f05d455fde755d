/*
 * Checks the supervisor's small value functions and types with fixed inputs: service names and the
 * site inside them, log file paths, error texts, readiness settings, pid text and the repair of
 * invalid UTF-8. Several tests walk a table of cases, one row per rule or edge, and most of the
 * tables put the row's input into the failure message. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "app/utf8.hpp"
#include "supervisor/output_tail.hpp"
#include "supervisor/reap.hpp"
#include "supervisor/service_spec.hpp"
#include "supervisor/supervisor_error.hpp"

using namespace fennox::supervisor;
using namespace std::chrono_literals;

TEST(ServiceNames, SiteOfAServiceName) {
    EXPECT_EQ(service_name("blog", "mariadb"), "site:blog/mariadb");
    struct Case {
        const char* name;
        std::optional<std::string_view> site;
    };
    // A site is found only for the lower-case prefix "site:", a non-empty site, a slash and a
    // non-empty word after it. The rejected rows each break one of these: "site:/nginx" has no
    // site, "site:blog/" no word, "site:blog" no slash.
    for (const Case& c : std::initializer_list<Case>{{"site:blog/mariadb", "blog"},
                                                     {"site:my-site/php-cgi", "my-site"},
                                                     {"site:/nginx", std::nullopt},
                                                     {"site:blog/", std::nullopt},
                                                     {"site:blog", std::nullopt},
                                                     {"router", std::nullopt},
                                                     {"Site:blog/nginx", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(site_of_service(c.name), c.site);
    }
}

TEST(ServiceNames, LogFilesAreNamedAfterTheServiceWord) {
    ServiceSpec spec;
    spec.cwd = "/srv/sites/blog";
    struct Case {
        const char* name;
        const char* log_dir;
        const char* stdout_log;
        const char* stderr_log;
    };
    // An empty log_dir falls back to the logs folder under cwd, and a name without a site is used
    // whole. The word becomes part of a file name, so a space turns into an underscore and ".."
    // gets "service" in front: "service.." plus ".stdout.log" gives "service...stdout.log".
    for (const Case& c : std::initializer_list<Case>{
             {"site:blog/nginx", "", "/srv/sites/blog/logs/nginx.stdout.log", "/srv/sites/blog/logs/nginx.stderr.log"},
             {"site:blog/php-cgi", "/var/x", "/var/x/php-cgi.stdout.log", "/var/x/php-cgi.stderr.log"},
             {"plain", "", "/srv/sites/blog/logs/plain.stdout.log", "/srv/sites/blog/logs/plain.stderr.log"},
             {"site:blog/..", "", "/srv/sites/blog/logs/service...stdout.log", "/srv/sites/blog/logs/service...stderr.log"},
             {"site:blog/a b", "", "/srv/sites/blog/logs/a_b.stdout.log", "/srv/sites/blog/logs/a_b.stderr.log"}}) {
        SCOPED_TRACE(c.name);
        // One spec serves all rows, so each round must set both the name and log_dir, or the
        // previous row's value would leak into the next.
        spec.name = c.name;
        spec.log_dir = c.log_dir;
        auto paths = service_log_paths(spec);
        EXPECT_EQ(paths.stdout_log, c.stdout_log);
        EXPECT_EQ(paths.stderr_log, c.stderr_log);
    }
}

TEST(SupervisorErrors, DisplayTexts) {
    struct Case {
        SupervisorError error;
        const char* text;
    };
    // Optional parts change the wording. An exit code is shown when there is one, otherwise the
    // signal number, and an empty output tail still leaves the closing ": ". A readiness detail
    // follows a colon, while the holder of a port goes in parentheses.
    for (const Case& c : std::initializer_list<Case>{
             {SupervisorError::io("Permission denied (os error 13)"), "io: Permission denied (os error 13)"},
             {SupervisorError::readiness_timeout("site:a/nginx"), "service site:a/nginx timed out waiting for readiness"},
             {SupervisorError::readiness_timeout("site:a/mailpit", "nothing accepted a connection on 127.0.0.1:1025 within 15 s"),
              "service site:a/mailpit timed out waiting for readiness: nothing accepted a connection on 127.0.0.1:1025 "
              "within 15 s"},
             {SupervisorError::exited_immediately("site:a/nginx", 1, 0, "x; y"),
              "service site:a/nginx exited immediately (code 1): x; y"},
             {SupervisorError::exited_immediately("site:a/nginx", std::nullopt, 9, ""),
              "service site:a/nginx exited immediately (ended by signal 9): "},
             {SupervisorError::no_handle(), "no process handle available"},
             {SupervisorError::other("event channel closed"), "event channel closed"},
             {SupervisorError::port_in_use("site:a/nginx", "127.0.0.1:8080"),
              "service site:a/nginx cannot start: 127.0.0.1:8080 is already in use by another process"},
             {SupervisorError::port_in_use("site:a/nginx", "127.0.0.1:8080",
                                           "/x/nginx, pid 7, running from the site's folder"),
              "service site:a/nginx cannot start: 127.0.0.1:8080 is already in use by another process (/x/nginx, "
              "pid 7, running from the site's folder)"}}) {
        EXPECT_EQ(c.error.message(), c.text);
    }
}

TEST(Readiness, TimeoutAddressAndPatternByKind) {
    auto addr = SocketAddrV4::loopback(8080);
    // A part that a kind of readiness doesn't have comes back as nullopt, not as zero or an empty
    // text, so "no timeout" can't be mistaken for a timeout of 0.
    EXPECT_EQ(Readiness::none().timeout(), std::nullopt);
    EXPECT_EQ(Readiness::tcp(addr, 15s).timeout(), 15s);
    EXPECT_EQ(Readiness::tcp(addr, 15s).tcp_addr(), addr);
    EXPECT_EQ(Readiness::tcp(addr, 15s).pattern(), std::nullopt);
    EXPECT_EQ(Readiness::log_line("ready", 3s).tcp_addr(), std::nullopt);
    EXPECT_EQ(Readiness::tcp_and_log_line("ready", addr, 30s).pattern(), "ready");
    EXPECT_EQ(Readiness::tcp_and_log_line("ready", addr, 30s).tcp_addr(), addr);
    EXPECT_EQ(addr.to_string(), "127.0.0.1:8080");
}

TEST(PidText, ParsesOneDecimalNumberWithSurroundingSpace) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> pid;
    };
    // The largest accepted value is 4294967295, the top of 32 bits; one more must give nullopt and
    // not wrap round to 0. Space at either end and a single plus sign are allowed, but a space or
    // letter after the digits rejects the whole text instead of yielding the leading number.
    for (const Case& c : std::initializer_list<Case>{{"4242", 4242},
                                                     {"  4242 \r\n", 4242},
                                                     {"+4242", 4242},
                                                     {"4294967295", 4294967295u},
                                                     {"", std::nullopt},
                                                     {"   ", std::nullopt},
                                                     {"abc", std::nullopt},
                                                     {"-5", std::nullopt},
                                                     {"++5", std::nullopt},
                                                     {"4294967296", std::nullopt},
                                                     {"12 34", std::nullopt},
                                                     {"12x", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_pid_text(c.text), c.pid);
    }
}

TEST(OutputText, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(fennox::utf8_lossy("plain"), "plain");
    EXPECT_EQ(fennox::utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one. EF BF BD is U+FFFD, the replacement character.
    EXPECT_EQ(fennox::utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(fennox::utf8_lossy("\xC3"), "\xEF\xBF\xBD");
    // These three bytes would encode the surrogate U+D800, which UTF-8 forbids. Each byte is
    // replaced by itself, so three replacement characters come out, whereas the cut-off sequence
    // above gives one.
    EXPECT_EQ(fennox::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}
