#pragma once
// The regular expressions that move a site's own links when its address changes, in the form
// WP-CLI's `search-replace --regex` takes them (a PCRE pattern without delimiters, and a
// replacement). A link counts as the site's own only where its host ends right after the domain,
// so "blog.local" never matches inside "blog.local.other" or "blog.localhost". Scheme and host are
// compared without letter case, as browsers do ("HTTP://Blog.Local/x" is the site's own link; its
// path keeps its case), and a link counts in the form JSON gives it inside stored block attributes
// and plugin settings as well ("http:\/\/blog.local\/x", slashes escaped); a moved link keeps its
// form.
#include <string>
#include <string_view>
#include <vector>

namespace fennox::provision {

struct UrlRewrite {
    std::string pattern;
    std::string replacement;
    // Texts in lower case one of which, compared without letter case, is part of everything the
    // pattern matches: a value that holds none of them has nothing to rewrite.
    std::vector<std::string> needles;

    bool operator==(const UrlRewrite&) const = default;
};

// What makes a site's own links follow its address, in order:
// 1. Links under "http" or "https" to `old_domain` (when it differs from `domain`), and links to
//    `domain` under the scheme the site is not served with, become links to `domain` under the
//    site's scheme ("https" with `https`, else "http").
// 2. Only when the domains differ: what is left of `old_domain` as a host, under another scheme or
//    protocol-relative ("//{old_domain}/x"), becomes `domain`.
// Both domains passed the domain rule.
std::vector<UrlRewrite> site_link_rewrites(std::string_view old_domain, std::string_view domain, bool https);

}  // namespace fennox::provision
