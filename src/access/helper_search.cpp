/*
 * Collects the places where the helper may lie into one value, then tries them in a fixed order
 * and returns the first that is a regular file. The environment and the program's own path are
 * read in one function, while the search takes whatever value it is handed, so it can run on
 * values that are not this process's. PATH comes last and goes through the platform's lookup, so
 * its folders are missing from the list in the error.
 */
#include "access/helper_search.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "platform/proc_info.hpp"
#include "platform/program_search.hpp"

namespace fs = std::filesystem;

namespace fennox::elevate {
namespace {

// The error_code overload does not throw: a candidate whose status cannot be read gives false, and
// the search goes on.
bool counts(const fs::path& candidate) {
    std::error_code ec;
    return fs::is_regular_file(candidate, ec);
}

}  // namespace

HelperSearch HelperSearch::of_process() {
    HelperSearch search;
    if (const char* value = std::getenv("FENNOX_HELPER")) search.helper_variable = value;
    if (auto exe = platform::own_exe()) search.own_executable = exe->path;
    if (const char* path = std::getenv("PATH")) search.path_variable = path;
    return search;
}

std::expected<fs::path, ElevateError> find_helper_in(const HelperSearch& search) {
    std::vector<fs::path> looked_in;
    auto try_candidate = [&](fs::path candidate) -> std::optional<fs::path> {
        if (counts(candidate)) return candidate;
        looked_in.push_back(std::move(candidate));
        return std::nullopt;
    };

    if (search.helper_variable) {
        if (auto found = try_candidate(fs::path(*search.helper_variable))) return *found;
    }
    // A bare name has no folder to search. For /opt/f/bin/fennox the candidates lie in /opt/f/bin,
    // /opt/f/bin/libexec and /opt/f/libexec.
    if (search.own_executable && search.own_executable->has_parent_path()) {
        const fs::path folder = search.own_executable->parent_path();
        // Our program's path has no links in it (the kernel's own), so the ".." of the prefix's
        // libexec folder can be resolved by the text alone; hints and elevation name the short form.
        for (const fs::path& candidate : {folder / helper_file_name, folder / "libexec" / helper_file_name,
                                          (folder / ".." / "libexec" / helper_file_name).lexically_normal()}) {
            if (auto found = try_candidate(candidate)) return *found;
        }
    }
    if (auto found = platform::find_on_path(helper_file_name, search.path_variable)) return *found;

    std::string listed;
    for (const auto& path : looked_in) {
        if (!listed.empty()) listed += ", ";
        listed += path.string();
    }
    return std::unexpected(ElevateError{
        fmt::format("the privileged helper ({}) is not installed; looked in {}", helper_file_name, listed), std::nullopt});
}

std::expected<fs::path, ElevateError> find_helper() { return find_helper_in(HelperSearch::of_process()); }

}  // namespace fennox::elevate
