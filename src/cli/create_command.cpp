/*
 * Turns the parsed `create` options into a creation request, runs it, and prints the new site's
 * address before any warnings.
 */
#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/result_lines.hpp"
#include "ops/app_context.hpp"
#include "ops/site/create_site.hpp"

namespace fennox::cli {

namespace {

ops::CreateSiteRequest request_of(const Create& command, const ops::AppContext& ctx) {
    ops::CreateSiteRequest request;
    request.name = command.name;
    // `create blog` without `--title` gives the title "blog".
    request.title = command.title.value_or(command.name);
    request.admin_user = command.admin_user;
    // Only an absent option falls back to the configuration; an empty password that was given is
    // passed on as typed.
    request.admin_password = command.admin_pass.value_or(ctx.config.wp_admin_password);
    request.admin_email = command.admin_email;
    request.php_version = command.php;
    request.wp_version = command.wp;
    return request;
}

}  // namespace

CommandResult run(const Create& command, ops::AppContext& ctx) {
    auto view = ops::create_site(ctx, request_of(command, ctx));
    // Returns before any output, so a failed creation prints no "created" line.
    if (!view) return std::unexpected(ops::RunError::from(view.error()));
    write_out(fmt::format("created {} at {}\n", view->name, view->url) + local_address_line(*view));
    print_warnings(view->warnings);
    return {};
}

}  // namespace fennox::cli
