#pragma once
// The small JSON file that keeps one upstream version list between runs, so that upstream is asked
// at most once per time-to-live.
//
// Written form: {"fetched_at":<seconds>,"versions":["…",…]} with no whitespace and no line end.
// Read form: that object with the two keys in any order (other keys skipped), or the array
// [<seconds>,[…]]. A duplicated key, a negative or fractional time, a non-string version or any
// other mismatch makes the file count as absent.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennox::runtime::versions {

struct CachedIndex {
    std::uint64_t fetched_at = 0;       // whole seconds since the Unix epoch
    std::vector<std::string> versions;  // newest first, as parsed from upstream
};

std::optional<CachedIndex> parse_cached_index(std::string_view text);
std::string serialize_cached_index(const CachedIndex& index);

// Reads and parses the whole file; any failure gives none.
std::optional<CachedIndex> read_cached_index(const std::filesystem::path& file);

// Creates the parent folders and replaces the file whole (through a temporary file beside it);
// false when anything failed (callers ignore it).
bool write_cached_index(const std::filesystem::path& file, const CachedIndex& index);

// Whole seconds since the Unix epoch, 0 when the clock reads earlier.
std::uint64_t unix_now();

// A cache is fresh while now - fetched_at (0 when fetched_at lies ahead) is below the TTL's whole
// seconds and it holds at least one version.
bool is_fresh(const CachedIndex& index, std::uint64_t now, std::chrono::seconds ttl);

}  // namespace fennox::runtime::versions
