// A small pool of worker threads whose results come back in index order.
// Shared by the command-line host's batch and hash commands and by the folder
// comparison: each task is one independent comparison, its result a value.
#ifndef RANVIQUE_ORDERED_POOL_H
#define RANVIQUE_ORDERED_POOL_H

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

// The threads: C++ threads where the standard library has them, Windows'
// own threads, locks and condition variables with mingw-w64's win32 flavour
// (whose standard library has no std::thread, std::mutex or
// std::condition_variable), else the tasks run one after another on the
// calling thread.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define RANVIQUE_POOL_THREADS 1
#include <condition_variable>
#include <thread>
#elif defined(_WIN32)
#define RANVIQUE_POOL_THREADS 2
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <process.h>
#include <windows.h>
#include <system_error>
#else
#define RANVIQUE_POOL_THREADS 0
#endif

namespace pool {

#if RANVIQUE_POOL_THREADS == 1
namespace sys {
using mutex = std::mutex;
using condition = std::condition_variable;
using thread = std::thread;
inline unsigned processors() { return std::thread::hardware_concurrency(); }
}  // namespace sys
#elif RANVIQUE_POOL_THREADS == 2
// The part of std::mutex, std::condition_variable and std::thread that the
// pool uses, on the Windows API (Vista and later). Threads start with
// _beginthreadex, so that the C runtime's per-thread data is set up for the
// task's stdio and errno and freed when the thread ends.
namespace sys {

class mutex {
public:
    mutex() = default;
    mutex(const mutex &) = delete;
    mutex &operator=(const mutex &) = delete;
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK *native() { return &lock_; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class condition {
public:
    condition() = default;
    condition(const condition &) = delete;
    condition &operator=(const condition &) = delete;
    void notify_one() { WakeConditionVariable(&cond_); }
    // Waits, with the lock released, until ready() holds. Without a timeout
    // the sleep only ends when woken (or spuriously): ready() decides.
    template <class Ready>
    void wait(std::unique_lock<mutex> &held, Ready ready)
    {
        while (!ready()) SleepConditionVariableSRW(&cond_, held.mutex()->native(), INFINITE, 0);
    }

private:
    CONDITION_VARIABLE cond_ = CONDITION_VARIABLE_INIT;
};

// Runs body() on a new thread. Unlike std::thread it keeps a reference to
// body, which must outlive the thread (the pool's worker function does: it
// lives until every thread is joined). Throws std::system_error when no
// thread can be started.
class thread {
public:
    template <class Body>
    explicit thread(Body &body)
    {
        handle_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &run<Body>, &body, 0, nullptr));
        if (!handle_) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    thread(thread &&other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    thread(const thread &) = delete;
    thread &operator=(const thread &) = delete;
    thread &operator=(thread &&) = delete;
    ~thread()
    {
        if (handle_) CloseHandle(handle_);
    }
    void join()
    {
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    template <class Body>
    static unsigned __stdcall run(void *body)
    {
        (*static_cast<Body *>(body))();
        return 0;
    }
    HANDLE handle_ = nullptr;
};

// Logical processors of the processor group this process runs in (a thread
// runs in one group unless placed in another).
inline unsigned processors()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<unsigned>(info.dwNumberOfProcessors);
}

}  // namespace sys
#endif

// Number of processors of this machine, at least 1.
inline unsigned processors()
{
#if RANVIQUE_POOL_THREADS
    unsigned n = sys::processors();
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
        sys::mutex lock;
        sys::condition ready;
        size_t next_task = 0;
        bool stop = false;
        auto work = [&] {
            for (;;) {
                size_t i;
                {
                    std::lock_guard<sys::mutex> hold(lock);
                    if (stop || next_task >= n) return;
                    i = next_task++;
                }
                Result r = task(i);
                {
                    std::lock_guard<sys::mutex> hold(lock);
                    results[i] = std::move(r);
                    done[i] = 1;
                }
                ready.notify_one();
            }
        };
        std::vector<sys::thread> workers;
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
                std::vector<sys::thread> &threads;
                sys::mutex &lock;
                bool &stop;
                ~joiner()
                {
                    {
                        std::lock_guard<sys::mutex> hold(lock);
                        stop = true;
                    }
                    for (sys::thread &t : threads) t.join();
                }
            } join_all{workers, lock, stop};
            for (size_t i = 0; i < n; ++i) {
                Result r;
                {
                    std::unique_lock<sys::mutex> hold(lock);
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
