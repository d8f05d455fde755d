#pragma once
// Folders below a folder we trust, reached without following a link. fennox's own folders inside a
// site folder or the router folder may be swapped for a link by any program running as the user
// (the site's own PHP code among them); whatever fennox or a server it starts writes there must
// never land where such a link leads.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"

namespace fennox::platform {

// Opens the folder `relative` below `root` one component at a time, each without following a link:
// a component that is a link (wherever it leads) or a file is refused (ENOTDIR), a missing one too
// (ENOENT). `root` itself is opened as given: its own path may lead through links, the user's choice
// of where the data folder lies. An empty `relative` (or ".") opens `root`; an absolute one or one
// with a ".." component is refused (EINVAL). The error is the errno value.
std::expected<UniqueFd, int> open_dir_below(const std::filesystem::path& root, const std::filesystem::path& relative);

// Makes `relative` below `root` a real folder, component by component: a missing one is made (`mode`
// less the umask); anything else standing in the place of one (a link, wherever it leads; a file) is
// removed first, never followed. A folder that is there stays as it is. Returns it open.
std::expected<UniqueFd, int> make_dir_below(const std::filesystem::path& root, const std::filesystem::path& relative,
                                            unsigned mode = 0755);

// The names in the folder open as `dir` that `keep` accepts ("." and ".." included only if it does),
// in the order the folder lists them; `dir` stays open and the caller's. The error is an errno value.
std::expected<std::vector<std::string>, int> names_in(int dir, const std::function<bool(std::string_view name)>& keep);

// make_dir_below for a folder only its owner may enter: made 0700 and, when it was there, narrowed
// to 0700 whatever the umask or an earlier mode allowed.
std::expected<UniqueFd, int> make_private_dir_below(const std::filesystem::path& root,
                                                    const std::filesystem::path& relative);

}  // namespace fennox::platform
