#pragma once

// A one-element mailbox that keeps only the newest value. A publication replaces (or
// combines with) an unread value, so a reader that falls behind skips to the newest one and
// the publisher never waits for it. The notice fires only when a value arrives in an empty
// slot: however often the publisher publishes, at most one notice is outstanding until the
// reader takes the value, and what the reader then takes is the newest.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace pemo {

template <class T> class LatestValue {
public:
    using Notice = std::function<void()>;

    LatestValue() = default;
    LatestValue(const LatestValue&) = delete;
    LatestValue& operator=(const LatestValue&) = delete;

    // Called on the publisher's thread, outside every lock of this slot, when a value lands
    // in an empty slot; a main-thread adapter posts from here and takes the value there.
    // May be set or replaced at any time, from any thread.
    void setNotice(Notice notice)
    {
        auto shared = notice ? std::make_shared<const Notice>(std::move(notice)) : nullptr;
        const std::lock_guard lock(m_mutex);
        m_notice = std::move(shared);
    }

    // Stores the value in place of an unread one. True when the slot was empty; the notice
    // has then been called. Nothing happens once closed.
    bool publish(T value)
    {
        const bool wasEmpty = store([&](std::optional<T>& slot) { slot = std::move(value); });
        if (wasEmpty)
            notify();
        return wasEmpty;
    }

    // For a publisher that must fill the slot under a lock of its own, so that values of
    // concurrent publishers go in in the order of that lock: fill(slot) runs under this
    // slot's lock and may combine with an unread value. Calls no notice; the caller calls
    // notify() after releasing its own lock when this returned true.
    template <class Fill> bool store(Fill&& fill)
    {
        bool wasEmpty = false;
        {
            const std::lock_guard lock(m_mutex);
            if (m_closed)
                return false;
            wasEmpty = !m_unread.has_value();
            fill(m_unread);
            if (!m_unread)
                return false;
        }
        m_ready.notify_all();
        return wasEmpty;
    }

    void notify() const
    {
        std::shared_ptr<const Notice> notice;
        {
            const std::lock_guard lock(m_mutex);
            notice = m_notice;
        }
        if (notice && *notice)
            (*notice)();
    }

    // The unread value, if there is one, leaving the slot empty; never waits.
    std::optional<T> take()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_unread, std::nullopt);
    }

    // Waits for an unread value and takes it; nothing when stopped or closed.
    std::optional<T> next(std::stop_token stop = {})
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, stop, [&] { return m_unread.has_value() || m_closed; });
        return std::exchange(m_unread, std::nullopt);
    }

    // Ends publishing and wakes waiting readers; an unread value can still be taken.
    void close()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_ready;
    std::optional<T> m_unread;
    std::shared_ptr<const Notice> m_notice;
    bool m_closed = false;
};

} // namespace pemo
