// tlmexport's worker threads: one job at a time on every worker, and each
// worker's share of a batch.
#pragma once
#include <sched.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Worker threads that run one job at a time, each with its worker number;
// with none, the job runs on the calling thread as worker 0.
class workers {
public:
    explicit workers(int threads) {
        for (int i = 0; i < threads; i++) threads_.emplace_back([this, i] { loop(i); });
    }
    ~workers() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
            generation_++;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    int count() const { return threads_.empty() ? 1 : static_cast<int>(threads_.size()); }
    bool on_caller() const { return threads_.empty(); }  // start runs the job to its end
    // Starts job on every worker; job must outlive the wait.
    void start(const std::function<void(int)>& job) {
        if (threads_.empty()) {
            job(0);
            return;
        }
        {
            std::lock_guard lock(m_);
            job_ = &job;
            pending_ = static_cast<int>(threads_.size());
            generation_++;
        }
        wake_.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_);
        done_.wait(lock, [this] { return pending_ == 0; });
    }
    void run(const std::function<void(int)>& job) {
        start(job);
        wait();
    }

private:
    void loop(int i) {
        unsigned seen = 0;
        std::unique_lock lock(m_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (stop_) return;
            const std::function<void(int)>* job = job_;
            lock.unlock();
            (*job)(i);
            lock.lock();
            if (--pending_ == 0) done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable wake_, done_;
    const std::function<void(int)>* job_ = nullptr;
    unsigned generation_ = 0;
    int pending_ = 0;
    bool stop_ = false;
};

// Threads beside the one that reads: one fewer than the processors this
// process may run on, at most 8; none on a single one.
inline int worker_threads() {
    cpu_set_t cpus;
    const int n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return n <= 1 ? 0 : n - 1 > 8 ? 8 : n - 1;
}

// Worker w's share [*lo, *hi) of n items.
inline void share(size_t n, int w, int count, size_t* lo, size_t* hi) {
    *lo = n * static_cast<size_t>(w) / static_cast<size_t>(count);
    *hi = n * static_cast<size_t>(w + 1) / static_cast<size_t>(count);
}
