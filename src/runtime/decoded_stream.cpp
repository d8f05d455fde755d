/*
 * Turns compressed bytes into a stream that a libarchive reader pulls from, with the decoding done
 * on a worker thread. The constructor starts the worker, which fills chunks of 1 MiB and hands
 * them over through ready_; read_callback takes them out on the reader's thread and returns used
 * ones through free_. One mutex and one condition variable guard both queues, the flags and the
 * error text. push holds the worker back when the queue is full, and the reader waits when it is
 * empty. An error reaches the reader after the chunks queued before it, and the destructor cancels
 * and joins the worker.
 */
#include "runtime/decoded_stream.hpp"

#include <algorithm>
#include <archive.h>
#include <cerrno>
#include <cstring>
#include <lzma.h>
#include <memory>
#include <unistd.h>

namespace fennox::runtime {

namespace {

constexpr std::size_t chunk_size = 1 << 20;
// Bounds the memory held in chunks: 8 queued, one being filled or waiting in push and one with the
// reader make at most 10 MiB.
constexpr std::size_t queue_depth = 8;

std::string lzma_message(lzma_ret ret) {
    switch (ret) {
        case LZMA_MEM_ERROR: return "xz: out of memory";
        case LZMA_MEMLIMIT_ERROR: return "xz: the stream needs more memory than allowed";
        case LZMA_FORMAT_ERROR: return "xz: the data is not in the xz format";
        case LZMA_OPTIONS_ERROR: return "xz: unsupported compression options";
        case LZMA_DATA_ERROR: return "xz: the compressed data is corrupt";
        case LZMA_BUF_ERROR: return "xz: the compressed data ends too early";
        default: return "xz: decoding failed";
    }
}

}  // namespace

DecodedStream::DecodedStream(int fd, Codec codec) : fd_(fd), codec_(codec) { start(); }

DecodedStream::DecodedStream(std::string_view bytes, Codec codec) : memory_(bytes), codec_(codec) { start(); }

void DecodedStream::start() {
    // Called from the constructor bodies, when every member has been initialised, because run uses
    // them at once.
    thread_ = std::thread([this] { run(); });
}

DecodedStream::~DecodedStream() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a worker about to wait in push cannot miss it. The join must
        // finish before the members go away, as the worker uses them until run returns.
        cancelled_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

DecodedStream::Chunk DecodedStream::take_free_chunk() {
    std::lock_guard lock(mutex_);
    Chunk c;
    if (!free_.empty()) {
        c = std::move(free_.back());
        free_.pop_back();
    }
    // clear keeps the capacity, so a reused chunk needs no new allocation and reserve does work
    // just for a fresh one.
    c.clear();
    c.reserve(chunk_size);
    return c;
}

bool DecodedStream::push(Chunk chunk) {
    std::unique_lock lock(mutex_);
    // Sleeps while 8 chunks are queued, until read_callback removes one or the destructor cancels.
    // After false the chunk is dropped and the caller must stop decoding.
    changed_.wait(lock, [&] { return cancelled_ || ready_.size() < queue_depth; });
    if (cancelled_) return false;
    ready_.push_back(std::move(chunk));
    lock.unlock();
    changed_.notify_all();
    return true;
}

void DecodedStream::fail(std::string message) {
    {
        std::lock_guard lock(mutex_);
        // Text and flag change under one lock; otherwise the reader could see finished_ without
        // the error and take a failure for a normal end.
        error_ = std::move(message);
        finished_ = true;
    }
    changed_.notify_all();
}

void DecodedStream::run() {
    if (codec_ == Codec::Xz) run_xz();
    else run_libarchive();
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

bool DecodedStream::next_input(std::string_view& out, std::string& error) {
    if (fd_ < 0) {
        // Memory input is handed out whole on the first call; the second call gives an empty view,
        // which means the end, just as a read of 0 bytes does for a descriptor.
        out = memory_used_ ? std::string_view() : memory_;
        memory_used_ = true;
        return true;
    }
    input_.resize(chunk_size);
    for (;;) {
        ssize_t n = ::read(fd_, input_.data(), input_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("reading the archive failed: ") + std::strerror(errno);
            return false;
        }
        out = std::string_view(input_.data(), static_cast<std::size_t>(n));
        return true;
    }
}

void DecodedStream::run_xz() {
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_mt mt{};
    // Lets several xz streams stand one after another. The decoder then reports the end only once
    // it is called with LZMA_FINISH, which is why input_done is tracked below.
    mt.flags = LZMA_CONCATENATED;
    // lzma_cputhreads gives 0 when the count is unknown, hence the lower bound of one thread.
    mt.threads = std::max(1u, std::min(lzma_cputhreads(), xz_max_threads));
    // A thread holds a whole block's output, and the block sizes are the archive's choice: a tiny
    // file of many large blocks would otherwise take gigabytes. Beyond the threading limit the
    // decoder uses fewer threads, down to one that writes straight into our buffers.
    const std::uint64_t physmem = lzma_physmem();  // 0 when unknown
    auto share = [&](std::uint64_t part, std::uint64_t floor, std::uint64_t cap) {
        // For the threading limit (an eighth, 32 to 128 MiB), 512 MiB of memory gives 64 MiB, 4
        // GiB is cut to 128 MiB and 128 MiB is raised to 32 MiB.
        return physmem == 0 ? cap : std::clamp<std::uint64_t>(physmem / part, floor, cap);
    };
    mt.memlimit_threading = share(8, 32u << 20, xz_memlimit_threading);
    // Even one thread needs the block's dictionary, whose size the archive names too.
    mt.memlimit_stop = share(4, 128u << 20, xz_memlimit_stop);
    lzma_ret ret = lzma_stream_decoder_mt(&strm, &mt);
    if (ret != LZMA_OK) return fail(lzma_message(ret));
    std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&strm, &lzma_end);

    bool input_done = false;
    Chunk out = take_free_chunk();
    out.resize(chunk_size);
    strm.next_out = reinterpret_cast<uint8_t*>(out.data());
    strm.avail_out = out.size();
    for (;;) {
        // New input is fetched only when the old is used up, because next_input overwrites the
        // buffer that next_in points into.
        if (strm.avail_in == 0 && !input_done) {
            std::string_view in;
            std::string error;
            if (!next_input(in, error)) return fail(error);
            if (in.empty()) input_done = true;
            strm.next_in = reinterpret_cast<const uint8_t*>(in.data());
            strm.avail_in = in.size();
        }
        ret = lzma_code(&strm, input_done ? LZMA_FINISH : LZMA_RUN);
        const bool end = ret == LZMA_STREAM_END;
        if (ret != LZMA_OK && !end) return fail(lzma_message(ret));
        if (strm.avail_out == 0 || end) {
            // Cuts the chunk to the bytes really written: at the end, 1048576 less an avail_out of
            // 1048476 leaves 100. An empty chunk is not pushed, since read_callback would return 0
            // for it, which means end of file.
            out.resize(out.size() - strm.avail_out);
            if (!out.empty() && !push(std::move(out))) return;
            if (end) return;
            out = take_free_chunk();
            out.resize(chunk_size);
            // The previous buffer now belongs to the queue, so the decoder must be pointed at the
            // new one before it runs again.
            strm.next_out = reinterpret_cast<uint8_t*>(out.data());
            strm.avail_out = out.size();
        }
    }
}

void DecodedStream::run_libarchive() {
    std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_read_new(), &archive_read_free);
    if (!a) return fail("the decompressor could not be set up");
    if (codec_ == Codec::Gzip) archive_read_support_filter_gzip(a.get());
    if (codec_ == Codec::Zstd && archive_read_support_filter_zstd(a.get()) != ARCHIVE_OK) {
        return fail("the zstd decoder could not be set up");
    }
    // The raw format presents the decompressed bytes as one entry without looking into them; the
    // tar structure is left to the reader that opens this stream.
    archive_read_support_format_raw(a.get());
    int rc = fd_ >= 0 ? archive_read_open_fd(a.get(), fd_, chunk_size)
                      : archive_read_open_memory(a.get(), memory_.data(), memory_.size());
    struct archive_entry* entry = nullptr;
    if (rc == ARCHIVE_OK) rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return;  // nothing at all
    // libarchive's codes fall with severity, so this lets warnings through and stops at failed and
    // fatal results.
    if (rc < ARCHIVE_WARN) {
        const char* text = archive_error_string(a.get());
        return fail(text != nullptr ? text : "the compressed stream could not be read");
    }
    // Block by block, so that the bytes before a damaged place still reach the reader.
    Chunk out = take_free_chunk();
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(a.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) {
            if (!out.empty() && !push(std::move(out))) return;
            const char* text = archive_error_string(a.get());
            return fail(text != nullptr ? text : "the compressed stream could not be read");
        }
        const char* p = static_cast<const char*>(block);
        while (size > 0) {
            // Blocks may be of any size and are valid only until the next call, so they are copied
            // into full chunks. With 0.75 MiB already held, a block of 1.5 MiB is split into 0.25,
            // 1 and 0.25 MiB.
            const std::size_t n = std::min(size, chunk_size - out.size());
            out.insert(out.end(), p, p + n);
            p += n;
            size -= n;
            if (out.size() == chunk_size) {
                if (!push(std::move(out))) return;
                out = take_free_chunk();
            }
        }
    }
    if (!out.empty()) push(std::move(out));
}

long DecodedStream::read_callback(struct archive* a, void* self_ptr, const void** buffer) {
    auto* self = static_cast<DecodedStream*>(self_ptr);
    std::unique_lock lock(self->mutex_);
    // The reader is done with the previous chunk; it goes back for reuse.
    if (self->current_.capacity() > 0) {
        self->free_.push_back(std::move(self->current_));
        self->current_ = Chunk();
    }
    self->changed_.notify_all();
    self->changed_.wait(lock, [&] { return !self->ready_.empty() || self->finished_; });
    // Queued chunks go first even when finished_ or an error is set, so everything decoded before
    // a failure is delivered.
    if (!self->ready_.empty()) {
        self->current_ = std::move(self->ready_.front());
        self->ready_.pop_front();
        lock.unlock();
        // Wakes a worker that waits in push for a free place.
        self->changed_.notify_all();
        *buffer = self->current_.data();
        return static_cast<long>(self->current_.size());
    }
    if (!self->error_.empty()) {
        archive_set_error(a, EIO, "%s", self->error_.c_str());
        return -1;
    }
    return 0;
}

int DecodedStream::open(struct archive* a) {
    // No close callback is given: freeing the reader does not stop the worker, which ends by
    // itself or in the destructor.
    return archive_read_open(a, this, nullptr, &DecodedStream::read_callback, nullptr);
}

}  // namespace fennox::runtime
