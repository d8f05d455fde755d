/*
 * Builds test archives as byte strings and, where a path is given, writes them to disk. Tar and
 * zip entries go through one libarchive writer that appends its output to a string, while ar
 * files, zip64 records and the .deb wrapper are laid out by hand. A .deb is an ar file whose
 * control and data members come from that same tar writer. Changing a declared size works the
 * other way round: a finished zip is read back, patched in place and written again, so it needs
 * the zip on disk first.
 */
#include "fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "support.hpp"

namespace fennox::runtime::test {

namespace {

void check(int rc, struct archive* a) {
    // libarchive's codes fall below zero as they get worse, so a warning passes here and a failed
    // or fatal result throws. The error text may be null, hence the fallback word.
    if (rc < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a) ? archive_error_string(a) : "libarchive");
}

std::string write_archive(const std::vector<FixtureEntry>& entries, bool zip, Compression compression) {
    struct archive* a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        switch (compression) {
            case Compression::None: break;
            case Compression::Gzip: archive_write_add_filter_gzip(a); break;
            case Compression::Xz: archive_write_add_filter_xz(a); break;
            case Compression::Zstd: archive_write_add_filter_zstd(a); break;
        }
    }
    // The option names the xz filter, so the filter has to be added before it. Zips come in with
    // Compression::None and skip this.
    if (compression == Compression::Xz) archive_write_set_filter_option(a, "xz", "compression-level", "1");
    std::string out;
    // Without this the last block would be padded to the full block size, and the string would
    // hold filler after the archive.
    archive_write_set_bytes_in_last_block(a, 1);
    auto append = [](struct archive*, void* user, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
    };
    // Format, filters and options have to be set before the open. The writer keeps the address of
    // out, so out must stay in place until the close.
    check(archive_write_open2(a, &out, nullptr, append, nullptr, nullptr), a);
    for (const auto& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_mtime(entry, e.mtime, 0);
        archive_entry_set_perm(entry, e.mode);
        switch (e.type) {
            case FixtureEntry::Type::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The header goes out before the content and carries the size, so it must be known
                // here.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
                break;
            case FixtureEntry::Type::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case FixtureEntry::Type::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.target.c_str());
                break;
            case FixtureEntry::Type::Hardlink:
                // The link target is what makes this a hard link; the entry stays a regular file,
                // and size 0 says that no content follows.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.target.c_str());
                archive_entry_set_size(entry, 0);
                break;
            case FixtureEntry::Type::CharDevice:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
            case FixtureEntry::Type::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        check(archive_write_header(a, entry), a);
        if (e.type == FixtureEntry::Type::File && !e.data.empty()) {
            // A successful write returns a byte count, not a status, so a negative result is
            // turned into a fatal one for check.
            if (archive_write_data(a, e.data.data(), e.data.size()) < 0) check(ARCHIVE_FATAL, a);
        }
        archive_entry_free(entry);
    }
    // Closing flushes the compressor and writes the end of the archive, so out is incomplete
    // before this.
    check(archive_write_close(a), a);
    archive_write_free(a);
    return out;
}

}  // namespace

std::string tar_bytes(const std::vector<FixtureEntry>& entries, Compression compression) {
    return write_archive(entries, false, compression);
}

void write_tar(const std::filesystem::path& path, const std::vector<FixtureEntry>& entries, Compression compression) {
    write_file(path, tar_bytes(entries, compression));
}

void write_zip(const std::filesystem::path& path, const std::vector<FixtureEntry>& entries) {
    write_file(path, write_archive(entries, true, Compression::None));
}

std::string ar_bytes(const std::vector<ArMember>& members) {
    std::string out = "!<arch>\n";
    for (const auto& m : members) {
        std::string size = m.size_field.empty() ? std::to_string(m.data.size()) : m.size_field;
        // The widths 16+12+6+6+8+10 and the two closing characters make the 60-byte ar header. The
        // mode is the decimal number 100644, printed so that it reads as the octal text. A name
        // over 16 characters would shift the later fields.
        out += fmt::format("{:<16}{:<12}{:<6}{:<6}{:<8}{:<10}`\n", m.name, 0, 0, 0, 100644, size);
        out += m.data;
        // Members start at even offsets: 5 bytes of data get one newline after them, which the
        // size field does not count.
        if (m.data.size() % 2 == 1) out.push_back('\n');
    }
    return out;
}

std::string deb_bytes(const std::vector<FixtureEntry>& entries, Compression compression) {
    const char* suffix = compression == Compression::Gzip ? ".gz"
                         : compression == Compression::Zstd ? ".zst"
                         : compression == Compression::Xz ? ".xz"
                                                          : "";
    // Readers expect this member order. The control member is xz whatever compression the data
    // member uses.
    return ar_bytes({{"debian-binary", "2.0\n", {}},
                     {"control.tar.xz", tar_bytes({FixtureEntry::file("./control", "Package: test\n")}, Compression::Xz), {}},
                     {std::string("data.tar") + suffix, tar_bytes(entries, compression), {}}});
}

namespace {

void put_u32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::size_t u16_at(const std::string& s, std::size_t at) {
    // The casts keep bytes from 0x80 up from turning negative: 0x2C 0x01 reads as 0x2C + 0x01 *
    // 256 = 300.
    return static_cast<unsigned char>(s[at]) | (static_cast<std::size_t>(static_cast<unsigned char>(s[at + 1])) << 8);
}

}  // namespace

void declare_zip_entry_size(const std::filesystem::path& zip, std::string_view name, std::uint32_t declared) {
    std::string bytes = read_file(zip);
    const std::string local("PK\x03\x04", 4), central("PK\x01\x02", 4), descriptor("PK\x07\x08", 4);
    for (std::size_t at = bytes.find(local); at != std::string::npos; at = bytes.find(local, at + 4)) {
        // A local header has 30 fixed bytes before the name, with the name's length at 26 and the
        // unpacked size at 22.
        if (bytes.compare(at + 30, u16_at(bytes, at + 26), name) != 0) continue;
        put_u32(bytes, at + 22, declared);
        const std::size_t desc = bytes.find(descriptor, at + 30);
        // After the signature come the CRC at 4, the packed size at 8 and the unpacked size at 12.
        if (desc != std::string::npos) put_u32(bytes, desc + 12, declared);
    }
    for (std::size_t at = bytes.find(central); at != std::string::npos; at = bytes.find(central, at + 4)) {
        // A central record has 46 fixed bytes before the name. Fields are overwritten at equal
        // length, so no offset in the zip moves.
        if (bytes.compare(at + 46, u16_at(bytes, at + 28), name) == 0) put_u32(bytes, at + 24, declared);
    }
    write_file(zip, bytes);
}

namespace {

void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

void write_zip64_declaring(const std::filesystem::path& zip,
                           const std::vector<std::pair<std::string, std::uint64_t>>& files) {
    constexpr std::uint32_t beyond_32_bits = 0xFFFFFFFF;
    std::string body, central;
    for (const auto& [name, declared] : files) {
        // Taken before the header is appended. With a 5-character name the first file is at 0 and
        // the second at 30 + 5 + 12 = 47.
        const std::uint64_t offset = body.size();
        // The zip64 field carries the uncompressed size alone: the other sizes fit their fields.
        std::string extra;
        put_le(extra, 0x0001, 2);
        put_le(extra, 8, 2);
        put_le(extra, declared, 8);
        // Local header: signature, version 4.5, no flags, stored, time, date, CRC of nothing,
        // compressed 0, uncompressed in the zip64 field, name and extra lengths.
        put_le(body, 0x04034b50, 4);
        put_le(body, 45, 2);
        put_le(body, 0, 2);
        put_le(body, 0, 2);
        put_le(body, 0, 2);
        put_le(body, 0x5821, 2);
        put_le(body, 0, 4);
        put_le(body, 0, 4);
        // All ones in the 32-bit field sends the reader to the zip64 field for the size.
        put_le(body, beyond_32_bits, 4);
        put_le(body, name.size(), 2);
        put_le(body, extra.size(), 2);
        body += name + extra;
        // Central record: made by Unix 4.5, the same fields, no comment, a regular file 0644, the
        // local header's offset.
        put_le(central, 0x02014b50, 4);
        put_le(central, (3 << 8) | 45, 2);
        put_le(central, 45, 2);
        put_le(central, 0, 2);
        put_le(central, 0, 2);
        put_le(central, 0, 2);
        put_le(central, 0x5821, 2);
        put_le(central, 0, 4);
        put_le(central, 0, 4);
        put_le(central, beyond_32_bits, 4);
        put_le(central, name.size(), 2);
        put_le(central, extra.size(), 2);
        put_le(central, 0, 2);
        put_le(central, 0, 2);
        put_le(central, 0, 2);
        // The mode sits in the upper 16 bits, and readers take it as one because the record says
        // it was made by Unix.
        put_le(central, std::uint64_t{0100644} << 16, 4);
        put_le(central, offset, 4);
        central += name + extra;
    }
    std::string end;
    put_le(end, 0x06054b50, 4);
    put_le(end, 0, 2);
    put_le(end, 0, 2);
    put_le(end, files.size(), 2);
    put_le(end, files.size(), 2);
    put_le(end, central.size(), 4);
    // The directory follows the local headers directly, so its offset is the length of body.
    put_le(end, body.size(), 4);
    put_le(end, 0, 2);
    write_file(zip, body + central + end);
}

}  // namespace fennox::runtime::test
