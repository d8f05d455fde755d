/*
 * Holds the PHP source of the login plugin and writes it into a site. On WordPress's init action
 * the handler reduces the query value to lowercase hexadecimal digits, looks up the transient of
 * that name, deletes it, and only then sets the login cookie and redirects. A request without the
 * parameter, or with no such digit in it, passes through untouched.
 */
#include "provision/login_plugin.hpp"

#include <fmt/format.h>

#include "platform/atomic_file.hpp"

namespace fennox::provision {

namespace {

// The token is taken only by the request whose delete_transient removes it: of two requests that
// read the same token at once, the second finds nothing left to delete and is refused.
constexpr std::string_view kSource = R"PHP(<?php
/*
Plugin Name: Fennox Magic Login
Description: Single-use admin login links for local development. Installed by Fennox.

The fennox login command mints a token with WP-CLI's eval and set_transient, then opens the
site with ?fennox_magic=TOKEN. Each token signs in once. This file is written for PHP 5.2:
a named function, array(), no closures.
*/

if (!defined('ABSPATH')) {
    exit;
}

function fennox_magic_login_handler() {
    if (!isset($_GET['fennox_magic'])) {
        return;
    }
    $raw = $_GET['fennox_magic'];
    if ($raw === '') {
        return;
    }
    $expired = 'This login link has expired or was already used.';
    if (!is_string($raw)) {
        wp_die($expired, 'Fennox', array('response' => 403));
    }
    $token = preg_replace('/[^a-f0-9]/', '', $raw);
    if ($token === '') {
        return;
    }
    $key = 'fennox_magic_' . $token;
    $user_id = get_transient($key);
    if ($user_id === false || !delete_transient($key)) {
        wp_die($expired, 'Fennox', array('response' => 403));
    }
    $user = get_user_by('id', (int) $user_id);
    if (!$user) {
        wp_die('Unknown user.', 'Fennox', array('response' => 403));
    }
    wp_set_current_user($user->ID);
    wp_set_auth_cookie($user->ID, true);
    wp_safe_redirect(admin_url());
    exit;
}

add_action('init', 'fennox_magic_login_handler');
)PHP";

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run. The literal starts
// directly with the PHP opening tag: text before it would be sent as page output ahead of the
// cookie and redirect headers.
std::string_view login_plugin_source() { return kSource; }

std::expected<void, ProvisionError> write_login_plugin(const std::filesystem::path& root) {
    const auto dir = root / "wp-content" / "mu-plugins";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ProvisionError::io("creating", dir, ec));
    const auto file = dir / login_plugin_file_name;
    // Mode 0644 lets a PHP process under another user read the plugin, which contains no token
    // itself.
    if (int err = platform::write_file_atomic(file, kSource, 0644, platform::ReplaceMode::Replace); err != 0) {
        return std::unexpected(ProvisionError::io("writing", file, err));
    }
    return {};
}

}  // namespace fennox::provision
