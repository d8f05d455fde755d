#pragma once

#include <expected>
#include <string>
#include <string_view>

// Checks of the text arguments. Each stops at its first failing test; the error is the reply's message.
namespace fennox::helper {

using Validation = std::expected<void, std::string>;

// A whole IPv4 (dotted decimal, no leading zeros) or IPv6 address that is a loopback address.
Validation validate_loopback_ip(std::string_view ip);

// A host name of ASCII labels with at least one dot; its letter case is kept.
Validation validate_hostname(std::string_view name);

// 40 hex digits once trimmed; returns them in upper case.
std::expected<std::string, std::string> validate_thumbprint(std::string_view thumbprint);

// A site id as `fennox` sends it: a hosts key (see hosts_key.hpp), the site's number in decimal digits with or
// without its data folder's owner id.
Validation validate_site_id(std::string_view site_id);

}  // namespace fennox::helper
