#pragma once

// The connection a flow reads a server through (a comparison's scans, a search's listings, a
// watched check): taken as the flow makes its first request, each request made off the main
// thread. A request that fails because the connection ended while the server had sent
// nothing on it since the request went out found the server gone, as far as this side can
// tell: the connection is taken again (the cache replaces the dead one) and the request made
// once more on it. A reader does that once, so that a server that keeps failing is not asked
// again and again. Only for requests that read: a write that failed so may still have been
// carried out.
//
//     ServerReader server([session] { return session->remote(); });
//     auto listing = server.read(stop, [path](RemoteFileSystem& fs, std::stop_token stop) {
//         return fs.list(path, stop);
//     });
//     QList<FileItem> items = co_await std::move(listing);
//
// Main thread only; the reader outlives the requests it makes.

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>

#include "Async/Background.hpp"
#include "PemoError.hpp"
#include "RemoteFileSystem.hpp"

namespace pemo {

class ServerReader {
public:
    using Taking = std::function<QCoro::Task<std::shared_ptr<RemoteFileSystem>>()>;

    explicit ServerReader(Taking take) : m_take(std::move(take)) {}

    // request(fs, stop) on a worker. Throws what taking the connection throws, cancelled
    // once stop is triggered, else what request throws.
    template <typename Request> QCoro::Task<std::invoke_result_t<Request, RemoteFileSystem&, std::stop_token>>
    read(std::stop_token stop, Request request)
    {
        using Result = std::invoke_result_t<Request, RemoteFileSystem&, std::stop_token>;
        if (!m_fs) {
            auto taking = m_take();
            m_fs = co_await std::move(taking);
        }
        for (;;) {
            if (stop.stop_requested())
                throw PemoError::cancelled();
            const std::shared_ptr<RemoteFileSystem> fs = m_fs;
            const std::optional<quint64> before = fs->receivedSoFar();
            std::exception_ptr failure;
            try {
                auto reading = background(stop, [fs, request](std::stop_token token) { return request(*fs, token); });
                Result result = co_await std::move(reading);
                co_return result;
            } catch (...) {
                failure = std::current_exception();
            }
            if (m_tookAgain || !lostUnanswered(*fs, before, failure))
                std::rethrow_exception(failure);
            m_tookAgain = true;
            auto taking = m_take();
            m_fs = co_await std::move(taking);
        }
    }

    // Whether failure ended a request on fs because the connection was lost with nothing
    // received since `before` (fs->receivedSoFar() as the request went out).
    static bool lostUnanswered(const RemoteFileSystem& fs, std::optional<quint64> before, std::exception_ptr failure);

private:
    Taking m_take;
    std::shared_ptr<RemoteFileSystem> m_fs;
    bool m_tookAgain = false;
};

} // namespace pemo
