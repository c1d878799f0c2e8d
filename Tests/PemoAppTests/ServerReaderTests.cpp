// When a flow that reads a server makes a failed request once more: only after its
// connection was lost before the server said anything, on a connection taken again, once.

#include <QtTest>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "InMemoryFileSystem.hpp"
#include "PemoError.hpp"
#include "State/ServerReader.hpp"
#include "Support/ForwardingFileSystem.hpp"
#include "Support/RunTask.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

namespace {

// How a connection's listing goes: the faults no real server shows at will.
enum class Listing {
    works,
    lostUnanswered, // the connection ends, nothing having come from the server
    lostAfterAnswer, // the server sent something for the request, then the connection ended
    refused, // the server's answer is an error
    cannotTell, // a backend that does not count what comes in loses its connection
};

class ScriptedConnection final : public testing::ForwardingFileSystem {
public:
    explicit ScriptedConnection(Listing listing)
        : ForwardingFileSystem(std::make_shared<InMemoryFileSystem>()), m_listing(listing)
    {
    }

    QList<FileItem> list(const QString& path, std::stop_token stop) override
    {
        switch (m_listing) {
        case Listing::works: return ForwardingFileSystem::list(path, stop);
        case Listing::refused: m_received += 40; throw PemoError::notFound(path);
        case Listing::lostAfterAnswer: m_received += 40; break;
        case Listing::lostUnanswered:
        case Listing::cannotTell: break;
        }
        m_connected = false;
        throw PemoError::connectionLost();
    }
    bool isConnected() const override { return m_connected; }
    std::optional<quint64> receivedSoFar() const override
    {
        if (m_listing == Listing::cannotTell)
            return std::nullopt;
        return m_received.load();
    }

private:
    const Listing m_listing;
    std::atomic<bool> m_connected = true;
    std::atomic<quint64> m_received = 1000;
};

QCoro::Task<std::shared_ptr<RemoteFileSystem>> handedOut(std::shared_ptr<RemoteFileSystem> fs)
{
    co_return fs;
}

} // namespace

Q_DECLARE_METATYPE(Listing)
Q_DECLARE_METATYPE(std::optional<pemo::PemoError>)

class ServerReaderTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aFailedReadIsMadeOnceMoreOnlyWhenTheServerSaidNothing_data()
    {
        QTest::addColumn<Listing>("first");
        QTest::addColumn<Listing>("second");
        QTest::addColumn<int>("taken");
        QTest::addColumn<std::optional<PemoError>>("error");
        const std::optional<PemoError> none;
        const auto lost = std::optional(PemoError::connectionLost());
        QTest::newRow("lost before the server answered") << Listing::lostUnanswered << Listing::works << 2 << none;
        QTest::newRow("lost again on the new connection")
            << Listing::lostUnanswered << Listing::lostUnanswered << 2 << lost;
        QTest::newRow("lost after the server answered") << Listing::lostAfterAnswer << Listing::works << 1 << lost;
        QTest::newRow("refused by the server")
            << Listing::refused << Listing::works << 1 << std::optional(PemoError::notFound(u"/"_s));
        QTest::newRow("a connection that cannot tell") << Listing::cannotTell << Listing::works << 1 << lost;
    }
    void aFailedReadIsMadeOnceMoreOnlyWhenTheServerSaidNothing()
    {
        QFETCH(Listing, first);
        QFETCH(Listing, second);
        QFETCH(int, taken);
        QFETCH(std::optional<PemoError>, error);
        const std::vector<std::shared_ptr<RemoteFileSystem>> connections{std::make_shared<ScriptedConnection>(first),
                                                                         std::make_shared<ScriptedConnection>(second)};
        int takes = 0;
        ServerReader server([&] { return handedOut(connections.at(size_t(std::min(takes++, 1)))); });
        std::optional<PemoError> failure;
        try {
            testing::run(
                server.read({}, [](RemoteFileSystem& fs, std::stop_token stop) { return fs.list(u"/"_s, stop); }));
        } catch (const PemoError& thrown) {
            failure = thrown;
        }
        QCOMPARE(failure, error);
        QCOMPARE(takes, taken);
    }

    // A reader makes a request once more only once: a server that keeps failing is not asked
    // again and again by the rest of a walk.
    void aReaderTakesAConnectionAgainOnlyOnce()
    {
        const std::vector<std::shared_ptr<RemoteFileSystem>> connections{
            std::make_shared<ScriptedConnection>(Listing::lostUnanswered),
            std::make_shared<ScriptedConnection>(Listing::lostUnanswered),
            std::make_shared<ScriptedConnection>(Listing::works)};
        int takes = 0;
        ServerReader server([&] { return handedOut(connections.at(size_t(std::min(takes++, 2)))); });
        const auto listing = [](RemoteFileSystem& fs, std::stop_token stop) { return fs.list(u"/"_s, stop); };
        for (int request = 0; request < 2; ++request) {
            std::optional<PemoError> failure;
            try {
                testing::run(server.read({}, listing));
            } catch (const PemoError& thrown) {
                failure = thrown;
            }
            QCOMPARE(failure, std::optional(PemoError::connectionLost()));
        }
        QCOMPARE(takes, 2);
    }
};

QTEST_GUILESS_MAIN(ServerReaderTests)
#include "ServerReaderTests.moc"
