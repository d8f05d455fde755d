#include "provision/secrets.hpp"

#include "provision/php_quote.hpp"

namespace fennox::provision {

namespace {

constexpr std::string_view kMask = "***";
// PHP shows at most this many bytes of a string argument in a stack trace, followed by "...".
constexpr std::size_t kTraceArgBytes = 15;

std::string json_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\' || c == '/') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

void replace_all(std::string& text, std::string_view secret) {
    if (secret.empty()) return;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size())) {
        text.replace(at, secret.size(), kMask);
    }
}

}  // namespace

std::vector<std::string> install_secrets(const WpInstallParams& params) {
    std::vector<std::string> secrets;
    if (!params.admin_password.empty()) secrets.push_back(params.admin_password);
    if (!params.db_password.empty() && params.db_password != params.db_user) secrets.push_back(params.db_password);
    return secrets;
}

std::string mask_secrets(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        // The longer escaped forms first, so the plain form inside them does not break them up.
        replace_all(text, json_escaped(secret));
        replace_all(text, php_quote(secret));
        replace_all(text, secret);
        if (secret.size() > kTraceArgBytes) replace_all(text, secret.substr(0, kTraceArgBytes) + "...");
    }
    return text;
}

ProvisionError step_failure(ProvisionStep step, RunFailure failure, const WpInstallParams& params) {
    return ProvisionError::wp_cli(step, failure.exit_code, mask_secrets(std::move(failure.text), install_secrets(params)));
}

}  // namespace fennox::provision
