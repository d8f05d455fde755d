#pragma once
// Where runtimes live in the runtime cache. Builds paths only; version texts must have been checked.
#include <filesystem>
#include <string_view>

#include "runtime/catalog.hpp"

namespace fennox::runtime {

inline constexpr std::string_view marker_name = ".complete";
inline constexpr std::string_view staging_name = ".tmp";

// {runtimes_dir}/{dir_name}/{version}
std::filesystem::path runtime_install_dir(const std::filesystem::path& runtimes_dir, RuntimeKind kind,
                                          std::string_view version);
// The install folder joined with ".complete".
std::filesystem::path runtime_marker_path(const std::filesystem::path& runtimes_dir, RuntimeKind kind,
                                          std::string_view version);
// True when the entry's marker is there (a file, not a link in its place).
bool runtime_is_installed(const std::filesystem::path& runtimes_dir, const CatalogEntry& entry);
// The install folder joined with the entry's `exe`.
std::filesystem::path runtime_exe_path(const std::filesystem::path& runtimes_dir, const CatalogEntry& entry);

// The marker's content: {"version":"8.3.30"} with no line end.
std::string marker_text(std::string_view version);

}  // namespace fennox::runtime
