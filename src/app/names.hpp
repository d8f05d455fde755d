#pragma once
// The one rule for every text that becomes a path component or goes into a generated file:
// site names, domains, runtime versions, database names and the paths written into configurations.
// Each check returns nothing when the text is acceptable, else a message that names the text and
// says what is allowed; callers wrap the message in their own error type.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace fennox::names {

using Check = std::expected<void, std::string>;

// Site name (a slug): 1 to 63 bytes of a-z, 0-9 and '-'.
Check check_site_name(std::string_view name);

// A normalised host name: lower-case labels of a-z, 0-9 and '-', joined by '.', each label 1 to 63
// bytes and neither starting nor ending with '-', 253 bytes at most, no trailing dot; and no IP
// address (reads_as_ip_address): a site's domain must be a name, which the hosts file maps and a
// TLS client sends as the server name.
Check check_domain(std::string_view domain);

// The domain of a site already recorded: the label rule of check_domain without its IP address
// rule, so a site stored before such names were refused still starts, routes, keeps its
// certificate and has a killed change put right. Texts that come in (create, domain, import) take
// check_domain.
Check check_recorded_domain(std::string_view domain);

// Whether a host text is taken for an IPv4 address by resolvers and browsers: its last label
// (a single trailing dot aside) is a number, decimal or "0x" hexadecimal, as in "10.0.0.1",
// "127.1" or "site.1".
bool reads_as_ip_address(std::string_view host);

// A host to connect to: a host name by the label rule of check_domain, or a dotted IPv4 address
// such as "127.0.0.1".
Check check_host(std::string_view host);

// Lower-cases ASCII letters and drops one trailing dot, so "Blog.Local." becomes "blog.local".
// The result still has to pass check_domain.
std::string normalize_domain(std::string_view domain);

// A runtime or WordPress version: dot-separated runs of digits ("8.3", "11.8.8"), or a known alias
// ("latest", "nightly").
Check check_version(std::string_view version);
// The same rule for a WordPress version, whose message gives WordPress's own examples.
Check check_wordpress_version(std::string_view version);

// A version as numbers only: check_version without the aliases, for a version that was resolved
// already (one a site record holds).
Check check_version_number(std::string_view version);

// A database name: 1 to 64 bytes of A-Z, a-z, 0-9 and '_'.
Check check_db_name(std::string_view name);

// A theme folder name that goes on a WP-CLI command line: 1 to 64 bytes of ASCII letters, digits,
// '-' and '_', beginning with a letter or a digit (so it can never be read as an option).
Check check_theme_name(std::string_view name);

// A path that goes into a generated configuration file: absolute, and free of control characters
// and of the characters that would end a quoted value or start another directive in the formats
// we write (" ' \ ; { } $ # `).
Check check_config_path(std::string_view path);

// A site name that passed check_site_name; only `parse` makes one, so a path built from it is safe.
class SiteName {
public:
    static std::expected<SiteName, std::string> parse(std::string_view text);
    const std::string& str() const { return text_; }

private:
    explicit SiteName(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// A version that passed check_version.
class Version {
public:
    static std::expected<Version, std::string> parse(std::string_view text);
    const std::string& str() const { return text_; }

private:
    explicit Version(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace fennox::names
