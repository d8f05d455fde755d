/*
 * Runs the platform's cut over a folder's logs, turns the per-file results into log messages and
 * hands back the paths that were really cut.
 */
#include "supervisor/log_cap.hpp"

#include "platform/os_error.hpp"
#include "supervisor/log.hpp"

namespace fennox::supervisor {

namespace fs = std::filesystem;

std::vector<fs::path> cap_log_files(const fs::path& dir, const platform::LogWriterRule& writers,
                                    std::uint64_t limit) {
    std::vector<fs::path> cut;
    for (const auto& result : platform::cut_log_files(dir, limit, writers)) {
        const std::string file = result.file.string();
        switch (result.outcome) {
            case platform::LogCut::Missing:
            // Nothing needed doing for these two, so they pass without a message and a routine run
            // stays quiet.
            case platform::LogCut::Small: break;
            case platform::LogCut::Cut:
                logger()->info("log file cut back file={} limit={}", file, limit);
                cut.push_back(result.file);
                break;
            case platform::LogCut::NotPlain:
                logger()->info("a log that is not a plain file with one name is never cut file={}", file);
                break;
            case platform::LogCut::Busy:
                logger()->info("a log file was left for a later command file={} reason={}", file, result.detail);
                break;
            // The one outcome logged as a warning. The loop goes on to the other files, and the
            // caller learns of the failure only from the log, since the returned list holds cut
            // files alone.
            case platform::LogCut::Failed:
                logger()->warn("a log file was not cut back file={} error={}", file,
                               platform::os_error_text(result.errnum));
                break;
        }
    }
    return cut;
}

}  // namespace fennox::supervisor
