#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

// The player's processing mutex: priority inheritance, because the real-time threads contend for it.
class CVNPriorityInheritanceMutex {
public:
    CVNPriorityInheritanceMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        if (pthread_mutex_init(&m_mutex, &attr) != 0)
            pthread_mutex_init(&m_mutex, nullptr);
        pthread_mutexattr_destroy(&attr);
    }
    ~CVNPriorityInheritanceMutex() { pthread_mutex_destroy(&m_mutex); }
    CVNPriorityInheritanceMutex(const CVNPriorityInheritanceMutex&) = delete;
    CVNPriorityInheritanceMutex& operator=(const CVNPriorityInheritanceMutex&) = delete;

    // The holders keep it for microseconds (a ring's peek and dequeue, a queue's move), so a contender tries
    // again for about as long before it sleeps in the kernel: a sleep and a wake-up cost more than the wait, and
    // the processing thread would sleep tens of times per second for nothing. Bounded, so a holder preempted on
    // the same core still gets the contender's priority soon.
    void lock() {
        for (int tries = 0; tries < kSpins; ++tries) {
            if (pthread_mutex_trylock(&m_mutex) == 0)
                return;
            pause();
        }
        pthread_mutex_lock(&m_mutex);
    }
    void unlock() { pthread_mutex_unlock(&m_mutex); }
    pthread_mutex_t* native() { return &m_mutex; }

private:
    static constexpr int kSpins = 100;
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    pthread_mutex_t m_mutex;
};

// A condition on the monotonic clock, so that bounded waits survive changes of the wall clock.
class CVNCondition {
public:
    CVNCondition() {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&m_cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~CVNCondition() { pthread_cond_destroy(&m_cond); }
    CVNCondition(const CVNCondition&) = delete;
    CVNCondition& operator=(const CVNCondition&) = delete;

    void broadcast() { pthread_cond_broadcast(&m_cond); }
    void wait(CVNPriorityInheritanceMutex& mutex) { pthread_cond_wait(&m_cond, mutex.native()); }
    // False when the deadline passed.
    bool waitUntil(CVNPriorityInheritanceMutex& mutex, const timespec& deadline) {
        return pthread_cond_timedwait(&m_cond, mutex.native(), &deadline) == 0;
    }
    void waitFor(CVNPriorityInheritanceMutex& mutex, int64_t milliseconds) {
        const timespec deadline = deadlineAfter(milliseconds);
        waitUntil(mutex, deadline);
    }

    static timespec deadlineAfter(int64_t milliseconds) {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        const int64_t ns = int64_t(t.tv_nsec) + milliseconds % 1000 * 1000000;
        t.tv_sec += time_t(milliseconds / 1000 + ns / 1000000000);
        t.tv_nsec = long(ns % 1000000000);
        return t;
    }

private:
    pthread_cond_t m_cond;
};

// The render-to-notifications wake-up. A condition signalled without its mutex loses the wake-up when the
// waiter is between passes; a semaphore keeps it. Posting neither allocates nor locks.
class CVNSemaphore {
public:
    CVNSemaphore() { sem_init(&m_sem, 0, 0); }
    ~CVNSemaphore() { sem_destroy(&m_sem); }
    CVNSemaphore(const CVNSemaphore&) = delete;
    CVNSemaphore& operator=(const CVNSemaphore&) = delete;

    void post() { sem_post(&m_sem); }
    void wait() {
        while (sem_wait(&m_sem) != 0 && errno == EINTR) {
        }
    }
    // False when nothing was posted within the time. Pending posts are taken together: one wake-up follows them all.
    bool waitFor(int64_t milliseconds) {
        // sem_timedwait knows only the wall clock; a clock step shortens or stretches one bounded wait.
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        const int64_t ns = int64_t(t.tv_nsec) + milliseconds % 1000 * 1000000;
        t.tv_sec += time_t(milliseconds / 1000 + ns / 1000000000);
        t.tv_nsec = long(ns % 1000000000);
        int r;
        while ((r = sem_timedwait(&m_sem, &t)) != 0 && errno == EINTR) {
        }
        if (r != 0)
            return false;
        while (sem_trywait(&m_sem) == 0) {
        }
        return true;
    }

private:
    sem_t m_sem;
};
