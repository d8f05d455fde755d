#pragma once
// Archives built by the tests themselves: tar (plain, gzip, xz, zstd), zip and ar/.deb files.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fennox::runtime::test {

struct FixtureEntry {
    enum class Type { File, Dir, Symlink, Hardlink, CharDevice, Fifo };
    Type type = Type::File;
    std::string name;
    std::string data;        // file content
    unsigned mode = 0644;    // permission bits, 07000 allowed
    std::string target;      // symlink target or hard-link source name
    std::time_t mtime = 1700000000;

    static FixtureEntry file(std::string name, std::string data, unsigned mode = 0644) {
        return {Type::File, std::move(name), std::move(data), mode, {}, 1700000000};
    }
    static FixtureEntry dir(std::string name, unsigned mode = 0755) { return {Type::Dir, std::move(name), {}, mode, {}, 1700000000}; }
    static FixtureEntry symlink(std::string name, std::string target) {
        return {Type::Symlink, std::move(name), {}, 0777, std::move(target), 1700000000};
    }
    static FixtureEntry hardlink(std::string name, std::string target) {
        return {Type::Hardlink, std::move(name), {}, 0644, std::move(target), 1700000000};
    }
};

enum class Compression { None, Gzip, Xz, Zstd };

// A tar archive (pax format) of the entries, compressed as asked, in memory.
std::string tar_bytes(const std::vector<FixtureEntry>& entries, Compression compression);
void write_tar(const std::filesystem::path& path, const std::vector<FixtureEntry>& entries, Compression compression);
// A zip archive of the entries (files, folders and symbolic links only).
void write_zip(const std::filesystem::path& path, const std::vector<FixtureEntry>& entries);
// Rewrites a zip so that every record (local header, data descriptor, central directory) says the
// file `name` holds `declared` bytes, whatever its data unpacks to.
void declare_zip_entry_size(const std::filesystem::path& zip, std::string_view name, std::uint32_t declared);
// Writes a zip of empty stored files whose records declare the given sizes, each in a zip64 field,
// so any 64-bit size can be claimed.
void write_zip64_declaring(const std::filesystem::path& zip,
                           const std::vector<std::pair<std::string, std::uint64_t>>& files);

// One member of an ar archive, written with the plain header form (name padded with spaces).
struct ArMember {
    std::string name;
    std::string data;
    std::string size_field;  // empty: the decimal size
};
std::string ar_bytes(const std::vector<ArMember>& members);

// A Debian package whose data member holds `entries`.
std::string deb_bytes(const std::vector<FixtureEntry>& entries, Compression compression = Compression::Xz);

}  // namespace fennox::runtime::test
