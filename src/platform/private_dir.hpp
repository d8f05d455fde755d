#pragma once
// A folder that only its owner may enter, made in a shared place such as the system temporary
// folder, where another user may have put something under the same name first.
#include <cstdint>
#include <filesystem>

namespace fennox::platform {

// Our effective user id: the owner of what we create.
std::uint32_t effective_uid();

enum class PrivateDirResult {
    Ready,         // the folder is ours and only we may enter it
    NotAFolder,    // something else stands there (a file, or a symbolic link wherever it leads)
    ForeignOwner,  // a folder of another user
    Failed,        // it could not be made or checked; see the errno value
};

struct PrivateDirStatus {
    PrivateDirResult result = PrivateDirResult::Failed;
    int errnum = 0;  // for Failed
};

// Makes `dir` with mode 0700 when it is missing (its parent must exist). An existing folder is
// used only when it is a real folder (no link is followed) owned by us; one of ours that others
// may enter is narrowed to 0700. Nothing of another user is touched.
PrivateDirStatus ensure_private_dir(const std::filesystem::path& dir);

}  // namespace fennox::platform
