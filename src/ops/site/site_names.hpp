#pragma once
// The names a new site is made from: the slug of the typed name (the site's name, folder and
// database name), the normalised domain, and the warning for top-level domains that browsers only
// load over HTTPS.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "store/records.hpp"

namespace fennox::ops {

// The slug of a typed name: lower-cased (Unicode), every character that is not an ASCII letter or
// digit replaced by "-" (runs are kept), "-" trimmed from both ends. May be empty; no length limit.
// "  Foo__Bar!! " gives "foo--bar", "Café" gives "caf".
std::string slugify(std::string_view name);

// The character itself when it is an ASCII letter or digit, else '-'.
char slug_char(char32_t c);

// The site name of a typed name: its slug when that is a valid site name. Validation "invalid site
// name" for an empty slug; for a slug over 63 bytes, a text that names the slug and its length (the
// slug is already lower case, so the name rule's advice would not help).
std::expected<std::string, AppError> site_slug(std::string_view name);

// The stored site a typed name means: the one whose name equals the text byte for byte, else the
// one whose name is the text's slug, the name create gives a site typed that way ("My Blog" finds
// my-blog, "BLOG2" finds blog2). None when neither is stored.
const Site* site_named(const std::vector<Site>& sites, std::string_view typed);

// The normalised domain: white space trimmed, trailing dots removed, lower-cased, then checked part
// by part. Validation with "enter a domain", "that domain is too long" (254 bytes or more),
// "{d} has no extension — try {d}.local", the first failing part's message, or for a name that
// reads as an IP address (its last part a number, as "10.0.0.1") "{d} would be read as an IP
// address, since its last part is a number — use a name such as blog.local".
std::expected<std::string, AppError> normalize_domain(std::string_view text);

// "dev", "app", "foo", "page" or "new" when the domain ends in that top-level domain, else none.
std::optional<std::string_view> hsts_tld(std::string_view domain);

// What the site's HTTPS flag means for a domain under an HTTPS-only top-level domain.
std::string hsts_warning(std::string_view tld, const Site& site);

}  // namespace fennox::ops
