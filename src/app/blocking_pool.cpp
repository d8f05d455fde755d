/*
 * Runs queued jobs on worker threads that the first post starts. One mutex guards the queue, the
 * thread list and the stop flag, and workers sleep on wake_ until a job or the stop arrives.
 */
#include "app/blocking_pool.hpp"

#include <system_error>

namespace fennox {

BlockingPool::BlockingPool(std::size_t threads) : size_(threads == 0 ? 1 : threads) {}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

// When no worker starts, the job is not queued and the next post tries again.
std::string BlockingPool::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (threads_.empty()) {
        try {
            while (threads_.size() < size_) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error& e) {
            // Some workers may run; with none, nothing would ever take the job.
            if (threads_.empty()) return std::string("could not start a worker thread: ") + e.what();
        }
    }
    queue_.push_back(std::move(job));
    wake_.notify_one();
    return {};
}

void BlockingPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and everything handed over has run
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs unlocked, so other workers and post can go on meanwhile.
        job();
    }
}

}  // namespace fennox
