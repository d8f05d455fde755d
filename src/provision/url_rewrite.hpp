#pragma once
// The regular expressions that move a site's own links when its address changes, in the form
// WP-CLI's `search-replace --regex` takes them (a PCRE pattern without delimiters, and a
// replacement). A link counts as the site's own only where its host ends right after the domain,
// so "blog.local" never matches inside "blog.local.other" or "blog.localhost".
#include <string>
#include <string_view>
#include <vector>

namespace fennox::provision {

struct UrlRewrite {
    std::string pattern;
    std::string replacement;

    bool operator==(const UrlRewrite&) const = default;
};

// `from` replaced by `to` as the host of a link under any scheme and in the protocol-relative
// form: "//{from}" becomes "//{to}", so "http://{from}/x", "https://{from}" and "//{from}/y" all
// follow. Both are domains that passed the domain rule.
UrlRewrite host_rewrite(std::string_view from, std::string_view to);

// Links to `domain` under the other scheme moved to the one the site is served with: with `https`
// "http://{domain}" becomes "https://{domain}", without it the reverse.
UrlRewrite scheme_rewrite(std::string_view domain, bool https);

// What makes a site's own links follow its address, in order: the host `old_domain` moved to
// `domain` (left out when the two are equal), then links to `domain` under the other scheme given
// the site's.
std::vector<UrlRewrite> site_link_rewrites(std::string_view old_domain, std::string_view domain, bool https);

}  // namespace fennox::provision
