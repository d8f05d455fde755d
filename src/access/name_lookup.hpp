#pragma once
// Whether a name leads to this machine, asked of the system resolver without letting a slow one hold
// the caller.
#include <chrono>
#include <string>

namespace fennox::access {

// How long a report waits for the resolver.
inline constexpr std::chrono::milliseconds name_lookup_limit{5000};

// True when the domain (with port 80) resolves to a loopback address: 127.0.0.0/8, or exactly ::1.
// An address literal is taken as it is. The lookup runs on a thread of its own; when it has not
// answered within `limit`, the answer is false and the thread is left to finish on its own.
bool resolves_to_loopback(const std::string& domain, std::chrono::milliseconds limit = name_lookup_limit);

}  // namespace fennox::access
