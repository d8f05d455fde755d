/*
 * Checks that the pool brings results and exceptions back through its tasks, starts threads late
 * and within its size, and finishes queued work before it is destroyed. Threads are counted
 * through /proc, so these tests need Linux.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/blocking_pool.hpp"

using namespace fennox;
using namespace std::chrono_literals;

namespace {

std::size_t thread_count() {
    std::size_t n = 0;
    // The folder has one entry for each thread of this process.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace

TEST(BlockingPool, ValuesAndFailuresComeBackThroughTheTask) {
    BlockingPool pool(2);
    auto value = pool.submit([] { return std::this_thread::get_id(); });
    auto thrown = pool.submit([]() -> int { throw std::runtime_error("upstream gone"); });
    auto nothing = pool.submit([] {});

    auto id = value.wait();
    ASSERT_TRUE(id);
    EXPECT_NE(*id, std::this_thread::get_id());  // ran on a worker, not on the caller
    auto failed = thrown.wait();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "task failed: upstream gone");
    EXPECT_TRUE(nothing.wait());
}

TEST(BlockingPool, ThreadsStartWithTheFirstTaskAndNeverExceedTheSize) {
    // Taken before the pool exists, so threads already running cancel out in the comparisons
    // below.
    const auto before = thread_count();
    BlockingPool pool(3);
    EXPECT_EQ(thread_count(), before);  // a command that hands nothing over pays for no thread

    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<int> finished{0};
    std::vector<Task<void>> tasks;
    for (int i = 0; i < 12; ++i) {
        tasks.push_back(pool.submit([&] {
            int now = ++running;
            int seen = peak.load();
            // A failed exchange reloads seen, so the loop ends once peak is at least now.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            // Holds each worker long enough for tasks to overlap; otherwise one worker could
            // finish them all and peak stay at 1.
            std::this_thread::sleep_for(5ms);
            --running;
            ++finished;
        }));
    }
    EXPECT_EQ(thread_count(), before + 3);
    for (auto& task : tasks) EXPECT_TRUE(task.wait());
    EXPECT_EQ(finished.load(), 12);
    EXPECT_LE(peak.load(), 3);
    EXPECT_GE(peak.load(), 2);  // the work was spread over the workers
}

TEST(BlockingPool, DestructionLetsEveryHandedOverTaskFinish) {
    std::atomic<int> finished{0};
    {
        BlockingPool pool(1);
        // One worker and five sleeping tasks leave work queued when the scope ends and the
        // destructor runs. The counter is declared outside, so it outlives the tasks.
        for (int i = 0; i < 5; ++i) {
            (void)pool.submit([&] {
                std::this_thread::sleep_for(2ms);
                ++finished;
            });
        }
    }
    EXPECT_EQ(finished.load(), 5);
}
