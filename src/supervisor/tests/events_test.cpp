/*
 * Pins down what a subscriber may rely on from EventChannel: when it starts to see events, their
 * order, what it is told after falling behind, and how its subscription ends. Most tests send and
 * receive on one thread with try_recv, so the results don't depend on timing; the last one uses a
 * second thread to exercise the wait.
 */
#include <gtest/gtest.h>
#include <thread>

#include "supervisor/events.hpp"

using namespace fennox::supervisor;
using namespace std::chrono_literals;

namespace {

std::string line_of(const Received& r) {
    // Any other outcome becomes a fixed text, so a failed comparison shows it instead of std::get
    // throwing.
    if (auto* ev = std::get_if<ServiceEvent>(&r)) return ev->text;
    return "<no event>";
}

}  // namespace

TEST(EventChannel, EventsSentWithoutSubscribersAreDropped) {
    EventChannel channel(8);
    channel.send(ServiceEvent::out("a", "before"));
    auto sub = channel.subscribe();
    // TimedOut from try_recv means that nothing is held right now.
    EXPECT_TRUE(std::holds_alternative<TimedOut>(sub.try_recv()));
    channel.send(ServiceEvent::out("a", "after"));
    EXPECT_EQ(line_of(sub.try_recv()), "after");
}

TEST(EventChannel, EverySubscriberSeesEveryEventInOrder) {
    EventChannel channel(8);
    auto first = channel.subscribe();
    auto second = channel.subscribe();
    for (const char* text : {"one", "two", "three"}) channel.send(ServiceEvent::out("a", text));
    for (auto* sub : {&first, &second}) {
        EXPECT_EQ(line_of(sub->try_recv()), "one");
        EXPECT_EQ(line_of(sub->try_recv()), "two");
        EXPECT_EQ(line_of(sub->try_recv()), "three");
        EXPECT_TRUE(std::holds_alternative<TimedOut>(sub->try_recv()));
    }
}

TEST(EventChannel, ASlowSubscriberLosesTheOldestAndGoesOnFromTheOldestHeld) {
    EventChannel channel(4);
    auto sub = channel.subscribe();
    for (int i = 1; i <= 10; ++i) channel.send(ServiceEvent::out("a", std::to_string(i)));
    auto r = sub.try_recv();
    ASSERT_TRUE(std::holds_alternative<Lagged>(r));
    // Ten events went through 4 slots, so 7 to 10 are held and 10 - 4 = 6 were lost. The notice
    // takes a receive of its own and uses up no event: the next one still gives 7.
    EXPECT_EQ(std::get<Lagged>(r).missed, 6u);
    for (int i = 7; i <= 10; ++i) EXPECT_EQ(line_of(sub.try_recv()), std::to_string(i));
}

TEST(EventChannel, ClosingEndsSubscriptionsAfterTheirHeldEvents) {
    // Declared outside the block so that it outlives the channel, whose destruction is what closes
    // it.
    std::optional<EventSubscription> sub;
    {
        EventChannel channel(4);
        sub.emplace(channel.subscribe());
        channel.send(ServiceEvent::ready("a"));
    }
    auto r = sub->try_recv();
    ASSERT_TRUE(std::holds_alternative<ServiceEvent>(r));
    EXPECT_EQ(std::get<ServiceEvent>(r), ServiceEvent::ready("a"));
    // Closed and not TimedOut: the subscriber can tell an ended channel from a quiet one.
    EXPECT_TRUE(std::holds_alternative<Closed>(sub->recv(1s)));
}

TEST(EventChannel, ReceiveWaitsForAnEventFromAnotherThread) {
    EventChannel channel(4);
    auto sub = channel.subscribe();
    std::thread sender([&] {
        // Gives recv time to start waiting first. The test holds in either order, since the
        // subscription exists before the send.
        std::this_thread::sleep_for(50ms);
        channel.send(ServiceEvent::started("a", 42));
    });
    auto r = sub.recv(5s);
    // Joined before the ASSERT, which returns from the test on failure; destroying a thread that
    // is still joinable would terminate the program.
    sender.join();
    ASSERT_TRUE(std::holds_alternative<ServiceEvent>(r));
    EXPECT_EQ(std::get<ServiceEvent>(r).pid, 42u);
}
