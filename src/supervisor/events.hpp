#pragma once
// The supervisor's service events on a bounded broadcast channel. A subscription sees only the
// events sent after it was taken; an event sent while nobody listens is dropped; a subscriber that
// falls more than the channel's capacity behind loses the oldest events. Senders never block.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace fennox::supervisor {

struct ServiceEvent {
    enum class Kind {
        Started,  // after the pid file is written; `pid`
        Stdout,   // one line of standard output; `text`
        Stderr,   // one line of standard error; `text`
        Ready,    // the readiness check succeeded, before the job enters the table
        Exited,   // a stop saw the process end and deleted its pid file; `code`, `requested`
        Failed,   // a start failed after the process was running; `text` is the error's message
    };
    Kind kind;
    std::string name;
    std::uint32_t pid = 0;
    std::string text;
    std::optional<std::int32_t> code;
    bool requested = false;

    static ServiceEvent started(std::string name, std::uint32_t pid) { return {Kind::Started, std::move(name), pid, {}, {}, false}; }
    static ServiceEvent out(std::string name, std::string line) { return {Kind::Stdout, std::move(name), 0, std::move(line), {}, false}; }
    static ServiceEvent err(std::string name, std::string line) { return {Kind::Stderr, std::move(name), 0, std::move(line), {}, false}; }
    static ServiceEvent ready(std::string name) { return {Kind::Ready, std::move(name), 0, {}, {}, false}; }
    static ServiceEvent exited(std::string name, std::optional<std::int32_t> code, bool requested) {
        return {Kind::Exited, std::move(name), 0, {}, code, requested};
    }
    static ServiceEvent failed(std::string name, std::string message) { return {Kind::Failed, std::move(name), 0, std::move(message), {}, false}; }

    friend bool operator==(const ServiceEvent&, const ServiceEvent&) = default;
};

// The name of a kind ("Started", "Stdout", ...), for logs and test output.
const char* kind_name(ServiceEvent::Kind kind);

namespace detail {
struct ChannelState;
}

// What a receive gives: an event, the number of events lost to lagging, or the end of the channel.
struct Lagged {
    std::uint64_t missed;
};
struct Closed {};
struct TimedOut {};
using Received = std::variant<ServiceEvent, Lagged, Closed, TimedOut>;

class EventSubscription {
public:
    EventSubscription(EventSubscription&&) noexcept;
    EventSubscription& operator=(EventSubscription&&) noexcept;
    ~EventSubscription();

    // Waits up to `timeout` for the next event. After a Lagged the next receive continues with the
    // oldest event still held. Closed once every sender is gone and all held events were received.
    Received recv(std::chrono::milliseconds timeout);
    // The next event if one is already there.
    Received try_recv() { return recv(std::chrono::milliseconds(0)); }

private:
    friend class EventChannel;
    EventSubscription(std::shared_ptr<detail::ChannelState> state, std::uint64_t next);
    std::shared_ptr<detail::ChannelState> state_;
    std::uint64_t next_;
};

// The sending side. Closing (or destroying) it ends every subscription after its held events.
class EventChannel {
public:
    explicit EventChannel(std::size_t capacity = 1024);
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;
    ~EventChannel();

    // Broadcasts to the current subscribers; dropped when there are none. Never blocks or fails.
    void send(ServiceEvent event);
    EventSubscription subscribe();
    std::size_t capacity() const;
    void close();

private:
    std::shared_ptr<detail::ChannelState> state_;
};

}  // namespace fennox::supervisor
