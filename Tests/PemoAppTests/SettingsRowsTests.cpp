// The rows of the settings window: watched synchronisations, trusted keys, the stepper's
// label, the database folder and the short dates.

#include <QtTest>

#include "DateTexts.hpp"
#include "L10n.hpp"
#include "Settings/SettingsRows.hpp"
#include "Support/AppTestSupport.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// Calls the free functions that build the texts of the settings rows and compares the returned
// strings, with no window or application state. Expected texts that depend on the language are
// given through L in German and English. The slots share no fields; the one thing they could
// disturb is the PEMO_DB variable, which databaseFolder sets and removes again.
class SettingsRowsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void watchedSyncTitle_data()
    {
        QTest::addColumn<QString>("name"); // "<gone>": no bookmark
        QTest::addColumn<QString>("title");
        QTest::newRow("named") << u"Web Server"_s << u"Web Server"_s;
        QTest::newRow("no name: the host") << u""_s << u"files.example.org"_s;
        QTest::newRow("bookmark gone") << u"<gone>"_s << u"?"_s;
    }
    void watchedSyncTitle()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        std::optional<Bookmark> bookmark;
        // A marker is needed because an empty string already stands for a bookmark without a name.
        // For it the optional stays empty.
        if (name != u"<gone>"_s) {
            bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::password, u"deploy"_s);
            bookmark->name = name;
        }
        // The slot has the same name as the function under test and hides it, hence the pemo::
        // prefix.
        QCOMPARE(pemo::watchedSyncTitle(bookmark), title);
    }

    void watchedSyncLines()
    {
        const QDateTime now = QDateTime::currentDateTime();
        SyncProfile profile{QUuid::createUuid(), QUuid::createUuid(), u"/home/anna/Site"_s, u"/var/www"_s,
                            u"upload"_s, false, 15, std::nullopt};
        QCOMPARE(watchedSyncFolders(profile), u"/home/anna/Site  ⇄  /var/www"_s);
        QCOMPARE(watchedSyncSchedule(profile, now),
                 L(u"alle 15 min · zuletzt geprüft: noch nie"_s, u"every 15 min · last checked: never"_s));
        profile.intervalMinutes = 1440;
        // Stored in UTC while now is local, so the text has to be converted to local time to end
        // as expected.
        profile.lastChecked = now.toUTC();
        QVERIFY(watchedSyncSchedule(profile, now).startsWith(L(u"alle 1440 min"_s, u"every 1440 min"_s)));
        QVERIFY(watchedSyncSchedule(profile, now).endsWith(shortDateText(now, now)));
    }

    void shortDates()
    {
        // Fixed, so an hour earlier is still the same day. Thirty days back is 16 November, and
        // neither the time 15:30 nor the year contains a 16.
        const QDateTime now(QDate(2026, 12, 16), QTime(15, 30));
        QVERIFY(shortDateText(now.addSecs(-3600), now).startsWith(L(u"Heute, "_s, u"Today, "_s)));
        QVERIFY(shortDateText(now.addDays(-1), now).startsWith(L(u"Gestern, "_s, u"Yesterday, "_s)));
        const QString older = shortDateText(now.addDays(-30), now);
        QVERIFY(!older.startsWith(L(u"Heute"_s, u"Today"_s)) && !older.startsWith(L(u"Gestern"_s, u"Yesterday"_s)));
        QVERIFY2(older.contains(u"16"_s), qPrintable(older)); // the day of the month
    }

    void knownHostLines()
    {
        const KnownHost host{u"files.example.org"_s, 22222, u"ssh-ed25519"_s, u"SHA256:abc"_s,
                             QDateTime::currentDateTimeUtc()};
        // No digit grouping in the port.
        QCOMPARE(knownHostTitle(host), u"files.example.org:22222"_s);
        QCOMPARE(knownHostDetail(host), u"ssh-ed25519 · SHA256:abc"_s);
    }

    void stepperLabel()
    {
        QCOMPARE(concurrentTransfersLabel(3), L(u"Gleichzeitige Übertragungen pro Server (Standard): 3"_s,
                                                u"Simultaneous transfers per server (default): 3"_s));
    }

    // The configured file's folder, whichever database the run works on.
    void databaseFolder()
    {
        qputenv("PEMO_DB", "/srv/data/ftp-pemo/x.sqlite");
        QCOMPARE(pemo::databaseFolder(), u"/srv/data/ftp-pemo"_s);
        // Without the variable the default folder is used; just its end is compared, as the rest
        // depends on the account.
        qunsetenv("PEMO_DB");
        QVERIFY(pemo::databaseFolder().endsWith(u"/ftp-pemo"_s));
    }
};

QTEST_GUILESS_MAIN(SettingsRowsTests)
#include "SettingsRowsTests.moc"
