// What a user is told about a site's name and the hosts file.
#include <gtest/gtest.h>

#include "access/hosts_advice.hpp"

namespace fennox::access {
namespace {

using elevate::ElevationMethod;

// Two facts choose among four texts: whether the entry is there, and whether the file is
// /etc/hosts. With the entry present, the file decides between a resolver that is late and one
// that never reads it.
TEST(HostsProblem, NamesTheFileWhenItIsNotTheSystems) {
    struct Case {
        bool entry;
        const char* file;
        std::string text;
    };
    const Case cases[] = {
        {false, "/etc/hosts", "blog.local is not in the hosts file, so the browser cannot resolve it"},
        {true, "/etc/hosts", "blog.local is in the hosts file but the system resolver has not picked it up yet"},
        {false, "/tmp/test-hosts", "blog.local is not in /tmp/test-hosts, so the browser cannot resolve it"},
        {true, "/tmp/test-hosts",
         "blog.local is in /tmp/test-hosts, which is not the system's hosts file (/etc/hosts), so the system "
         "resolver never reads it"},
    };
    for (const auto& c : cases) {
        // Two cases share each file name, so the trace alone does not tell which failed; the
        // compared text does.
        SCOPED_TRACE(c.file);
        EXPECT_EQ(hosts_problem("blog.local", c.entry, c.file), c.text);
    }
}

// A name that a line not of the site holds: another account's (whose, and what the user can do, with no line to
// run that the helper would refuse), or another site's, in the file it is in.
TEST(HostsProblem, ANameHeldByAnotherLineSaysWhose) {
    Site dup;
    dup.id = 1;
    dup.name = "dup";
    dup.domain = "dup.local";
    // The key's number is 1, the same as dup's id, but the owner after the @ and the recorded
    // account mark it as someone else's. Account 0 is a real value, distinct from no account, and
    // is printed as "uid 0".
    const ManagedHostsLine root_line{"1@fedcba9876543210", "127.0.0.1", "dup.local", 0};
    EXPECT_EQ(name_taken_problem(dup, root_line),
              "another account's hosts line (uid 0) holds dup.local, so the name leads to that account's site \u2014 "
              "\u201cfennox domain dup <DOMAIN>\u201d gives dup a name of its own");
    // This key has no owner part and no account is recorded, so the message can name only the key,
    // as site:4.
    const ManagedHostsLine older{"4", "127.0.0.1", "dup.local", std::nullopt};
    EXPECT_EQ(other_line_problem(dup, older, "/etc/hosts"),
              "dup.local is in the hosts file, but by another site's line (site:4), not by one of dup");
    // Only the name of the file changes: /etc/hosts is called "the hosts file", while another file
    // is given by its path.
    EXPECT_EQ(other_line_problem(dup, older, "/tmp/test-hosts"),
              "dup.local is in /tmp/test-hosts, but by another site's line (site:4), not by one of dup");
}

TEST(HostsAdvice, NamesTheCommandWhereItCanActElseTheLineToRunAsAdministrator) {
    Site blog;
    blog.id = 1;
    blog.name = "blog";
    blog.domain = "blog.local";
    const std::string fix = "\u201cfennox fix-access blog\u201d will add it to the hosts file";
    // The site id joins blog's number and the owner with an @, so 1 and 0123456789abcdef give
    // 1@0123456789abcdef, the same form add_hosts_entry_args is checked for below.
    const std::string line = "sudo /opt/fennox/libexec/fennox-helper add-hosts-entry --site-id 1@0123456789abcdef "
                             "--hostname blog.local --ip 127.0.0.1";
    struct Case {
        ElevationMethod method;
        std::optional<std::string> helper_line;
        std::string text;
    };
    // The first three rows pass a helper line too, yet their texts leave it out: the method is
    // decisive, and the line counts only when it is Unavailable. Pkexec alone adds the note about
    // the password.
    const Case cases[] = {
        {ElevationMethod::Direct, line, fix},
        {ElevationMethod::Sudo, line, fix},
        {ElevationMethod::Pkexec, line, fix + " (asks for your password once)"},
        {ElevationMethod::Unavailable, line,
         "adding it to the hosts file needs administrator rights \u2014 run this once: " + line},
        {ElevationMethod::Unavailable, std::nullopt,
         "add the line \u201c127.0.0.1 blog.local\u201d to /etc/hosts as administrator"},
    };
    for (const auto& c : cases) {
        // ElevationMethod is cast to a number for the trace; both Unavailable rows show the same
        // one and differ only in whether they have a helper line.
        SCOPED_TRACE(static_cast<int>(c.method));
        EXPECT_EQ(hosts_advice(blog, c.method, c.helper_line), c.text);
    }
    // Each option and each value is an element of its own, so the list holds arguments and not a
    // line for a shell.
    EXPECT_EQ(add_hosts_entry_args(blog, "0123456789abcdef"),
              (std::vector<std::string>{"add-hosts-entry", "--site-id", "1@0123456789abcdef", "--hostname",
                                        "blog.local", "--ip", "127.0.0.1"}));
}

}  // namespace
}  // namespace fennox::access
