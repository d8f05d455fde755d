#include "helper/actions.hpp"

#include "helper/ca_certificate.hpp"
#include "helper/caller_rights.hpp"
#include "helper/hosts_actions.hpp"
#include "helper/inherited_state.hpp"
#include "helper/io_util.hpp"
#include "helper/os_error.hpp"
#include "helper/path_checks.hpp"
#include "helper/port_bind.hpp"
#include "helper/secure_open.hpp"
#include "helper/trust_store.hpp"
#include "helper/validators.hpp"

namespace fennox::helper {
namespace {

constexpr std::size_t max_cert_file = 1 << 20;

// Every hosts line records whose it is; without knowing that, no line is written or taken away.
constexpr std::string_view unknown_account = "the invoking user is unknown, so the hosts lines cannot be kept as theirs";

struct Performer {
    const RunContext& ctx;

    // Resolves the path argument once, checks where it leads, and opens what it names, all with the invoking
    // user's rights when elevated: a folder the user cannot enter answers alike for a file that exists there and
    // one that does not, and a link the user could not read leads nowhere. The helper's own rights are back on
    // return.
    template <typename Check>
    std::expected<UniqueFd, std::string> open_as_caller(const std::filesystem::path& argument, std::string_view label,
                                                        Check check) const {
        auto as_caller = CallerFsRights::take(ctx.elevation, label);
        if (!as_caller) return std::unexpected(as_caller.error());
        const auto path = resolve_path_argument(ctx.folder, argument, label);
        if (!path) return std::unexpected(path.error());
        const auto resolved = resolve_argument(*path, label);
        if (!resolved) return std::unexpected(resolved.error());
        if (auto ok = check(*resolved); !ok) return std::unexpected(ok.error());
        return open_argument_file(*resolved, ctx.elevation, label);
    }

    HelperResponse invalid(std::string_view action, std::string message) const {
        return HelperResponse::error(std::string(action), HelperErrorCode::InvalidArgument, std::move(message));
    }

    HelperResponse operator()(const AddHostsEntry& a) const {
        constexpr std::string_view name = "add-hosts-entry";
        if (auto ok = validate_loopback_ip(a.ip); !ok) return invalid(name, ok.error());
        for (const auto& hostname : a.hostnames) {
            if (auto ok = validate_hostname(hostname); !ok) return invalid(name, ok.error());
        }
        if (auto ok = validate_site_id(a.site_id); !ok) return invalid(name, ok.error());
        if (!ctx.account) return invalid(name, std::string(unknown_account));
        return add_hosts_entries(ctx.hosts, *ctx.account, a.site_id, a.hostnames, a.ip, ctx.flush);
    }

    HelperResponse operator()(const RemoveHostsEntry& a) const {
        constexpr std::string_view name = "remove-hosts-entry";
        if (auto ok = validate_site_id(a.site_id); !ok) return invalid(name, ok.error());
        if (!ctx.account) return invalid(name, std::string(unknown_account));
        return remove_hosts_entries(ctx.hosts, *ctx.account, a.site_id, ctx.flush);
    }

    HelperResponse operator()(const InstallCa& a) const {
        constexpr std::string_view name = "install-ca";
        constexpr std::string_view label = "cert path";
        // The certificate is read from the one file opened here, never by its name again.
        auto fd = open_as_caller(a.cert_path, label, validate_cert_path);
        if (!fd) return invalid(name, fd.error());
        auto content = read_all(fd->get(), max_cert_file);
        if (!content) return invalid(name, std::string(label) + ": " + os_error_text(content.error()));
        auto cert = read_dev_ca_certificate(*content, label);
        if (!cert) return invalid(name, cert.error());
        return install_ca(ctx.trust, *cert);
    }

    HelperResponse operator()(const UninstallCa& a) const {
        auto thumbprint = validate_thumbprint(a.thumbprint);
        if (!thumbprint) return invalid("uninstall-ca", thumbprint.error());
        return uninstall_ca(ctx.trust, *thumbprint);
    }

    HelperResponse operator()(const AllowPortBind& a) const {
        constexpr std::string_view name = "allow-port-bind";
        constexpr std::string_view label = "server path";
        auto fd = open_as_caller(a.exe, label, validate_server_exe);
        if (!fd) return invalid(name, fd.error());
        return allow_port_bind(fd->get());
    }
};

}  // namespace

HelperResponse perform_action(const HelperAction& action, const RunContext& ctx) {
    return std::visit(Performer{ctx}, action);
}

}  // namespace fennox::helper
