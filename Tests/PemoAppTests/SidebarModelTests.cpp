// The sidebar's rules against the real application state, database and engine: the search
// over name, host, user and notes, the sections by what is stored and searched, the rows'
// dot and menu, the Queue count, the favourite toggle, and deleting a bookmark with its
// question, its secret and its connection, also when the database refuses the deletion.

#include <QtTest>

#include <SQLiteCpp/SQLiteCpp.h>

#include "Bookmarks/NewBookmark.hpp"
#include "L10n.hpp"
#include "Support/LanguageScope.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Window/Sidebar.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// Tests the sidebar in two ways. Functions that only compute, such as the search, the sections,
// the row menu and the delete question, get bookmarks or queue views built by hand, and their
// results are compared. Functions that change something run on a SessionFixture, and its lists,
// database, keyring, prompts and log are examined afterwards. A new fixture and session are made
// before each test and taken down after it, session first. Answers to a question must be put into
// the fixture's prompts before the call that asks it.
Q_DECLARE_METATYPE(QList<TransferState>)

namespace {

// Upper limit for the polling waits. They end as soon as their condition holds, so a large value
// costs time only when a test fails.
constexpr int waitMs = 30000;

// Starts from newBookmark, so the fields not passed in keep their defaults. The name may be empty;
// displayName then gives the host.
Bookmark named(const QString& name, const QString& host, const QString& user, const QString& notes)
{
    Bookmark bookmark = newBookmark();
    bookmark.name = name;
    bookmark.host = host;
    bookmark.username = user;
    bookmark.notes = notes;
    return bookmark;
}

// Web (notes "Production server"), an unnamed host prod-db.internal, Archiv without a user.
QList<Bookmark> sample()
{
    // Tests pick these by position, so the order matters. The word "prod" occurs in the notes of
    // the first and in the host of the second, and the umlaut in the third serves the search
    // without diacritics.
    return {named(u"Web"_s, u"web.example.org"_s, u"deploy"_s, u"Production server"_s),
            named(QString(), u"prod-db.internal"_s, u"admin"_s, QString()),
            named(u"Archiv"_s, u"nas.local"_s, QString(), u"Backups der Ölfirma"_s)};
}

QStringList titlesOf(const QList<Bookmark>& bookmarks)
{
    QStringList titles;
    for (const Bookmark& bookmark : bookmarks)
        titles << bookmark.displayName();
    return titles;
}

// Writes each section as its enum value and row count, so "1:3" is the kind with value 1 holding
// three rows. Reordering the enumerators of Kind would break the expected lists.
QStringList kindsOf(const QList<SidebarSection>& sections)
{
    QStringList kinds;
    for (const SidebarSection& section : sections)
        kinds << QString::number(int(section.kind)) + u':' + QString::number(section.rows.size());
    return kinds;
}

TransferQueueView queueOf(const QList<TransferState>& states)
{
    // One chunk holds a record per state, with new ids for each. An empty list still gives a view
    // with one chunk, which has no records.
    auto chunk = std::make_shared<TransferQueueView::Chunk>();
    for (const TransferState state : states) {
        TransferRecord record{QUuid::createUuid(), QUuid::createUuid(), TransferDirection::upload, u"/tmp/a"_s,
                              u"/srv/a"_s, 10, 0, state, TransferPriority::normal, std::nullopt,
                              QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt};
        chunk->push_back({record, 0});
    }
    return TransferQueueView(std::make_shared<TransferQueueView::Chunks>(TransferQueueView::Chunks{chunk}));
}

// Refuses every deletion of a bookmark row, as a database that cannot write would.
void refuseBookmarkDeletes(const QString& path)
{
    // Uses a connection of its own to the same file. The trigger becomes part of the schema, so it
    // also stops deletions made through the application's connection, and it stays for the rest of
    // the file's life. ABORT undoes the statement and passes on the text the test looks for.
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
    db.exec("CREATE TRIGGER keep_bookmarks BEFORE DELETE ON bookmark BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
}

// A keyring that keeps its secrets but cannot delete one, as a locked collection answers.
class UndeletingKeychain final : public SecretStore {
public:
    std::optional<QString> secret(const QString& account) override { return kept.secret(account); }
    void setSecret(const std::optional<QString>& secret, const QString& account) override
    {
        // A missing value means removal. Throwing before kept is touched leaves the secret
        // readable, while storing a real value still works, so a test can set up a secret first
        // and fail only at its deletion.
        if (!secret)
            throw KeychainError(2, u"Cannot delete a locked item"_s);
        kept.setSecret(secret, account);
    }
    InMemorySecretStore kept;
};

} // namespace

class SidebarModelTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SessionFixture> fixture;
    // Created on the fixture's state, so it has to go before the fixture. Being declared after it,
    // it is also destroyed first when the test object ends.
    std::shared_ptr<SessionModel> session;

    void connectTo(const Bookmark& bookmark)
    {
        session->connect(bookmark);
        // On a timeout the macro returns from the lambda only: the failure is recorded, but the
        // calling test goes on.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(session->status(), SessionModel::Status::connected(), waitMs); }();
    }

private Q_SLOTS:
    void init()
    {
        fixture = std::make_unique<SessionFixture>();
        session = SessionModel::create(fixture->state);
    }

    void cleanup()
    {
        // Must come before the reset, since the session uses the fixture's state. If this check
        // fails, the function returns here and the old fixture stays until the next init replaces
        // it.
        QVERIFY(fixture->closeAndRelease(session));
        fixture.reset();
    }

    void theSearchLooksThroughNameHostUserAndNotes_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("found");
        const QString web = u"Web"_s;
        const QString db = u"prod-db.internal"_s;
        const QString archive = u"Archiv"_s;
        QTest::newRow("no search") << QString() << QStringList{web, db, archive};
        // The searched text is name, host, user and notes joined by single spaces, here "Web
        // web.example.org deploy Production server". Without an asterisk a match anywhere in it
        // counts.
        QTest::newRow("substring in notes and host, case ignored") << u"prod"_s << QStringList{web, db};
        // The asterisk ties the match to the start of the joined text. Only the unnamed bookmark
        // begins with "prod", because its host stands in for the name.
        QTest::newRow("asterisk after: the text starts with it") << u"prod*"_s << QStringList{db};
        QTest::newRow("asterisks around, lower-cased") << u"*PROD*"_s << QStringList{web, db};
        QTest::newRow("asterisk before: the notes end with it") << u"*server"_s << QStringList{web};
        QTest::newRow("only spaces: everything") << u"   "_s << QStringList{web, db, archive};
        QTest::newRow("spaces around are trimmed") << u"  deploy "_s << QStringList{web};
        // Matches across the border between two fields: the user "deploy", one space, then the
        // notes.
        QTest::newRow("parts joined by one space") << u"deploy production"_s << QStringList{web};
        QTest::newRow("an empty name is searched as the host twice")
            << u"prod-db.internal prod-db.internal admin"_s << QStringList{db};
        // The joined text is "Archiv nas.local  Backups der Ölfirma", with two spaces where the
        // user would be. The next row searches with one space and so finds nothing.
        QTest::newRow("an empty user still leaves its space") << u"nas.local  backups"_s << QStringList{archive};
        QTest::newRow("without that space nothing") << u"nas.local backups"_s << QStringList{};
        QTest::newRow("diacritics ignored") << u"olfirma"_s << QStringList{archive};
        QTest::newRow("nothing matches") << u"ftp"_s << QStringList{};
    }

    void theSearchLooksThroughNameHostUserAndNotes()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, found);
        // The comparison includes the order, so the filter has to keep the bookmarks in the order
        // given.
        QCOMPARE(titlesOf(Sidebar::filtered(sample(), search)), found);
    }

    void theSectionsFollowWhatIsStoredAndSearched_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("sections"); // kind:rows
        QTest::addColumn<bool>("emptyText");
        // The digits are the values of SidebarSection::Kind, in the same form that kindsOf writes.
        const auto fav = [](int rows) { return u"0:"_s + QString::number(rows); };
        const auto all = [](int rows) { return u"1:"_s + QString::number(rows); };
        const auto history = [](int rows) { return u"2:"_s + QString::number(rows); };
        // The bookmarks section is shown even without rows. Its hint text belongs to this case
        // alone; a search that finds nothing gives the same empty section without the hint.
        QTest::newRow("nothing stored") << false << QString() << QStringList{all(0)} << true;
        QTest::newRow("stored, no search") << true << QString() << QStringList{fav(1), all(3), history(2)} << false;
        QTest::newRow("search matching nothing") << true << u"ftp"_s << QStringList{all(0)} << false;
        // The spaces are trimmed for matching, so all bookmarks are found, yet the search field is
        // not empty and that is enough to hide the history.
        QTest::newRow("search of spaces hides the history") << true << u"  "_s << QStringList{fav(1), all(3)} << false;
        // The favourite does not match, so its section disappears entirely instead of staying with
        // no rows.
        QTest::newRow("search without the favourite") << true << u"prod-db"_s << QStringList{all(1)} << false;
    }

    void theSectionsFollowWhatIsStoredAndSearched()
    {
        QFETCH(bool, stored);
        QFETCH(QString, search);
        QFETCH(QStringList, sections);
        QFETCH(bool, emptyText);
        SidebarInput input;
        if (stored) {
            input.bookmarks = sample();
            // Set before the bookmark is copied into favorites and recents, so that all three
            // copies carry the mark.
            input.bookmarks[0].isFavorite = true;
            input.favorites = {input.bookmarks[0]};
            input.recents = {input.bookmarks[2], input.bookmarks[0]};
        }
        input.search = search;
        const QList<SidebarSection> shown = Sidebar::sections(input);
        QCOMPARE(kindsOf(shown), sections);
        // The result can be used without comparing it to the end: every data row expects a
        // bookmarks section, and the comparison above has already returned if it is absent.
        const auto bookmarks = std::find_if(shown.begin(), shown.end(), [](const SidebarSection& section) {
            return section.kind == SidebarSection::Kind::bookmarks;
        });
        QCOMPARE(bookmarks->emptyText.has_value(), emptyText);
        for (const SidebarSection& section : shown) {
            // Only the history uses compact rows; this is checked for each row of each section
            // shown.
            for (const SidebarRow& row : section.rows)
                QCOMPARE(row.compact, section.kind == SidebarSection::Kind::history);
            if (section.kind == SidebarSection::Kind::history)
                QCOMPARE(section.rows.value(0).bookmark.name, u"Archiv"_s); // newest first, unsorted
        }
    }

    void theDotMarksTheConnectedServerInEverySection()
    {
        SidebarInput input;
        input.bookmarks = sample();
        input.bookmarks[0].isFavorite = true;
        input.favorites = {input.bookmarks[0]};
        input.recents = {input.bookmarks[0], input.bookmarks[1]};
        input.windowServer = input.bookmarks[0];
        // Captures input by reference, so the second call sees the changed connected flag. Each
        // entry is the section's enum value and the row's title, such as "2 Web".
        const auto dots = [&] {
            QStringList marked;
            for (const SidebarSection& section : Sidebar::sections(input))
                for (const SidebarRow& row : section.rows)
                    if (row.connected)
                        marked << QString::number(int(section.kind)) + u' ' + row.bookmark.displayName();
            return marked;
        };
        QCOMPARE(dots(), QStringList{}); // still connecting
        input.connected = true;
        // The same server is marked once in each of the three sections, while prod-db.internal in
        // the history stays unmarked. The extra parentheses keep the commas of the list from
        // splitting the macro's arguments.
        QCOMPARE(dots(), (QStringList{u"0 Web"_s, u"1 Web"_s, u"2 Web"_s}));
    }

    void theRowShowsItsNotesElseItsAddress()
    {
        Bookmark bookmark = sample()[1];
        bookmark.port = 2222;
        QCOMPARE(Sidebar::rowTooltip(bookmark), u"admin@prod-db.internal:2222"_s);
        // Notes replace the address completely; they are not added to it.
        bookmark.notes = u"Nur lesen"_s;
        QCOMPARE(Sidebar::rowTooltip(bookmark), u"Nur lesen"_s);
    }

    void theRowMenuOffersTheFavouriteMarkByItsState_data()
    {
        QTest::addColumn<bool>("favorite");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("en") << false << u"en-US"_s
                            << QStringList{u"Connect"_s, u"Edit…"_s, u"Add to Favorites"_s, u"Delete…"_s};
        QTest::newRow("en favourite") << true << u"en-US"_s
                                      << QStringList{u"Connect"_s, u"Edit…"_s, u"Remove from Favorites"_s, u"Delete…"_s};
        QTest::newRow("de") << false << u"de-DE"_s
                            << QStringList{u"Verbinden"_s, u"Bearbeiten …"_s, u"Zu Favoriten"_s, u"Löschen …"_s};
        QTest::newRow("de favourite") << true << u"de-DE"_s
                                      << QStringList{u"Verbinden"_s, u"Bearbeiten …"_s, u"Aus Favoriten entfernen"_s,
                                                     u"Löschen …"_s};
    }

    void theRowMenuOffersTheFavouriteMarkByItsState()
    {
        QFETCH(bool, favorite);
        QFETCH(QString, language);
        QFETCH(QStringList, titles);
        // Has to exist before rowMenu is called, because the titles are made during that call, and
        // needs a name so that it lasts until the end of the test.
        const LanguageScope scope(language);
        Bookmark bookmark = sample()[0];
        bookmark.isFavorite = favorite;
        QStringList shown;
        QList<SidebarAction> actions;
        for (const SidebarMenuItem& item : Sidebar::rowMenu(bookmark)) {
            shown << item.title;
            actions << item.action;
            // Deleting is the only destructive entry and the only one set off by a separator.
            QCOMPARE(item.destructive, item.action == SidebarAction::remove);
            QCOMPARE(item.separatorBefore, item.action == SidebarAction::remove);
        }
        QCOMPARE(shown, titles);
        // Checked apart from the titles: the actions and their order stay the same in both
        // languages and with or without the favourite mark.
        QCOMPARE(actions, (QList<SidebarAction>{SidebarAction::connect, SidebarAction::edit,
                                                SidebarAction::toggleFavorite, SidebarAction::remove}));
    }

    void theQueueCountsWaitingAndRunningJobs_data()
    {
        QTest::addColumn<QList<TransferState>>("states");
        QTest::addColumn<int>("count");
        using S = TransferState;
        QList<S> mixed;
        // Only the first pair names its type; the braces after it take the type from there.
        for (const auto& [state, times] : {std::pair{S::pending, 3}, {S::running, 1}, {S::paused, 2}, {S::completed, 5}})
            for (int i = 0; i < times; ++i)
                mixed << state;
        // Three pending and one running make 4. The two paused and five completed jobs are left
        // out.
        QTest::newRow("3 waiting, 1 running, 2 paused, 5 done") << mixed << 4;
        QTest::newRow("none active") << QList<S>{S::paused, S::failed, S::cancelled, S::completed} << 0;
        QTest::newRow("empty") << QList<S>{} << 0;
    }

    void theQueueCountsWaitingAndRunningJobs()
    {
        QFETCH(QList<TransferState>, states);
        QFETCH(int, count);
        // Takes the same two steps for every row: the figures are computed from the queue view,
        // then the active jobs are read from them. The cast is there because QCOMPARE wants both
        // sides of one type.
        QCOMPARE(Sidebar::activeTransfers(QueueFigures::of(queueOf(states))), qsizetype(count));
    }

    void theDeleteQuestionNamesTheBookmark_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("informative");
        QTest::addColumn<QStringList>("buttons");
        const QString en = u"The stored password is removed from the keyring as well."_s;
        const QString de = u"Das gespeicherte Passwort wird auch aus dem Schlüsselbund entfernt."_s;
        QTest::newRow("en") << u"en-US"_s << u"Web"_s << u"Delete bookmark “Web”?"_s << en
                            << QStringList{u"Delete"_s, u"Cancel"_s};
        QTest::newRow("en, no name: the host") << u"en-US"_s << QString() << u"Delete bookmark “files.example.org”?"_s
                                               << en << QStringList{u"Delete"_s, u"Cancel"_s};
        QTest::newRow("de") << u"de-DE"_s << u"Web"_s << u"Bookmark „Web“ löschen?"_s << de
                            << QStringList{u"Löschen"_s, u"Abbrechen"_s};
    }

    void theDeleteQuestionNamesTheBookmark()
    {
        QFETCH(QString, language);
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(QString, informative);
        QFETCH(QStringList, buttons);
        const LanguageScope scope(language);
        Bookmark bookmark = named(name, u"files.example.org"_s, QString(), QString());
        const AlertSpec spec = Sidebar::deleteQuestion(bookmark);
        QCOMPARE(spec.message, message);
        QCOMPARE(spec.informative, informative);
        QCOMPARE(spec.buttons, buttons);
        QCOMPARE(spec.style, AlertSpec::Style::warning);
        // Button 1 is Cancel, and it is both the default and the cancel button, so confirming or
        // dismissing the question without choosing keeps the bookmark. Delete is button 0.
        QCOMPARE(spec.defaultButton, 1);
        QCOMPARE(spec.cancelButton, 1);
        QCOMPARE(spec.destructiveButton, std::optional(0));
    }

    void theActivityEntriesShowThePanelOutOfFocusMode()
    {
        // Panel and focus mode both start in the opposite state, so the call has to change each of
        // them to pass.
        session->setShowBottomPanel(false);
        session->setFocusMode(true);
        Sidebar::showActivity(*session, SessionModel::BottomTab::log);
        QVERIFY(session->showBottomPanel());
        QCOMPARE(session->bottomTab(), SessionModel::BottomTab::log);
        QVERIFY(!session->focusMode());
    }

    void theFavouriteMarkIsStoredAndEveryListReloaded()
    {
        const Bookmark stored = fixture->saved(u"Web"_s);
        run(Sidebar::toggleFavorite(fixture->state, stored));
        QCOMPARE(fixture->state->favorites().size(), 1);
        // The list in the state and the row in the database are checked separately, since one
        // could change without the other.
        QVERIFY(fixture->state->db()->bookmarks().value(0).isFavorite);
        // Passes the reloaded copy from the favourites, because stored still has the mark as it
        // was before the first toggle.
        run(Sidebar::toggleFavorite(fixture->state, fixture->state->favorites().value(0)));
        QVERIFY(fixture->state->favorites().isEmpty());
        QVERIFY(!fixture->state->db()->bookmarks().value(0).isFavorite);
    }

    void deletingAsksThenRemovesRowSecretAndConnection()
    {
        const auto server = fixture->opener->add(u"Web"_s);
        const Bookmark bookmark = fixture->saved(u"Web"_s);
        SecretStore& keychain = *fixture->state->keychain();
        keychain.setSecret(u"hunter2"_s, bookmark.keychainAccount());
        connectTo(bookmark);
        // Connecting has added an entry to the history. This makes the later check for an empty
        // history meaningful.
        QCOMPARE(fixture->state->recents().size(), 1);

        // Cancel leaves everything as it was.
        fixture->prompts->answers = {AlertAnswer{1, {}, false}};
        // The answer above picks button 1, Cancel. The question must have been asked, and
        // connection, row and secret must all be unchanged.
        run(Sidebar::deleteBookmark(session, bookmark, {}));
        QCOMPARE(fixture->prompts->asked.back(), Sidebar::deleteQuestion(bookmark));
        QCOMPARE(session->status(), SessionModel::Status::connected());
        QCOMPARE(fixture->state->bookmarks().size(), 1);
        QCOMPARE(keychain.secret(bookmark.keychainAccount()), std::optional<QString>(u"hunter2"_s));

        // Button 0 is Delete.
        fixture->prompts->answers = {AlertAnswer{0, {}, false}};
        run(Sidebar::deleteBookmark(session, bookmark, {}));
        QCOMPARE(session->status(), SessionModel::Status::disconnected());
        QVERIFY(!session->bookmark());
        QVERIFY(fixture->state->bookmarks().isEmpty());
        QVERIFY(fixture->state->recents().isEmpty());
        QVERIFY(fixture->state->db()->bookmarks().isEmpty());
        QCOMPARE(keychain.secret(bookmark.keychainAccount()), std::nullopt);
        // Polled, because the server may see the disconnect only after the deletion has returned.
        QTRY_VERIFY_WITH_TIMEOUT(server->disconnects >= 1, waitMs);
    }

    void aRefusedDeletionKeepsTheSecretAndIsReported()
    {
        const Bookmark bookmark = fixture->saved(u"Web"_s);
        SecretStore& keychain = *fixture->state->keychain();
        keychain.setSecret(u"hunter2"_s, bookmark.keychainAccount());
        // Installed after the bookmark was saved; it blocks deletions only. PEMO_DB holds the path
        // of the fixture's database.
        refuseBookmarkDeletes(QString::fromUtf8(qgetenv("PEMO_DB")));

        fixture->prompts->answers = {AlertAnswer{0, {}, false}};
        // Goes through perform because the failure should end up in the session's error message
        // and in the log. The lambda holds its own copies of the session pointer and the bookmark,
        // so both last as long as the work does.
        session->perform([session = session, bookmark](std::stop_token stop) {
            return Sidebar::deleteBookmark(session, bookmark, stop);
        });
        QTRY_VERIFY_WITH_TIMEOUT(session->errorMessage().has_value(), waitMs);
        QVERIFY2(session->errorMessage()->contains(u"disk I/O error"_s), qPrintable(*session->errorMessage()));
        QVERIFY(fixture->logLines(LogEntry::Level::error).join(u'\n').contains(u"disk I/O error"_s));
        QCOMPARE(fixture->state->bookmarks().size(), 1);
        // The secret is still there, so it must not be removed before the row's deletion has
        // succeeded. The bookmark stays usable with its password.
        QCOMPARE(keychain.secret(bookmark.keychainAccount()), std::optional<QString>(u"hunter2"_s));
    }

    void aFailedSecretRemovalIsReportedAndTheRestLeftUndone()
    {
        // A state of its own, over a keyring that refuses the removal.
        QVERIFY(fixture->closeAndRelease(session));
        // The keyring is handed over when the fixture is built, so the one from init is taken down
        // first, in the same order as in cleanup. Fixture and session are then filled again, which
        // cleanup relies on.
        fixture.reset();
        auto keychain = std::make_shared<UndeletingKeychain>();
        fixture = std::make_unique<SessionFixture>(keychain);
        session = SessionModel::create(fixture->state);

        const auto server = fixture->opener->add(u"Web"_s);
        const Bookmark bookmark = fixture->saved(u"Web"_s);
        keychain->setSecret(u"hunter2"_s, bookmark.keychainAccount());
        // This second session holds the connection, while the one that deletes is never connected.
        // A disconnect at the server could therefore come only from the deletion closing the
        // bookmark's shared connection.
        auto other = SessionModel::create(fixture->state);
        other->connect(bookmark);
        // Written out here because connectTo waits for the member session, not for this one.
        QTRY_COMPARE_WITH_TIMEOUT(other->status(), SessionModel::Status::connected(), waitMs);

        fixture->prompts->answers = {AlertAnswer{0, {}, false}};
        session->perform([session = session, bookmark](std::stop_token stop) {
            return Sidebar::deleteBookmark(session, bookmark, stop);
        });
        QTRY_VERIFY_WITH_TIMEOUT(session->errorMessage().has_value(), waitMs);
        QVERIFY2(session->errorMessage()->contains(u"Cannot delete a locked item"_s), qPrintable(*session->errorMessage()));
        // The row went and the lists show it; the shared connection was not closed after the
        // step that failed.
        QVERIFY(fixture->state->bookmarks().isEmpty());
        QVERIFY(fixture->state->db()->bookmarks().isEmpty());
        // Shows the order of the deletion: row, then secret, then connection. The failure at the
        // secret ends it before the last step.
        QCOMPARE(server->disconnects.load(), 0);
        // The second session is closed here because cleanup only knows the member session.
        QVERIFY(testing::closed(other));
    }
};

QTEST_MAIN(SidebarModelTests)
#include "SidebarModelTests.moc"
