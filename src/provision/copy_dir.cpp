#include "provision/copy_dir.hpp"

#include "app/utf8.hpp"

namespace fennox::provision {

namespace fs = std::filesystem;

namespace {

bool is_real_dir(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec) && !entry.is_symlink(ec);
}

std::expected<void, ProvisionError> copy_one_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ProvisionError::io("copying to", to, ec));
    return {};
}

std::expected<void, ProvisionError> copy_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return std::unexpected(ProvisionError::io("creating", to, ec));
    fs::directory_iterator it(from, ec);
    if (ec) return std::unexpected(ProvisionError::io("listing", from, ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const auto target = to / it->path().filename();
        auto copied = is_real_dir(*it) ? copy_tree(it->path(), target) : copy_one_file(it->path(), target);
        if (!copied) return copied;
    }
    if (ec) return std::unexpected(ProvisionError::io("listing", from, ec));
    return {};
}

}  // namespace

std::expected<std::vector<std::string>, ProvisionError> copy_dir_all(const fs::path& source,
                                                                     const fs::path& destination) {
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) return std::vector<std::string>{};
    fs::create_directories(destination, ec);
    if (ec) return std::unexpected(ProvisionError::io("creating", destination, ec));
    std::vector<std::string> copied;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const auto name = it->path().filename();
        const auto target = destination / name;
        if (is_real_dir(*it)) {
            if (auto ok = copy_tree(it->path(), target); !ok) return std::unexpected(ok.error());
        } else if (!copy_one_file(it->path(), target)) {
            continue;
        }
        copied.push_back(utf8_lossy(name.native()));
    }
    return copied;
}

}  // namespace fennox::provision
