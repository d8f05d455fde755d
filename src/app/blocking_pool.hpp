#pragma once
// A small fixed set of worker threads for blocking work (version lists, downloads), so the main
// thread can hand a call over and wait for its result. The threads start with the first task, so a
// command that never hands anything over never starts them. Tasks run in the order they were handed
// over; the pool's destructor lets every task already handed over finish, then joins the threads.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace fennox {

// A task that did not complete: it ended by throwing, or it never ran.
struct TaskError {
    std::string message;
};

// The result of one task handed to the pool.
template <class T>
class Task {
public:
    // Waits for the task and hands over its value, or the reason it did not complete.
    std::expected<T, TaskError> wait() {
        if (!future_.valid()) return std::unexpected(TaskError{failure_});
        try {
            if constexpr (std::is_void_v<T>) {
                future_.get();
                return {};
            } else {
                return future_.get();
            }
        } catch (const std::future_error& e) {
            if (e.code() == std::future_errc::broken_promise) return std::unexpected(TaskError{"task was cancelled"});
            return std::unexpected(TaskError{std::string("task failed: ") + e.what()});
        } catch (const std::exception& e) {
            return std::unexpected(TaskError{std::string("task failed: ") + e.what()});
        } catch (...) {
            return std::unexpected(TaskError{"task failed"});
        }
    }

private:
    friend class BlockingPool;
    explicit Task(std::future<T> future) : future_(std::move(future)) {}
    explicit Task(std::string failure) : failure_(std::move(failure)) {}
    std::future<T> future_;
    std::string failure_;
};

class BlockingPool {
public:
    // `threads` workers (at least one), started with the first task.
    explicit BlockingPool(std::size_t threads);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool();

    // Hands `work` to a worker. An exception it throws stays inside the task and comes back from
    // Task::wait as a TaskError; so does a failure to start the workers.
    template <class F>
    Task<std::invoke_result_t<F&>> submit(F work) {
        using T = std::invoke_result_t<F&>;
        auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
        auto future = task->get_future();
        if (auto failure = post([task] { (*task)(); }); !failure.empty()) return Task<T>(std::move(failure));
        return Task<T>(std::move(future));
    }

    std::size_t size() const { return size_; }

private:
    // Queues a job, starting the workers first when none runs; the error text when they cannot start.
    std::string post(std::function<void()> job);
    void work();

    std::size_t size_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

}  // namespace fennox
