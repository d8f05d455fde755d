#include "ops/site/site_processes.hpp"
#include "ops/transfer/export_site.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "app/names.hpp"
#include "ops/app_context.hpp"
#include "ops/entrance/site_entry.hpp"
#include "ops/entrance/write_leftovers.hpp"
#include "ops/log_target.hpp"
#include "ops/site/remove_tree.hpp"
#include "ops/site/service_inputs.hpp"
#include "ops/site/site_state.hpp"
#include "ops/site/start_stop.hpp"
#include "ops/stop_point.hpp"
#include "ops/transfer/export_journal.hpp"
#include "ops/transfer/site_manifest.hpp"
#include "platform/atomic_file.hpp"
#include "platform/dirs.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_file.hpp"
#include "runtime/archive.hpp"
#include "services/site_services.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

// What is left out of an export: pid files and sockets of this machine's services.
constexpr std::string_view run_folder = "run";

// The real path a `dest` will have, its folder's links resolved as far as they exist.
fs::path real_destination(const fs::path& dest) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(dest, ec);
    const fs::path parent = fs::weakly_canonical(absolute.parent_path(), ec);
    return (ec ? absolute.parent_path() : parent) / absolute.filename();
}

// The folder with its links resolved as far as it exists.
fs::path real_folder(const fs::path& folder) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(folder, ec);
    return ec ? folder : real;
}

// Refuses a destination that is fennox's own state or lies among it: the state database and its
// journal files, the lock, the sites, runtimes, certificates and the front proxy all live in the data
// folder, the settings in the config folder. Replacing any of them with an archive would lose every
// site's record, or what a site runs from.
std::expected<void, AppError> check_not_own_state(const fs::path& dest, const fs::path& real, const Paths& paths) {
    for (const auto& [folder, what] : {std::pair{paths.data_dir, "data"}, std::pair{paths.config_dir, "config"}}) {
        const fs::path own = real_folder(folder);
        if (real == own || path_is_inside(own, real)) {
            return std::unexpected(AppError::validation(
                fmt::format("export: {} lies inside fennox's {} folder {}, which holds its own state; choose a "
                            "place outside it",
                            dest.string(), what, folder.string())));
        }
    }
    return {};
}

// Refuses a destination the archive cannot take: inside the site folder (the archive would hold
// itself), among fennox's own state, or a name without a file.
std::expected<fs::path, AppError> check_destination(const fs::path& dest, const fs::path& site_dir,
                                                    const Paths& paths) {
    if (!dest.has_filename()) {
        return std::unexpected(AppError::validation(
            fmt::format("export: {} names a folder; give the archive's file name, such as {}", dest.string(),
                        (dest / "site.zip").string())));
    }
    const fs::path real = real_destination(dest);
    std::error_code ec;
    const fs::path site_real = fs::weakly_canonical(site_dir, ec);
    if (real == site_real || path_is_inside(site_real, real)) {
        return std::unexpected(AppError::validation(fmt::format(
            "export: {} lies inside the site folder {}; choose a place outside it", dest.string(), site_dir.string())));
    }
    if (auto own = check_not_own_state(dest, real, paths); !own) return std::unexpected(own.error());
    if (fs::is_directory(real, ec)) {
        return std::unexpected(AppError::validation(
            fmt::format("export: {} is a folder; give the archive's file name, such as {}", dest.string(),
                        (dest / "site.zip").string())));
    }
    return real;
}

std::unexpected<AppError> discard(const fs::path& temp, AppError error) {
    std::error_code ec;
    fs::remove(temp, ec);
    return std::unexpected(std::move(error));
}

// The destination is the user's choice: a place the system does not let us write is theirs to change.
AppError cannot_write(const fs::path& dir, int errnum) {
    return AppError::user_path(fmt::format("export: cannot write in {}: {}", dir.string(), platform::os_error_text(errnum)));
}

// A private temporary file beside the destination, made before anything else happens to the site:
// a place that cannot be written is refused while the site still runs untouched.
std::expected<fs::path, AppError> temporary_beside(const fs::path& real_dest) {
    const fs::path dir = real_dest.parent_path();
    if (int err = platform::make_dir_tree(dir, 0755); err != 0) return std::unexpected(cannot_write(dir, err));
    auto temp = platform::create_unique_file(dir, fmt::format(".{}.", real_dest.filename().string()), 0600);
    if (!temp) return std::unexpected(cannot_write(dir, temp.error()));
    return temp->path;
}

// Zips the site folder into the temporary file and renames it into place; the temporary file never
// stays.
std::expected<void, AppError> write_archive(const fs::path& site_dir, const fs::path& temp, const fs::path& real_dest,
                                            const Site& site) {
    runtime::ZipDirOptions options;
    // The export's own journal belongs to this machine's run of it, like the pid files.
    options.skip = {std::string(run_folder), export_journal_path(site_dir).filename().string()};
    options.extra_files = {{std::string(site_manifest_file), write_site_manifest(manifest_of(site))}};
    // Half-written files of a write that was killed are nobody's content.
    options.leave_out = [](const std::string& name) { return is_write_leftover(name); };
    auto zipped = runtime::zip_dir(site_dir, temp, options);
    int err = 0;
    if (zipped && ::rename(temp.c_str(), real_dest.c_str()) != 0) err = errno;
    if (!zipped || err != 0) {
        std::error_code ec;
        fs::remove(temp, ec);
        if (!zipped) return std::unexpected(AppError::internal(zipped.error().message()));
        return std::unexpected(cannot_write(real_dest.parent_path(), err));
    }
    (void)platform::sync_dir(real_dest.parent_path());
    return {};
}

}  // namespace

std::expected<ExportResult, AppError> export_site(AppContext& ctx, const SiteEntry& entry, const fs::path& dest) {
    const std::int64_t id = entry.id();
    const Site* site = &entry.site();
    auto name = names::SiteName::parse(site->name);
    if (!name) return std::unexpected(AppError::internal(name.error()));
    const fs::path site_dir = ctx.paths.site_dir(*name);
    auto real_dest = check_destination(dest, site_dir, ctx.paths);
    if (!real_dest) return std::unexpected(real_dest.error());

    auto temp = temporary_beside(*real_dest);
    if (!temp) return std::unexpected(temp.error());

    ctx.progress.begin("Exporting", site->name);
    // A database copied while its server writes may not open again: the services stop for the copy.
    const bool was_running = site->status == SiteStatus::Running;
    // Before the site stops: a kill from here on leaves the next command to start it again and to
    // remove the temporary archive.
    if (auto journal = write_export_journal(site_dir, {*temp, was_running}); !journal) {
        return discard(*temp, journal.error());
    }
    auto unchanged = [&](AppError error) {
        (void)remove_export_journal(site_dir);
        return discard(*temp, std::move(error));
    };
    std::expected<void, AppError> written;
    ExportResult result{dest, {}};
    if (was_running) {
        // A stop that fails may have stopped the services already: the site starts again below.
        auto stopped = stop_site(ctx, id);
        if (stopped) result.warnings = std::move(stopped->warnings);
        else written = std::unexpected(stopped.error());
    } else if (auto env = site_runtime_env(ctx, *site)) {
        // Services an earlier run left behind, whatever the stored status says.
        if (auto stopped = stop_site_everywhere(ctx, *site, *env); !stopped) return unchanged(stopped.error());
    }

    // Stopped before the copy, the site is left as it was and nothing is written.
    if (written) written = stop_point();
    if (written) written = write_archive(site_dir, *temp, *real_dest, *site);
    else (void)discard(*temp, written.error());

    if (was_running) {
        auto started = start_site(ctx, id);
        if (started) {
            result.warnings.insert(result.warnings.end(), started->warnings.begin(), started->warnings.end());
        } else {
            result.warnings.push_back(
                fmt::format("{} did not start again after the export: {}", site->name, started.error().message()));
        }
    }
    // The site runs as before and the temporary file is renamed or gone: nothing left to put right.
    if (auto removed = remove_export_journal(site_dir); !removed) {
        log::warn(log_target, "the export journal stays", {{"site", site->name}, {"error", removed.error().message()}});
    }
    if (!written) return std::unexpected(written.error());
    log::info(log_target, "site exported", {{"site", site->name}, {"archive", dest.string()}});
    return result;
}

}  // namespace fennox::ops
