// A small pool of worker threads whose results come back in index order.
// Shared by the command-line host's batch and hash commands and by the folder
// comparison: each task is one independent comparison, its result a value.
#ifndef RANVIQUE_ORDERED_POOL_H
#define RANVIQUE_ORDERED_POOL_H

#include <cstddef>
#include <utility>
#include <vector>

// Toolchains without C++ threads (mingw-w64's win32 flavour) run the tasks
// one after another on the calling thread.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define RANVIQUE_POOL_THREADS 1
#include <condition_variable>
#include <mutex>
#include <thread>
#else
#define RANVIQUE_POOL_THREADS 0
#endif

namespace pool {

// Number of processors of this machine, at least 1.
inline unsigned processors()
{
#if RANVIQUE_POOL_THREADS
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
#else
    return 1;
#endif
}

// Runs task(i) for every i in [0, n) on at most `jobs` threads and hands each
// result to emit(i, result) on the calling thread, in index order, as soon as
// it and every earlier one are done (so output can stream while later tasks
// still run). task must not throw; emit may. A result is released right after
// it is emitted.
template <class Result, class Task, class Emit>
void run_ordered(size_t n, unsigned jobs, Task task, Emit emit)
{
    if (jobs < 1) jobs = 1;
    if (jobs > n) jobs = static_cast<unsigned>(n ? n : 1);
#if RANVIQUE_POOL_THREADS
    if (jobs > 1) {
        std::vector<Result> results(n);
        std::vector<char> done(n, 0);
        std::mutex lock;
        std::condition_variable ready;
        size_t next_task = 0;
        bool stop = false;
        auto work = [&] {
            for (;;) {
                size_t i;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    if (stop || next_task >= n) return;
                    i = next_task++;
                }
                Result r = task(i);
                {
                    std::lock_guard<std::mutex> hold(lock);
                    results[i] = std::move(r);
                    done[i] = 1;
                }
                ready.notify_one();
            }
        };
        std::vector<std::thread> workers;
        for (unsigned k = 0; k < jobs; ++k) {
            try {
                workers.emplace_back(work);
            } catch (...) {
                break;  // fewer threads than asked: those started do the work
            }
        }
        if (!workers.empty()) {
            // On leaving (also when emit throws) no further task starts and
            // every worker is joined.
            struct joiner {
                std::vector<std::thread> &threads;
                std::mutex &lock;
                bool &stop;
                ~joiner()
                {
                    {
                        std::lock_guard<std::mutex> hold(lock);
                        stop = true;
                    }
                    for (std::thread &t : threads) t.join();
                }
            } join_all{workers, lock, stop};
            for (size_t i = 0; i < n; ++i) {
                Result r;
                {
                    std::unique_lock<std::mutex> hold(lock);
                    ready.wait(hold, [&] { return done[i] != 0; });
                    r = std::move(results[i]);
                    results[i] = Result();
                }
                emit(i, std::move(r));
            }
            return;
        }
    }
#endif
    for (size_t i = 0; i < n; ++i) emit(i, task(i));
}

}  // namespace pool

#endif  // RANVIQUE_ORDERED_POOL_H
