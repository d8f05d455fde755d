#include "app/logging.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "app/log.hpp"
#include "app/log_filter.hpp"
#include "platform/fd.hpp"
#include "platform/server_paths.hpp"

namespace fennox {

namespace fs = std::filesystem;

namespace {

// Slots of the writer's queue, all allocated and filled in when the writer starts (a few hundred
// bytes each, so a queue of 128000 took a fifth of a second and 40 MB). A command logs a few dozen
// lines; past this many unwritten ones the oldest give way.
constexpr std::size_t kQueueSlots = 4096;

std::string utc_date(std::chrono::system_clock::time_point tp) {
    std::time_t t = std::chrono::system_clock::to_time_t(tp);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// Appends each line to the file of the line's UTC day, opening the next day's file when the date moves.
class DailyUtcFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit DailyUtcFileSink(fs::path dir) : dir_(std::move(dir)) {}

    // Opens the file for `date`; returns 0 or an errno value. A link standing in its place (or a
    // second name of another file) is removed, never written through, as for the servers' logs.
    int open_for(const std::string& date) {
        const fs::path file = dir_ / ("fennox.log." + date);
        // Not cleared, the open below would write into whatever is there.
        if (int err = platform::clear_server_path(file, platform::ServerPath::Kept); err != 0) return err;
        auto fd = platform::open_cloexec(file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
        if (!fd) return fd.error();
        file_ = std::move(*fd);
        date_ = date;
        return 0;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string date = utc_date(msg.time);
        if (date != date_ && open_for(date) != 0) return;
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        (void)platform::write_all(file_.get(), std::string_view(formatted.data(), formatted.size()));
    }
    void flush_() override {}

private:
    fs::path dir_;
    std::string date_;
    platform::UniqueFd file_;
};

// The installed log: its file sink and filter, and the writer thread with its queue, which start
// with the first event that passes the filter, so a command that logs nothing pays for neither.
struct Installed {
    std::shared_ptr<DailyUtcFileSink> sink;
    log::LogFilter filter = log::LogFilter::info_default();

    // The logger that queues events for the writer thread, started on first use; none once closed.
    std::shared_ptr<spdlog::logger> writer() const {
        std::lock_guard lock(mutex);
        if (closed) return nullptr;
        if (!logger) {
            pool = std::make_shared<spdlog::details::thread_pool>(kQueueSlots, 1);
            logger = std::make_shared<spdlog::async_logger>("fennox", sink, pool,
                                                            spdlog::async_overflow_policy::overrun_oldest);
            logger->set_level(spdlog::level::trace);
        }
        return logger;
    }

    // Stops taking events; dropping the returned pool writes the queued lines and ends the thread.
    std::shared_ptr<spdlog::details::thread_pool> close() const {
        std::lock_guard lock(mutex);
        closed = true;
        logger.reset();
        return std::move(pool);
    }

    mutable std::mutex mutex;
    mutable bool closed = false;
    mutable std::shared_ptr<spdlog::details::thread_pool> pool;
    mutable std::shared_ptr<spdlog::logger> logger;
};

std::mutex g_install_mutex;
std::shared_ptr<const Installed> g_installed;  // read with atomic_load

std::shared_ptr<const Installed> current() { return std::atomic_load(&g_installed); }

spdlog::level::level_enum to_spd(log::Level level) {
    switch (level) {
        case log::Level::Trace: return spdlog::level::trace;
        case log::Level::Debug: return spdlog::level::debug;
        case log::Level::Info: return spdlog::level::info;
        case log::Level::Warn: return spdlog::level::warn;
        case log::Level::Error: return spdlog::level::err;
    }
    return spdlog::level::info;
}

}  // namespace

struct LogGuard::State {
    std::shared_ptr<const Installed> installed;
};

LogGuard::LogGuard(std::shared_ptr<State> state) : state_(std::move(state)) {}

LogGuard::~LogGuard() {
    if (!state_) return;
    {
        std::lock_guard lock(g_install_mutex);
        if (current() == state_->installed) std::atomic_store(&g_installed, std::shared_ptr<const Installed>());
    }
    // The pool drains its queue before its thread ends.
    if (state_->installed) state_->installed->close().reset();
    state_->installed.reset();
}

std::expected<LogGuard, ConfigError> init_logging(const fs::path& logs_dir) {
    std::error_code ec;
    fs::create_directories(logs_dir, ec);
    if (ec) return std::unexpected(ConfigError::io_errno(ec.value()).in_file(logs_dir));
    auto sink = std::make_shared<DailyUtcFileSink>(logs_dir);
    if (int err = sink->open_for(utc_date(std::chrono::system_clock::now())); err != 0) {
        return std::unexpected(ConfigError::io_errno(err).in_file(logs_dir));
    }
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %5l %v",
                                                                    spdlog::pattern_time_type::utc, "\n"));
    auto state = std::make_shared<LogGuard::State>();
    auto installed = std::make_shared<Installed>();
    installed->sink = sink;
    if (const char* env = std::getenv("FENNOX_LOG")) {
        if (auto f = log::LogFilter::parse(env)) installed->filter = *f;
    }
    {
        std::lock_guard lock(g_install_mutex);
        if (!current()) {
            std::atomic_store(&g_installed, std::shared_ptr<const Installed>(installed));
            state->installed = installed;
        }
    }
    return LogGuard(std::move(state));
}

namespace log {

bool enabled(Level level, std::string_view target) {
    auto inst = current();
    return inst && inst->filter.allows(level, target);
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    auto inst = current();
    if (!inst || !inst->filter.allows(level, target)) return;
    std::string line = fmt::format("{}: {}", target, message);
    for (const auto& f : fields) fmt::format_to(std::back_inserter(line), " {}={}", f.key, f.value);
    if (auto logger = inst->writer()) logger->log(to_spd(level), "{}", line);
}

}  // namespace log

}  // namespace fennox
