#pragma once
// A site as the entrance hands it to an operation: its unfinished changes put right, its record read
// after. Only the entrance (entrance/site_entrance.hpp) makes one, so an operation that takes a
// SiteEntry never sees a site in the middle of an interrupted change.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "app/app_error.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;
enum class EntryPurpose;

class SiteEntry {
public:
    const Site& site() const { return site_; }
    std::int64_t id() const { return site_.id; }
    // What was put right (or, for a delete, could not be), one text each, such as "an interrupted
    // WordPress switch of blog to 6.8.3 was finished"; each is logged too. The command prints them
    // as warnings.
    const std::vector<std::string>& put_right() const { return put_right_; }

private:
    friend std::expected<SiteEntry, AppError> enter_site(AppContext& ctx, std::int64_t id, EntryPurpose purpose);
    SiteEntry(Site site, std::vector<std::string> put_right)
        : site_(std::move(site)), put_right_(std::move(put_right)) {}
    Site site_;
    std::vector<std::string> put_right_;
};

}  // namespace fennox::ops
