// A reader that follows the published lists by their changes alone, taking some and skipping
// others, ends with the very list the builder was given, and every job that differs from
// what it showed is among the changes.

#include <QtTest>

#include "QueueViewBuilder.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

namespace {

// The queue the builder is told about, changed by script steps:
//   a<n>        n jobs arrive at the end
//   c<i>,<j>…   the jobs at these positions change
//   r<i>,<j>…   the jobs at these positions leave, in one step
//   A           every job changes
//   p           a list is published into the one-list mailbox
//   t           the reader takes the mailbox's list
class Scripted {
public:
    void run(const QString& script)
    {
        for (const QString& step : script.split(u' ', Qt::SkipEmptyParts)) {
            const QChar kind = step.front();
            std::vector<qsizetype> positions;
            for (const QString& number : step.mid(1).split(u',', Qt::SkipEmptyParts))
                positions.push_back(number.toLongLong());
            if (kind == u'a') {
                for (qsizetype i = 0; i < positions.front(); ++i) {
                    TransferSnapshot job;
                    job.record.id = QUuid::createUuid();
                    m_jobs.push_back(job);
                }
                m_builder.markChanged(qsizetype(m_jobs.size()) - positions.front(), qsizetype(m_jobs.size()));
            } else if (kind == u'c') {
                for (const qsizetype position : positions) {
                    ++m_jobs[size_t(position)].record.transferredBytes;
                    m_builder.markChanged(position);
                }
            } else if (kind == u'r') {
                const qsizetype before = qsizetype(m_jobs.size());
                for (auto position = positions.rbegin(); position != positions.rend(); ++position)
                    m_jobs.erase(m_jobs.begin() + *position);
                m_builder.markRemoved(positions, before);
            } else if (kind == u'A') {
                for (TransferSnapshot& job : m_jobs)
                    job.bytesPerSecond += 1;
                m_builder.markAllChanged();
            } else if (kind == u'p') {
                TransferQueueView next = m_builder.publish(qsizetype(m_jobs.size()),
                                                           [&](qsizetype i) { return m_jobs[size_t(i)]; });
                m_unread = m_unread ? next.skipping(*m_unread) : next;
            } else if (kind == u't') {
                take();
            }
        }
    }

    // The reader's rows equal the list it last took, which equals the queue at its publication.
    void take()
    {
        if (!m_unread)
            return;
        const TransferQueueView next = *std::exchange(m_unread, std::nullopt);
        const TransferQueueChanges* changes = next.changesSince(m_shown);
        QVERIFY2(changes, "the list does not follow the one shown");
        // The removed positions name exactly the jobs that are gone.
        QSet<QUuid> gone;
        for (const TransferSnapshot& row : m_rows)
            gone.insert(row.id());
        for (qsizetype position = 0; position < next.size(); ++position)
            gone.remove(next[position].id());
        QSet<QUuid> named;
        for (const qsizetype position : changes->removed)
            named.insert(m_rows[size_t(position)].id());
        QCOMPARE(named, gone);
        QCOMPARE(qsizetype(changes->removed.size()), gone.size());
        for (auto position = changes->removed.rbegin(); position != changes->removed.rend(); ++position)
            m_rows.erase(m_rows.begin() + *position);
        const qsizetype kept = changes->keptCount();
        QCOMPARE(qsizetype(m_rows.size()), kept);
        for (const qsizetype position : changes->changed) {
            QVERIFY(position < kept);
            m_rows[size_t(position)] = next[position];
        }
        for (qsizetype position = 0; position < kept; ++position)
            if (changes->allChanged)
                m_rows[size_t(position)] = next[position];
            else
                QCOMPARE(m_rows[size_t(position)], next[position]);
        for (qsizetype position = kept; position < next.size(); ++position)
            m_rows.push_back(next[position]);
        const QList<TransferSnapshot> list = next.toList();
        QCOMPARE(m_rows, std::vector<TransferSnapshot>(list.begin(), list.end()));
        m_shown = next;
    }

    const std::vector<TransferSnapshot>& jobs() const { return m_jobs; }
    const std::vector<TransferSnapshot>& rows() const { return m_rows; }

private:
    QueueViewBuilder m_builder;
    std::vector<TransferSnapshot> m_jobs;
    std::optional<TransferQueueView> m_unread;
    TransferQueueView m_shown;
    std::vector<TransferSnapshot> m_rows;
};

} // namespace

class QueueViewBuilderTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aReaderFollowsByTheChanges_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("arrivals") << u"a3 p t a2 p t"_s;
        QTest::newRow("changes") << u"a5 p t c1,3 p t c0 c4 c0 p t"_s;
        QTest::newRow("removals in one step") << u"a6 p t r0,2,5 p t"_s;
        QTest::newRow("changes and removals before one list") << u"a8 p t c6 r1 c0,4 r4 p t"_s;
        QTest::newRow("a new job changes and leaves unseen") << u"a4 p t a2 c5 r4 p t"_s;
        // Each removal its own list, the reader taking only the last: neighbours leave one
        // after another, at the same position each time.
        QTest::newRow("neighbours leave in lists not taken") << u"a10 p t r5 p r5 p r5 p r2 p t"_s;
        QTest::newRow("changes of skipped lists move up") << u"a10 p t c7,9 p r3 p c1 r8 p t"_s;
        QTest::newRow("arrivals of skipped lists leave") << u"a4 p t a3 p r5 p c4 p t"_s;
        QTest::newRow("every job changes, then some leave") << u"a6 p t A r1 p c2 p t"_s;
        QTest::newRow("across chunks")
            << u"a600 p t r255,256,257 p c300 p r0 a5 p t c599 r599 p t"_s;
    }

    void aReaderFollowsByTheChanges()
    {
        QFETCH(QString, script);
        Scripted queue;
        queue.run(script);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(queue.rows(), queue.jobs());
    }
};

QTEST_GUILESS_MAIN(QueueViewBuilderTests)
#include "QueueViewBuilderTests.moc"
