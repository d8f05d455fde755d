#pragma once
// Writes archive entries below one destination folder, relative to its directory descriptor, so that
// nothing can be created or changed outside it: every path is resolved beneath the destination by the
// kernel (links inside the tree are followed, a link or ".." that leads out is refused), the last
// part of a path is never followed, hard links only join files inside the tree, and modes keep only
// the permission bits. Where the kernel cannot resolve beneath a folder, links are not followed at all.
// A symbolic link is judged from the folder it really lands in, after the links on the way there.
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/fd.hpp"

namespace fennox::runtime {

struct WriteError {
    enum class Kind {
        Unsafe,  // the path would lead out of the destination (through a link)
        Io,      // the system refused; `errnum` says why
    };
    Kind kind;
    int errnum = 0;
    bool in_parent = false;  // the failure came from finding or creating the entry's parent folders
};

// Metadata restored on an entry; no value means "leave the default".
struct EntryMeta {
    std::optional<mode_t> mode;      // permission bits; 07000 is always dropped
    std::optional<timespec> mtime;
};

// Turns the kernel's resolution beneath a folder off (as on kernels or filters without it) or back
// on; for tests of the stricter walk.
void set_beneath_resolution(bool enabled);

class TreeWriter {
public:
    explicit TreeWriter(std::filesystem::path dest);

    // `rel` is a non-empty relative "/"-separated path without ".", ".." or empty parts.
    std::expected<void, WriteError> make_dir(std::string_view rel, const EntryMeta& meta);
    // Creates (replacing what is there) a regular file, open for writing. Call finish_file after the data.
    std::expected<platform::UniqueFd, WriteError> create_file(std::string_view rel, mode_t create_mode = 0600);
    std::expected<void, WriteError> finish_file(int fd, const EntryMeta& meta);
    // Creates a symbolic link. Its target is followed from the folder where the link really lands
    // (through the links written so far): an absolute target, or one that leads out of the tree, is
    // Unsafe and nothing is created.
    std::expected<void, WriteError> make_symlink(std::string_view rel, std::string_view target, const EntryMeta& meta);
    // Links `rel` to the existing entry `existing_rel` of the same tree. When that entry is a symbolic
    // link, the new name is judged as that link written at `rel`.
    std::expected<void, WriteError> make_hardlink(std::string_view rel, std::string_view existing_rel);

    // Follows every symbolic link written through this writer once more through the finished tree
    // (with `whole_tree`, every link in the tree, also those of earlier runs): links written later may
    // change where an earlier one leads, and one that now leads out is removed. Then applies the
    // folders' modes and times, deepest first (they are held back so that a folder without write
    // permission can still be filled). Returns the removed links; a link that cannot be followed or
    // removed is an error.
    std::expected<std::vector<std::string>, WriteError> finish(bool whole_tree = false);

    // After a failure: removes every symbolic link written through this writer, wherever it leads, so
    // that no link that only leads out together with a later one stays behind.
    std::expected<void, WriteError> remove_links();

private:
    std::expected<int, WriteError> root();
    std::expected<int, WriteError> parent_of(std::string_view rel, std::string_view& name);
    std::expected<int, WriteError> open_dir(std::string_view dir_rel, bool create);
    // Where the link `rel` really lands: its folder after the links on the way, joined with its name.
    // Unsafe when `target`, followed from there, leads out of the tree.
    std::expected<std::string, WriteError> judge_link(std::string_view rel, std::string_view target);
    // Removes the symbolic link at the real path `real`; false when no link is there (any more).
    std::expected<bool, WriteError> remove_link_at(const std::string& real);

    std::filesystem::path dest_;
    platform::UniqueFd root_;
    std::string cached_dir_;
    platform::UniqueFd cached_fd_;
    struct Deferred {
        std::string rel;
        EntryMeta meta;
    };
    std::vector<Deferred> deferred_;
    struct Link {
        std::string rel;   // as written
        std::string real;  // where it really is, no link on the way
    };
    std::vector<Link> links_;
};

}  // namespace fennox::runtime
