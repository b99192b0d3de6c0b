#pragma once

#include <pthread.h>

// The engine's slice lock: recursive, because the processing thread asks the player to seek while holding it
// and the player reports the seek back on the same thread; priority inheritance, because the real-time
// processing thread takes it.
class CVNRecursiveMutex {
public:
    CVNRecursiveMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        if (pthread_mutex_init(&m_mutex, &attr) != 0) {
            pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE);
            pthread_mutex_init(&m_mutex, &attr);
        }
        pthread_mutexattr_destroy(&attr);
    }
    ~CVNRecursiveMutex() { pthread_mutex_destroy(&m_mutex); }
    CVNRecursiveMutex(const CVNRecursiveMutex&) = delete;
    CVNRecursiveMutex& operator=(const CVNRecursiveMutex&) = delete;

    void lock() { pthread_mutex_lock(&m_mutex); }
    void unlock() { pthread_mutex_unlock(&m_mutex); }
    pthread_mutex_t* native() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
};
