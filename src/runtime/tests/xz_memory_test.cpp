// How much memory the xz decoder may take: streams of many large blocks, and a block that asks for a
// huge dictionary. Each decode runs in a child process, whose peak memory the kernel reports.
#include <gtest/gtest.h>

#include <archive.h>
#include <lzma.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/decoded_stream.hpp"

namespace fennox::runtime {
namespace {

// An xz stream of `blocks` blocks of `block_size` zero bytes each, with their sizes in the block
// headers as multi-threaded encoders write them: a multi-threaded decoder could decode them side by side.
std::string zero_blocks(std::size_t blocks, std::size_t block_size) {
    lzma_mt mt{};
    mt.threads = 2;
    mt.block_size = block_size;
    mt.preset = 0;
    mt.check = LZMA_CHECK_CRC32;
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_stream_encoder_mt(&strm, &mt) != LZMA_OK) throw std::runtime_error("xz encoder");
    const std::vector<std::uint8_t> zeros(1 << 20, 0);
    std::vector<std::uint8_t> buf(1 << 16);
    std::string out;
    std::size_t left = blocks * block_size;
    for (;;) {
        if (strm.avail_in == 0 && left > 0) {
            const std::size_t n = std::min(left, zeros.size());
            strm.next_in = zeros.data();
            strm.avail_in = n;
            left -= n;
        }
        strm.next_out = buf.data();
        strm.avail_out = buf.size();
        const lzma_ret ret = lzma_code(&strm, left == 0 ? LZMA_FINISH : LZMA_RUN);
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - strm.avail_out);
        if (ret == LZMA_STREAM_END) break;
        if (ret != LZMA_OK) throw std::runtime_error("xz encoding");
    }
    lzma_end(&strm);
    return out;
}

// A small single-block stream whose block header asks for a dictionary of 4 GiB.
std::string huge_dictionary() {
    const std::string text(1000, 'x');
    std::string out(4096, '\0');
    std::size_t size = 0;
    if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size()) != LZMA_OK) {
        throw std::runtime_error("xz encoding");
    }
    out.resize(size);
    // The block header follows the 12-byte stream header: its size, its flags (one filter; 0x40 and
    // 0x80 for the sizes that follow as variable-length numbers), the LZMA2 filter id, the size of its
    // properties (1), the dictionary size; padding and CRC32 at its end.
    auto* header = reinterpret_cast<std::uint8_t*>(out.data()) + 12;
    const std::size_t header_size = (header[0] + 1u) * 4u;
    std::size_t pos = 2;
    auto skip_number = [&] {
        while (header[pos++] & 0x80) {
        }
    };
    if (header[1] & 0x40) skip_number();
    if (header[1] & 0x80) skip_number();
    if ((header[1] & 0x03) != 0 || header[pos] != 0x21 || header[pos + 1] != 1) throw std::runtime_error("unexpected block header");
    header[pos + 2] = 40;  // 4 GiB - 1, the largest dictionary the format can name
    const std::uint32_t crc = lzma_crc32(header, header_size - 4, 0);
    for (int i = 0; i < 4; ++i) header[header_size - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return out;
}

struct Decoded {
    std::uint64_t bytes = 0;
    std::string error;  // empty when the whole stream was read
};

Decoded decode(const std::string& xz) {
    Decoded result;
    DecodedStream stream(xz, Codec::Xz);
    struct archive* a = archive_read_new();
    archive_read_support_format_raw(a);
    struct archive_entry* entry = nullptr;
    int rc = stream.open(a);
    if (rc == ARCHIVE_OK) rc = archive_read_next_header(a, &entry);
    while (rc == ARCHIVE_OK) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        rc = archive_read_data_block(a, &block, &size, &offset);
        result.bytes += size;
    }
    if (rc != ARCHIVE_EOF) result.error = archive_error_string(a) != nullptr ? archive_error_string(a) : "failed";
    archive_read_free(a);
    return result;
}

struct ChildRun {
    int status = -1;
    long peak_bytes = 0;
};

// Runs `work` in a child process: its exit status and its peak resident memory.
ChildRun in_child(const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) ::_exit(work());
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss * 1024L};
}

TEST(XzMemory, ManyLargeBlocksDecodeWithinASmallMachinesMemory) {
    constexpr std::size_t blocks = 6;
    constexpr std::size_t block_size = 64u << 20;
    const std::string xz = zero_blocks(blocks, block_size);
    ASSERT_LT(xz.size(), 1u << 20);  // a tiny file
    const ChildRun run = in_child([&] {
        const Decoded d = decode(xz);
        if (d.error.empty() && d.bytes == blocks * block_size) return 0;
        std::fprintf(stderr, "decoded %llu bytes: %s\n", static_cast<unsigned long long>(d.bytes), d.error.c_str());
        return 1;
    });
    EXPECT_EQ(run.status, 0);
    // Side by side, the blocks would take 64 MiB each.
    EXPECT_LT(run.peak_bytes, 200L << 20);
}

TEST(XzMemory, AStreamThatNeedsMoreThanTheLimitFailsClearly) {
    const std::string xz = huge_dictionary();
    const ChildRun run = in_child([&] {
        const Decoded d = decode(xz);
        if (d.error == "xz: the stream needs more memory than allowed") return 0;
        std::fprintf(stderr, "decoded %llu bytes: '%s'\n", static_cast<unsigned long long>(d.bytes), d.error.c_str());
        return 1;
    });
    EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace fennox::runtime
