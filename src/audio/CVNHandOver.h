#pragma once

#include <atomic>
#include <memory>
#include <thread>

// An object that one non-real-time thread owns and real-time threads only borrow. A borrow is a raw pointer
// kept for one short stretch of work (a render call, a source read); it never owns, so the object is never
// freed on a real-time thread. The owner replaces the object, waits until no borrow started before the
// replacement is still out, and frees the old one on its own thread.
//
// Borrowing neither allocates nor locks. The borrower counts itself in before it loads the pointer and the
// owner stores the new pointer before it looks at the count (both sequentially consistent): a borrow the
// owner does not wait for can only have loaded the new pointer.
template <class T> class CVNHandOver {
public:
    class Borrow {
    public:
        explicit Borrow(CVNHandOver& h) : m_owner(&h) {
            h.m_borrowers.fetch_add(1);
            m_object = h.m_current.load();
        }
        ~Borrow() {
            if (m_owner)
                m_owner->m_borrowers.fetch_sub(1);
        }
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;
        Borrow(Borrow&& other) noexcept : m_owner(other.m_owner), m_object(other.m_object) {
            other.m_owner = nullptr;
            other.m_object = nullptr;
        }
        Borrow& operator=(Borrow&&) = delete;

        T* get() const { return m_object; }
        T* operator->() const { return m_object; }
        explicit operator bool() const { return m_object != nullptr; }

    private:
        CVNHandOver* m_owner;
        T* m_object;
    };

    // Any thread.
    Borrow borrow() { return Borrow(*this); }

    // The owner's side (one thread at a time; the caller orders handovers between owners).
    const std::shared_ptr<T>& owned() const { return m_owned; }
    // Puts `next` in place and returns the old object, which borrows may still use until waitForBorrowers().
    std::shared_ptr<T> exchange(std::shared_ptr<T> next) {
        std::shared_ptr<T> old = std::move(m_owned);
        m_owned = std::move(next);
        m_current.store(m_owned.get());
        return old;
    }
    // Returns once every borrow that may hold an object replaced before this call has ended. Borrows are short
    // and bounded, so this yields a little at most.
    void waitForBorrowers() const {
        while (m_borrowers.load() != 0)
            std::this_thread::yield();
    }
    // Both together: the old object, no longer borrowed by anyone.
    std::shared_ptr<T> replace(std::shared_ptr<T> next) {
        std::shared_ptr<T> old = exchange(std::move(next));
        waitForBorrowers();
        return old;
    }

private:
    std::shared_ptr<T> m_owned;
    std::atomic<T*> m_current{nullptr};
    std::atomic<int> m_borrowers{0};
};
