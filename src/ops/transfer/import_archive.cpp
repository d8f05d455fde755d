#include "ops/transfer/import_archive.hpp"

#include <fmt/format.h>

#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/size_text.hpp"
#include "app/utf8.hpp"
#include "ops/change/db_switch_journal.hpp"
#include "ops/entrance/unfinished_changes.hpp"
#include "platform/disk_space.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_file.hpp"
#include "runtime/archive.hpp"
#include "runtime/entry_path.hpp"
#include "runtime/fs_util.hpp"
#include "runtime/zip_inspect.hpp"

namespace fennox::ops {

namespace {

// Kept free beside an unpacked archive, so that the new site can still write its logs and database.
constexpr std::uint64_t free_space_reserve = 64ull << 20;

AppError refused(std::string text) { return AppError::validation("import: " + std::move(text)); }

// Shown names come from the archive: broken UTF-8 is replaced.
std::string shown(std::string_view name) { return utf8_lossy(name); }

// A name that stays inside the site folder: relative, no ".." part, no drive or stream colon.
std::optional<std::string> safe_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    return runtime::sanitize_entry_path(name);
}

}  // namespace

std::expected<ImportArchive, AppError> inspect_import_archive(const std::filesystem::path& zip) {
    auto entries = runtime::list_zip(zip);
    // A file that cannot be opened is no archive at all: the system's reason says why.
    if (!entries && entries.error().kind() == runtime::RuntimeError::Kind::Io && entries.error().errnum() != 0) {
        return std::unexpected(AppError::user_path(fmt::format("import: cannot read {}: {}", shown(zip.string()),
                                                               platform::os_error_text(entries.error().errnum()))));
    }
    if (!entries) {
        return std::unexpected(refused(fmt::format("{} is not a readable zip archive: {}", shown(zip.string()),
                                                   entries.error().message())));
    }
    ImportArchive archive;
    bool has_manifest = false;
    bool has_app = false;
    // Each file's cleaned path with its name as stored, and every path that must be a folder: a
    // folder entry's and every parent of an entry's.
    std::vector<std::pair<std::string, std::string_view>> files;
    std::set<std::string, std::less<>> folders;
    for (const auto& entry : *entries) {
        auto path = safe_name(entry.name);
        if (!path) {
            return std::unexpected(refused(fmt::format("the archive holds {}, which lies outside the site folder",
                                                       shown(entry.name))));
        }
        using Type = runtime::ZipEntryInfo::Type;
        if (entry.type == Type::Link) {
            return std::unexpected(
                refused(fmt::format("the archive holds a link, {}; a site export never does", shown(entry.name))));
        }
        if (entry.type == Type::Other) {
            return std::unexpected(
                refused(fmt::format("the archive holds {}, which is neither a file nor a folder", shown(entry.name))));
        }
        if (entry.type == Type::File) {
            if (!entry.size) {
                return std::unexpected(refused(fmt::format("the archive does not say how large {} is", shown(entry.name))));
            }
            // Declared sizes are the archive's word: a crafted sum must not wrap round below the limit.
            if (*entry.size > std::numeric_limits<std::uint64_t>::max() - archive.unpacked_bytes) {
                return std::unexpected(refused(fmt::format(
                    "the sizes the archive declares add up to more than 2^64 bytes at {}", shown(entry.name))));
            }
            archive.unpacked_bytes += *entry.size;
            files.emplace_back(*path, entry.name);
        } else {
            folders.insert(*path);
        }
        for (auto slash = path->find('/'); slash != std::string::npos; slash = path->find('/', slash + 1)) {
            folders.insert(path->substr(0, slash));
        }
        if (entry.name == site_manifest_file) has_manifest = true;
        if (*path == "app" || path->starts_with("app/")) has_app = true;
    }
    // Unpacked, one of the two would fail halfway or take the other's place.
    for (const auto& [path, name] : files) {
        if (folders.contains(path)) {
            return std::unexpected(
                refused(fmt::format("the archive holds {} both as a file and as a folder", shown(name))));
        }
    }
    if (has_manifest) {
        auto text = runtime::read_zip_entry(zip, site_manifest_file, site_manifest_max_bytes);
        if (!text) {
            return std::unexpected(
                refused(fmt::format("the archive's {} cannot be read: {}", site_manifest_file, text.error().message())));
        }
        auto manifest = parse_site_manifest(text->value_or(""));
        if (!manifest) {
            return std::unexpected(
                refused(fmt::format("the archive's {} is not a site manifest: {}", site_manifest_file, manifest.error())));
        }
        auto usable = check_site_manifest(std::move(*manifest));
        if (!usable) {
            return std::unexpected(refused(
                fmt::format("the archive's {} cannot be used: {}", site_manifest_file, shown(usable.error()))));
        }
        archive.manifest = std::move(*usable);
    } else if (!has_app) {
        return std::unexpected(refused(
            fmt::format("{} is not a fennox site export: it holds neither {} nor an app folder", shown(zip.string()),
                        site_manifest_file)));
    }
    return archive;
}

std::expected<std::filesystem::path, AppError> unpack_to_staging(const std::filesystem::path& zip,
                                                                 const ImportArchive& archive,
                                                                 const std::filesystem::path& parent,
                                                                 std::string_view slug) {
    auto free = platform::free_bytes(parent);
    if (!free) {
        return std::unexpected(AppError::internal(
            fmt::format("import: cannot tell the free space in {}: {}", parent.string(), platform::os_error_text(free.error()))));
    }
    if (archive.unpacked_bytes > *free || *free - archive.unpacked_bytes < free_space_reserve) {
        return std::unexpected(refused(fmt::format("the archive unpacks to {}, but only {} is free in {}",
                                                   format_size(archive.unpacked_bytes), format_size(*free),
                                                   parent.string())));
    }
    auto staging = platform::create_unique_dir(parent, fmt::format(".import-{}-", slug));
    if (!staging) {
        return std::unexpected(AppError::internal(fmt::format("import: cannot create a folder in {}: {}",
                                                              parent.string(), platform::os_error_text(staging.error()))));
    }
    auto fail = [&](AppError error) -> std::expected<std::filesystem::path, AppError> {
        runtime::remove_all_quiet(*staging);
        return std::unexpected(std::move(error));
    };
    if (auto done = runtime::extract_zip_limited(zip, *staging, archive.unpacked_bytes); !done) {
        return fail(AppError::internal(done.error().message()));
    }
    // The manifest was read before; pid files and sockets belong to the machine that exported.
    std::error_code ec;
    std::filesystem::remove(*staging / site_manifest_file, ec);
    runtime::remove_all_quiet(*staging / "run");
    // So do the records of changes (an export never writes them; an archive made by hand may): the
    // next command would take them for this site's unfinished change and act on the paths they name.
    std::vector<std::filesystem::path> records = change_journals(*staging);
    for (const auto& name : set_aside_folders(*staging)) records.push_back(*staging / name);
    for (const auto& record : records) {
        if (auto cleared = runtime::clear_tree(record); !cleared) {
            return fail(AppError::internal(cleared.error().message()));
        }
    }
    return *staging;
}

}  // namespace fennox::ops
