#pragma once

// Brings a latest-value slot's values to the main thread: its notice (which fires only when
// a value lands in an empty slot) posts one delivery, and the delivery takes whatever is
// newest by then. So at most one delivery is queued at a time, and it carries the newest
// value, however fast the publisher publishes.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "Async/MainThread.hpp"
#include "LatestValue.hpp"

namespace pemo {

// deliver runs on the main thread while receiver lives. Replaces the slot's notice; a value
// already waiting is delivered too.
template <typename T>
void deliverLatest(LatestValue<T>& slot, QObject* receiver, std::function<void(T)> deliver)
{
    const QPointer<QObject> guard(receiver);
    auto shared = std::make_shared<std::function<void(T)>>(std::move(deliver));
    auto deliverNewest = [&slot, guard, shared] {
        if (!guard)
            return;
        if (std::optional<T> value = slot.take())
            (*shared)(std::move(*value));
    };
    slot.setNotice([deliverNewest] { postToMainThread(deliverNewest); });
    postToMainThread(deliverNewest);
}

} // namespace pemo
