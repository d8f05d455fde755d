/*
 * Passes service events to any number of subscribers, each reading at its own pace. The channel
 * and its subscriptions share one ChannelState under its mutex: it holds the newest events up to
 * the capacity, while a subscription keeps only the sequence number it reads next. Closing wakes
 * waiting readers, which still receive the held events before Closed.
 */
#include "supervisor/events.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace fennox::supervisor {

namespace detail {

struct ChannelState {
    std::mutex mutex;
    std::condition_variable cv;
    // Set only in the EventChannel constructor, to at least 1, so capacity() reads it without the
    // lock.
    std::size_t capacity = 0;
    // Held events; the first one has sequence number `base`.
    std::deque<ServiceEvent> held;
    std::uint64_t base = 0;
    std::size_t subscribers = 0;
    bool closed = false;

    // The number the next event will get: with base 5 and 3 events held, 8.
    std::uint64_t end() const { return base + held.size(); }
};

}  // namespace detail

const char* kind_name(ServiceEvent::Kind kind) {
    switch (kind) {
        case ServiceEvent::Kind::Started: return "Started";
        case ServiceEvent::Kind::Stdout: return "Stdout";
        case ServiceEvent::Kind::Stderr: return "Stderr";
        case ServiceEvent::Kind::Ready: return "Ready";
        case ServiceEvent::Kind::Exited: return "Exited";
        case ServiceEvent::Kind::Failed: return "Failed";
    }
    return "?";
}

EventSubscription::EventSubscription(std::shared_ptr<detail::ChannelState> state, std::uint64_t next)
    : state_(std::move(state)), next_(next) {}

EventSubscription::EventSubscription(EventSubscription&& other) noexcept
    : state_(std::move(other.state_)), next_(other.next_) {}

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept {
    if (this != &other) {
        // Takes over the old subscription, so its destructor signs off from the old channel when
        // this block ends.
        EventSubscription dropped(std::move(*this));
        state_ = std::move(other.state_);
        next_ = other.next_;
    }
    return *this;
}

EventSubscription::~EventSubscription() {
    // A moved-from subscription has no state and was not counted twice.
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->subscribers == 0) {
        // Nobody can see the held events any more.
        state_->base += state_->held.size();
        state_->held.clear();
    }
}

Received EventSubscription::recv(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait_for(lock, timeout, [&] { return next_ < state_->end() || state_->closed; });
    // With next_ at 3 and base at 5, events 3 and 4 are gone: this call returns Lagged{2} and the
    // next one event 5.
    if (next_ < state_->base) {
        Lagged lagged{state_->base - next_};
        next_ = state_->base;
        return lagged;
    }
    if (next_ < state_->end()) return state_->held[static_cast<std::size_t>(next_++ - state_->base)];
    if (state_->closed) return Closed{};
    return TimedOut{};
}

EventChannel::EventChannel(std::size_t capacity) : state_(std::make_shared<detail::ChannelState>()) {
    state_->capacity = capacity == 0 ? 1 : capacity;
}

EventChannel::~EventChannel() { close(); }

void EventChannel::send(ServiceEvent event) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->subscribers == 0 || state_->closed) return;
        state_->held.push_back(std::move(event));
        if (state_->held.size() > state_->capacity) {
            state_->held.pop_front();
            ++state_->base;
        }
    }
    state_->cv.notify_all();
}

EventSubscription EventChannel::subscribe() {
    std::lock_guard lock(state_->mutex);
    ++state_->subscribers;
    // Starts at the end, so a new subscriber gets only events sent from now on.
    return EventSubscription(state_, state_->end());
}

std::size_t EventChannel::capacity() const { return state_->capacity; }

void EventChannel::close() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    state_->cv.notify_all();
}

}  // namespace fennox::supervisor
