#pragma once

// A known-hosts store over a real (in-memory) database that records every call, and can be
// made to fail, so a test sees whether a key was looked up or stored and how often.

#include <QList>
#include <QString>

#include <mutex>
#include <optional>
#include <stdexcept>

#include "Database.hpp"
#include "KnownHosts.hpp"

namespace pemo::testing {

// What a failing store throws.
struct StoreFailure : std::runtime_error {
    StoreFailure() : std::runtime_error("the known-hosts store failed") {}
};

class RecordingKnownHostsStore final : public KnownHostsStore {
public:
    std::optional<KnownHost> knownHost(const QString& host, qint64 port) override
    {
        {
            const std::lock_guard guard(m_lock);
            ++m_lookups;
            if (failLookups)
                throw StoreFailure();
        }
        return m_database.knownHost(host, port);
    }

    void trust(const KnownHost& host) override
    {
        {
            const std::lock_guard guard(m_lock);
            m_trusted.append(host);
            if (failTrust)
                throw StoreFailure();
        }
        m_database.trust(host);
    }

    void forget(const QString& host, qint64 port) override { m_database.forget(host, port); }
    QList<KnownHost> allKnownHosts() override { return m_database.allKnownHosts(); }

    // Every record handed to trust(), in order.
    QList<KnownHost> trusted()
    {
        const std::lock_guard guard(m_lock);
        return m_trusted;
    }

    int lookups()
    {
        const std::lock_guard guard(m_lock);
        return m_lookups;
    }

    // Set before the store is shared with the code under test.
    bool failLookups = false;
    bool failTrust = false;

private:
    std::mutex m_lock;
    PemoDatabase m_database;
    QList<KnownHost> m_trusted;
    int m_lookups = 0;
};

} // namespace pemo::testing
