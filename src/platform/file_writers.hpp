#pragma once
// Which processes hold a file open for writing, as far as /proc lets us look.
#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace fennox::platform {

struct FileWriters {
    // Processes with a descriptor open for writing (or reading and writing) on the file; never this
    // process itself.
    std::vector<std::uint32_t> visible;
    // Processes of our own user whose open files the kernel hides from us (a program started with
    // file capabilities, such as an nginx granted the privileged ports): whether they hold the file
    // cannot be told.
    std::vector<std::uint32_t> hidden;
};

// The processes that hold the file with device `dev` and inode `ino` open for writing. Processes of
// other users are not looked into: they cannot have a file of ours open for writing unless they
// run as root.
FileWriters file_writers(dev_t dev, ino_t ino);

}  // namespace fennox::platform
