#pragma once
// The journal of an HTTPS change: "https-change.json" in the site folder, flushed to disk before the
// record's flag changes and removed once WordPress's address, the running configuration and the
// front proxy's route follow it. While it exists they may disagree; the way out is always forward,
// to the state the journal names (see recover_https_change).
#include <expected>
#include <filesystem>
#include <optional>

#include "app/app_error.hpp"

namespace fennox::ops {

struct HttpsChangeJournal {
    bool on = false;           // the state the site is changing to
    bool was_running = false;  // whether the site's stored status was running before the change

    friend bool operator==(const HttpsChangeJournal&, const HttpsChangeJournal&) = default;
};

// site_dir/https-change.json
std::filesystem::path https_journal_path(const std::filesystem::path& site_dir);

std::expected<void, AppError> write_https_journal(const std::filesystem::path& site_dir,
                                                  const HttpsChangeJournal& journal);

// None when there is no journal; Internal when it cannot be used.
std::expected<std::optional<HttpsChangeJournal>, AppError> read_https_journal(const std::filesystem::path& site_dir);

std::expected<void, AppError> remove_https_journal(const std::filesystem::path& site_dir);

}  // namespace fennox::ops
