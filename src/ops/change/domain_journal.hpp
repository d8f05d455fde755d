#pragma once
// The journal of a domain move: "domain-move.json" in the site folder, flushed to disk before the
// record takes the new domain and removed when the move is done or undone. While it exists, the
// record, wp-config.php and WordPress's content may name different addresses; the journal says
// which way to bring them together (see recover_domain_move).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app_error.hpp"

namespace fennox::ops {

struct DomainMoveJournal {
    enum class Stage {
        // The move is under way: the way out is forward, to the new domain.
        Moving,
        // The move failed and is being undone: the content is put back from the dump taken before
        // it was rewritten, and the old domain restored.
        RollingBack,
    };

    std::string from;      // the old domain
    std::string to;        // the new domain
    std::string from_url;  // the site's URL before the move
    // The dump of the content taken before WordPress's addresses were rewritten, relative to the
    // site folder; empty until it exists.
    std::string dump;
    bool was_running = false;
    Stage stage = Stage::Moving;

    friend bool operator==(const DomainMoveJournal&, const DomainMoveJournal&) = default;
};

// site_dir/domain-move.json
std::filesystem::path domain_journal_path(const std::filesystem::path& site_dir);

std::expected<void, AppError> write_domain_journal(const std::filesystem::path& site_dir,
                                                   const DomainMoveJournal& journal);

// None when there is no journal; Internal when it cannot be used (a domain that fails the domain
// rule, a dump path that leaves the site folder's "db-export", an unknown stage).
std::expected<std::optional<DomainMoveJournal>, AppError> read_domain_journal(const std::filesystem::path& site_dir);

std::expected<void, AppError> remove_domain_journal(const std::filesystem::path& site_dir);

// "db-export/before-domain-change.sql": the dump a domain move takes before it rewrites addresses.
inline constexpr std::string_view domain_move_dump = "db-export/before-domain-change.sql";

}  // namespace fennox::ops
