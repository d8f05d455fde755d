/*
 * Checks whether a name leads to loopback. Address literals are judged at once; other names go to
 * a detached thread, and the caller waits on shared state for its result or for the limit.
 */
#include "access/name_lookup.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/resolve.hpp"

namespace fennox::access {
namespace {

// One loopback address among several is enough; an empty list gives false.
bool any_loopback(const std::vector<platform::IpAddress>& addresses) {
    return std::ranges::any_of(addresses, [](const platform::IpAddress& a) { return a.is_loopback(); });
}

// Shared between the caller and the lookup thread, which may outlive the call.
struct Lookup {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool loopback = false;
};

}  // namespace

bool resolves_to_loopback(const std::string& domain, std::chrono::milliseconds limit) {
    if (const auto literal = platform::parse_ip_literal(domain)) return literal->is_loopback();

    auto lookup = std::make_shared<Lookup>();
    // Both captures are copies, so the thread never touches the caller's stack after a timeout.
    std::thread([lookup, domain] {
        const auto addresses = platform::resolve_host(domain, 80);
        const bool loopback = addresses && any_loopback(*addresses);
        std::lock_guard lock(lookup->mutex);
        lookup->done = true;
        lookup->loopback = loopback;
        lookup->finished.notify_all();
    }).detach();

    std::unique_lock lock(lookup->mutex);
    // The predicate also covers a lookup that finished before the wait began.
    lookup->finished.wait_for(lock, limit, [&] { return lookup->done; });
    return lookup->done && lookup->loopback;
}

}  // namespace fennox::access
