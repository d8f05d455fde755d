#pragma once
// Decompresses an archive's stream on a thread of its own, a few buffers ahead of the tar reader, so
// that decompressing and writing files overlap (as a decompressor piped into tar does). xz streams
// made of several blocks are also decoded on several threads.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct archive;

namespace fennox::runtime {

enum class Codec { Gzip, Xz, Zstd };

// The xz decoder's bounds, which also fit a small machine: at most this many threads (fewer on
// fewer cores), decoding blocks side by side only while they fit in 128 MiB (an eighth of the memory on smaller machines),
// and never more than 1 GiB (a quarter of the memory on smaller machines), which no archive made by
// the usual tools comes near; a stream that needs more fails with "xz: the stream needs more memory
// than allowed".
inline constexpr unsigned xz_max_threads = 16;
inline constexpr std::uint64_t xz_memlimit_threading = 128u << 20;
inline constexpr std::uint64_t xz_memlimit_stop = 1u << 30;

class DecodedStream {
public:
    // Reads the compressed bytes from `fd` (not owned; it must stay open while this lives).
    DecodedStream(int fd, Codec codec);
    // Reads the compressed bytes from memory that stays valid while this lives.
    DecodedStream(std::string_view bytes, Codec codec);
    ~DecodedStream();
    DecodedStream(const DecodedStream&) = delete;
    DecodedStream& operator=(const DecodedStream&) = delete;

    // Opens the reader `a` on the decompressed bytes. `a` must be freed before this object.
    int open(struct archive* a);

private:
    using Chunk = std::vector<char>;

    void start();
    void run();
    void run_xz();
    void run_libarchive();
    // Compressed input for the xz decoder: the next block of bytes, empty at the end, or an error.
    bool next_input(std::string_view& out, std::string& error);
    Chunk take_free_chunk();
    bool push(Chunk chunk);  // false when the reader has gone
    void fail(std::string message);
    static long read_callback(struct archive* a, void* self, const void** buffer);

    int fd_ = -1;
    std::string_view memory_;
    bool memory_used_ = false;
    Codec codec_;
    std::vector<char> input_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> ready_;
    std::vector<Chunk> free_;
    Chunk current_;
    bool finished_ = false;
    bool cancelled_ = false;
    std::string error_;
    std::thread thread_;
};

}  // namespace fennox::runtime
