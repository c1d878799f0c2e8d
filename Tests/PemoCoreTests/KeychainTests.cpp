// The secret stores, the keyring one against a real Secret Service: gnome-keyring on a
// private session bus (Tests/Servers/keyring, fixture "keyring").
//
// GLib keeps one session-bus connection per process, so cases that need another bus (none at
// all, one without a Secret Service, a locked or a frozen keyring) run this binary again as a
// child with PEMO_KEYCHAIN_PROBE set; the child performs one store call and prints its result.

#include <libsecret/secret.h> // before Qt's headers

#include <QtTest>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <signal.h>

#include "JsonCoding.hpp"
#include "Keychain.hpp"
#include "L10n.hpp"
#include "Support/LanguageScope.hpp"
#include "Support/TestServers.hpp"

// Lets an optional text be a column of a test table, where "no secret" and "empty secret" have to
// stay different values.
Q_DECLARE_METATYPE(std::optional<QString>)

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using testing::LanguageScope;

// For QCOMPARE's failure messages.
char* toString(const std::optional<QString>& value)
{
    // QTest releases the returned text with delete[], which fits both branches; a bare literal
    // would not. The quotation marks show an empty text as "" and so keep it apart from no value.
    return value ? QTest::toString(u"\"%1\""_s.arg(*value)) : qstrdup("nothing");
}

namespace {

// The probe child uses this service name too, so the test and its child look at the same items.
const QString appService = u"ftp-pemo"_s;

// A fresh random account for each call keeps tests from meeting each other's items in the shared
// keyring, and anything left over from a failed test does no harm to the next one.
QString newAccount()
{
    return uuidString(QUuid::createUuid());
}

// ---- Direct view of the keyring's items, independent of KeychainStore ----

struct GErrorFree {
    // The std::unique_ptr using this skips the deleter for a null pointer, so wrapping a GError
    // that was never set is fine.
    void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ObjectUnref {
    // Drops one reference, not necessarily the object itself: libsecret hands out a shared
    // SecretService that it and other holders may still be using.
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Holds copies only. Nothing in it points into memory owned by GLib, so it stays usable after the
// search results are released.
struct RawItem {
    QString path;
    QMap<QString, QString> attributes;
    QString label;
    QByteArray bytes;
    QByteArray contentType;
};

// Builds the two attributes used both to search for items and to create them, so that both sides
// agree on names and encoding.
std::unique_ptr<GHashTable, HashTableUnref> attributeTable(const QString& service, const QString& account)
{
    // The table frees its keys and values with g_free. That is why even the literal names are
    // duplicated before they are inserted, and why the temporary UTF-8 arrays must not be handed
    // over directly.
    std::unique_ptr<GHashTable, HashTableUnref> table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(service.toUtf8().constData()));
    g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(account.toUtf8().constData()));
    return table;
}

std::unique_ptr<SecretService, ObjectUnref> rawService()
{
    GError* error = nullptr;
    // An open session is needed to transfer secrets to or from the service. On failure the result
    // is null after a warning, and both callers check for that.
    std::unique_ptr<SecretService, ObjectUnref> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (error)
        qWarning("secret service: %s", error->message);
    // Takes over the error only after its message has been printed; it is then freed when the
    // function returns.
    std::unique_ptr<GError, GErrorFree> owned(error);
    return service;
}

// Every item with exactly these two attribute values (extra attributes allowed), secrets loaded.
QList<RawItem> rawItems(const QString& service, const QString& account)
{
    // Stays empty when the service cannot be reached or the search yields no items. Tests that
    // expect an item therefore compare the size or a value.
    QList<RawItem> result;
    auto secretService = rawService();
    if (!secretService)
        return result;
    auto query = attributeTable(service, account);
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL only one match would come back, and a duplicate item would go
    // unnoticed by the tests that expect exactly one. Without SECRET_SEARCH_LOAD_SECRETS the items
    // would arrive without their secret bytes. No schema is given, so items written by other
    // programs match as well.
    GList* items = secret_service_search_sync(secretService.get(), nullptr, query.get(),
                                              SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &error);
    std::unique_ptr<GError, GErrorFree> owned(error);
    for (GList* node = items; node; node = node->next) {
        SecretItem* item = SECRET_ITEM(node->data);
        RawItem raw;
        raw.path = QString::fromUtf8(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)));
        // Returns a reference of its own, which is dropped after the loop. The strings seen by the
        // iterator belong to the table, so they are copied into the map before that.
        GHashTable* attributes = secret_item_get_attributes(item);
        GHashTableIter iter;
        gpointer key, value;
        g_hash_table_iter_init(&iter, attributes);
        while (g_hash_table_iter_next(&iter, &key, &value))
            raw.attributes.insert(QString::fromUtf8(static_cast<const char*>(key)),
                                  QString::fromUtf8(static_cast<const char*>(value)));
        g_hash_table_unref(attributes);
        gchar* label = secret_item_get_label(item);
        raw.label = QString::fromUtf8(label);
        g_free(label);
        // Null when the secret was not loaded, as for a locked item. Bytes and content type then
        // stay empty.
        if (SecretValue* secret = secret_item_get_secret(item)) {
            gsize length = 0;
            // The length comes from libsecret and not from a terminating zero, so unusual bytes
            // are kept as they are. QByteArray copies them before the value is released below.
            const gchar* bytes = secret_value_get(secret, &length);
            raw.bytes = QByteArray(bytes, qsizetype(length));
            raw.contentType = secret_value_get_content_type(secret);
            secret_value_unref(secret);
        }
        result << raw;
    }
    // Frees the list and drops the reference held on each item, which is why the item pointer in
    // the loop is only borrowed.
    g_list_free_full(items, g_object_unref);
    return result;
}

// Creates an item as another program would: only the two attributes, no schema, any bytes.
bool createRawItem(const QString& service, const QString& account, const QByteArray& bytes, const QString& label)
{
    auto secretService = rawService();
    if (!secretService)
        return false;
    GError* error = nullptr;
    // Looks up the collection behind the alias "default". It can come back null without an error
    // when no such collection exists, so the pointer is tested and not the error.
    std::unique_ptr<SecretCollection, ObjectUnref> collection(secret_collection_for_alias_sync(
        secretService.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    std::unique_ptr<GError, GErrorFree> collectionError(error);
    if (!collection)
        return false;
    auto attributes = attributeTable(service, account);
    // The length is passed explicitly and the bytes are not checked here, so a test can store data
    // that is not valid UTF-8, such as "ab" followed by ff.
    SecretValue* value = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    // GLib expects the error variable to be null on entry to a call. An earlier error already has
    // its owner in collectionError.
    error = nullptr;
    std::unique_ptr<SecretItem, ObjectUnref> item(secret_item_create_sync(
        collection.get(), nullptr, attributes.get(), label.toUtf8().constData(), value, SECRET_ITEM_CREATE_NONE,
        nullptr, &error));
    secret_value_unref(value);
    std::unique_ptr<GError, GErrorFree> itemError(error);
    // The raw pointer is still valid here because itemError owns the error until the function
    // returns.
    if (error)
        qWarning("create item: %s", error->message);
    return item != nullptr;
}

// ---- The keyring harness ----

struct KeyringInstance {
    QMap<QString, QString> env;
    // An empty address is how the callers recognise that no usable instance was described.
    QString busAddress() const { return env.value(u"KEYRING_BUS_ADDRESS"_s); }
};

// Runs a harness script on one folder. It returns true only if the script ends normally with exit
// code 0 within 60 seconds; the output is filled in either way, so callers can quote it when
// reporting a failure.
bool runScript(const QString& script, const QString& dir, QString* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(u"bash"_s, {script, u"--dir"_s, dir});
    const bool finished = process.waitForFinished(60000);
    *output = QString::fromUtf8(process.readAll());
    if (!finished)
        process.kill();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The fixture's instance, or the reason it is missing.
std::optional<KeyringInstance> readFixture(QString* why)
{
    const QString folder = testing::serverFolder(u"keyring"_s);
    const QString skipped = testing::readSecretFile(folder + u"/skipped"_s);
    // Checked before the env file, so that a stated reason for not starting is passed on in place
    // of the general hint below.
    if (!skipped.isEmpty()) {
        *why = u"keyring test service not started: "_s + skipped;
        return std::nullopt;
    }
    KeyringInstance instance{testing::readEnvFile(folder + u"/env"_s)};
    if (instance.busAddress().isEmpty()) {
        *why = u"keyring test service is not running (no %1/env); run the test through ctest, "
               u"which starts the fixture \"keyring\""_s.arg(folder);
        return std::nullopt;
    }
    return instance;
}

// Returns a name pattern, not a finished folder: QTemporaryDir replaces the XXXXXX with random
// characters.
QString privateFolder(const KeyringInstance& fixture)
{
    const QString folder = fixture.env.value(u"KEYRING_DIR"_s) + u"/private"_s;
    // Creates the parent first, because QTemporaryDir makes only the last folder of its path.
    QDir().mkpath(folder);
    return folder + u"/instance-XXXXXX"_s;
}

// An instance of a test's own (to lock or freeze without disturbing other tests), stopped
// with everything it started when the object goes. It lies inside the fixture's folder, whose
// stop script ends it too should this process die first.
class PrivateKeyring {
public:
    // Creates the folder and remembers the scripts but starts nothing. lock(), daemonPid() and
    // busAddress() are of use only after start() has returned true.
    explicit PrivateKeyring(const KeyringInstance& fixture)
        : m_startScript(fixture.env.value(u"KEYRING_START"_s)), m_stopScript(fixture.env.value(u"KEYRING_STOP"_s)),
          m_lockScript(fixture.env.value(u"KEYRING_LOCK"_s)), m_dir(privateFolder(fixture))
    {
    }
    // The body runs before the members are destroyed, so the stop script still finds the folder
    // that m_dir removes afterwards. It runs even if start() failed, since a failed start may have
    // left some processes behind.
    ~PrivateKeyring()
    {
        QString ignored;
        if (m_dir.isValid())
            runScript(m_stopScript, m_dir.path(), &ignored);
    }

    // Success needs both a clean exit of the script and a bus address in the env file read from
    // the folder afterwards. Otherwise the reason, with the script's output, goes into *why.
    bool start(QString* why)
    {
        QString output;
        if (!m_dir.isValid() || !runScript(m_startScript, m_dir.path(), &output)) {
            *why = u"own keyring instance did not start: "_s + output;
            return false;
        }
        m_instance.env = testing::readEnvFile(m_dir.filePath(u"env"_s));
        if (m_instance.busAddress().isEmpty()) {
            *why = u"own keyring instance did not start: "_s + output;
            return false;
        }
        return true;
    }
    bool lock(QString* output) { return runScript(m_lockScript, m_dir.path(), output); }
    // Gives 0 when the entry is missing or is no number. That must be ruled out before sending a
    // signal, because kill() with process id 0 reaches the whole process group of the caller.
    pid_t daemonPid() const { return pid_t(m_instance.env.value(u"KEYRING_DAEMON_PID"_s).toInt()); }
    QString busAddress() const { return m_instance.busAddress(); }

private:
    QString m_startScript, m_stopScript, m_lockScript;
    QTemporaryDir m_dir;
    KeyringInstance m_instance;
};

// ---- The child that performs one call on another bus ----

struct ProbeResult {
    // False means that the child was still running at the end of the wait and was killed, so the
    // other fields are of no use.
    bool finished = false;
    qint64 milliseconds = 0; // the call's, as the child measured it: starting a process is no part of it
    QString output; // "none", "secret:<text>", "stored" or "error:<status>:<user message>"
};

// Starts this same binary again with its orders in environment variables and reads the outcome
// from its standard output. A missing secret turns a "write" into a delete.
ProbeResult runProbe(const QString& busAddress, const QString& action, const QString& account,
                     const std::optional<QString>& secret = std::nullopt, int waitMilliseconds = 30000)
{
    // Starts from the full environment so that the child also gets the language settings. Its
    // messages can then be compared with texts worded in this process.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress);
    environment.remove(u"DISPLAY"_s); // no autolaunched bus
    environment.insert(u"PEMO_KEYCHAIN_PROBE"_s, action);
    environment.insert(u"PEMO_KEYCHAIN_PROBE_ACCOUNT"_s, account);
    // The variable is set only if there is a secret. Its absence, not an empty value, is what
    // tells the child to delete.
    if (secret)
        environment.insert(u"PEMO_KEYCHAIN_PROBE_SECRET"_s, *secret);
    QProcess process;
    process.setProcessEnvironment(environment);
    // The child's warnings go straight to this process's error output and stay out of the standard
    // output, which is parsed below.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), {});
    ProbeResult result;
    result.finished = process.waitForFinished(waitMilliseconds);
    if (!result.finished) {
        // The second wait lets the killed child really end before the QProcess object goes.
        process.kill();
        process.waitForFinished(60000);
    }
    // "took:<milliseconds>", then the outcome.
    const QString output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    // For the output "took:12", line break, "error:2:Keyring error: x", this takes the first line
    // and then the part after its colon, giving 12. The outcome is the rest, including any further
    // line breaks. Without output the time is 0 and the outcome empty.
    result.milliseconds = output.section(u'\n', 0, 0).section(u':', 1).toLongLong();
    result.output = output.section(u'\n', 1);
    return result;
}

// The child's side of runProbe(): takes its orders from the environment, makes one store call and
// prints time and outcome in the form parsed there. The clock covers creating the store as well as
// the call.
int probeMain()
{
    const QString action = qEnvironmentVariable("PEMO_KEYCHAIN_PROBE");
    const QString account = qEnvironmentVariable("PEMO_KEYCHAIN_PROBE_ACCOUNT");
    QString outcome;
    QElapsedTimer timer;
    timer.start();
    KeychainStore store(appService);
    try {
        // Any action other than "read" is carried out as a write, so a delete has to be requested
        // as a write without a secret.
        if (action == u"read"_s) {
            const auto secret = store.secret(account);
            outcome = secret ? u"secret:"_s + *secret : u"none"_s;
        } else {
            // Tests whether the variable is set and not whether it is empty, so an empty secret
            // could still be told apart from none.
            std::optional<QString> secret;
            if (qEnvironmentVariableIsSet("PEMO_KEYCHAIN_PROBE_SECRET"))
                secret = qEnvironmentVariable("PEMO_KEYCHAIN_PROBE_SECRET");
            store.setSecret(secret, account);
            outcome = u"stored"_s;
        }
    } catch (const KeychainError& error) {
        // The numeric status comes first so the parent can check it apart from the translated
        // text. Both values are filled in by one arg() call, so a "%1" inside the message would
        // not be replaced by mistake.
        outcome = u"error:%1:%2"_s.arg(QString::number(error.status()), userMessage(error));
    } catch (const std::exception& error) {
        outcome = u"exception:"_s + QString::fromUtf8(error.what());
    }
    // The outcome travels as text only: the exit code is 0 even after an error. Qt::endl flushes
    // the stream, so the line is complete before the process ends.
    QTextStream(stdout) << u"took:"_s << timer.elapsed() << u'\n' << outcome << Qt::endl;
    return 0;
}

// Worded in the language of this process. It fits the child's messages because the child inherits
// the same language settings.
QString keyringErrorPrefix()
{
    return L(u"Schlüsselbund-Fehler: "_s, u"Keyring error: "_s);
}

} // namespace

// Tests that use the fixture's keyring begin with keyringReady() and return if it says no; those
// for the error text and the in-memory store run without a fixture. The former work on new
// accounts, as they share one keyring.
class KeychainTests : public QObject {
    Q_OBJECT

    std::optional<KeyringInstance> m_fixture;
    QString m_missingReason;

    // The fixture's keyring, or nothing after marking the test skipped (failed under CI).
    bool keyringReady()
    {
        // Marking the test as skipped or failed does not leave the calling test function, which is
        // why callers have to return themselves when this gives false.
        if (m_fixture)
            return true;
        testing::reportMissingServer(m_missingReason, __FILE__, __LINE__);
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QTest runs initTestCase once before the other tests. If the fixture is missing, the
        // reason is kept for keyringReady() to report in each test that needs it.
        m_fixture = readFixture(&m_missingReason);
        // Set before the first keyring call; without the fixture, point at nothing so that no
        // test can reach the keyring of the person running it.
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                m_fixture ? m_fixture->busAddress().toUtf8() : QByteArray("unix:path=/nonexistent/pemo-no-bus"));
        // With no display set, D-Bus cannot find or launch a session bus through X11 and get round
        // the address set above.
        qunsetenv("DISPLAY");
    }

    // ---- KeychainStore on the fixture's keyring ----

    void storeReadReplaceDelete()
    {
        if (!keyringReady())
            return;
        KeychainStore store(appService);
        const QString account = newAccount();
        QCOMPARE(store.secret(account), std::nullopt);

        store.setSecret(u"first"_s, account);
        QCOMPARE(store.secret(account), u"first"_s);
        store.setSecret(u"second"_s, account);
        QCOMPARE(store.secret(account), u"second"_s);

        // The shared layout: one item, the two attributes, the text as UTF-8 bytes.
        const QList<RawItem> items = rawItems(appService, account);
        // Also protects the accesses to items[0] below, since a failing QCOMPARE returns at once.
        // One item after two writes shows that the second write replaced the first.
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].attributes.value(u"service"_s), appService);
        QCOMPARE(items[0].attributes.value(u"account"_s), account);
        QCOMPARE(items[0].bytes, QByteArray("second"));
        QCOMPARE(items[0].contentType, QByteArray("text/plain"));
        QCOMPARE(items[0].label, appService);

        store.setSecret(std::nullopt, account);
        QCOMPARE(store.secret(account), std::nullopt);
        // Looks at the keyring directly: the store answering "nothing" would not prove that the
        // item is gone, as it gives the same answer for an item it cannot read as text.
        QVERIFY(rawItems(appService, account).isEmpty());
    }

    void replacingChangesOnlyTheData()
    {
        if (!keyringReady())
            return;
        const QString account = newAccount();
        QVERIFY(createRawItem(appService, account, "old", u"Named by the user"_s));
        // value(0) gives an empty RawItem if the list is empty, where an index would go out of
        // range.
        const QString path = rawItems(appService, account).value(0).path;

        KeychainStore(appService).setSecret(u"new"_s, account);
        const QList<RawItem> items = rawItems(appService, account);
        QCOMPARE(items.size(), 1);
        // The object path identifies the item on the bus. An unchanged path means the item was
        // updated in place and not deleted and created again, which would also have lost the
        // user's label.
        QCOMPARE(items[0].path, path);
        QCOMPARE(items[0].label, u"Named by the user"_s);
        QCOMPARE(items[0].bytes, QByteArray("new"));
    }

    void emptyOrNoSecretDeletes_data()
    {
        QTest::addColumn<std::optional<QString>>("secret");
        QTest::newRow("no secret") << std::optional<QString>();
        // Empty but not absent: the keyring store is expected to treat it as a request to delete,
        // while the in-memory store tested further down keeps it as a value.
        QTest::newRow("empty text") << std::optional<QString>(u""_s);
    }
    void emptyOrNoSecretDeletes()
    {
        if (!keyringReady())
            return;
        QFETCH(std::optional<QString>, secret);
        KeychainStore store(appService);

        const QString stored = newAccount();
        store.setSecret(u"to be removed"_s, stored);
        store.setSecret(secret, stored);
        QCOMPARE(store.secret(stored), std::nullopt);
        QVERIFY(rawItems(appService, stored).isEmpty());

        // Nothing to delete is success and creates nothing.
        const QString missing = newAccount();
        store.setSecret(secret, missing);
        QCOMPARE(store.secret(missing), std::nullopt);
        QVERIFY(rawItems(appService, missing).isEmpty());
    }

    void accountsAndServicesAreIsolated()
    {
        if (!keyringReady())
            return;
        KeychainStore store(appService);
        KeychainStore otherService(u"ftp-pemo-test-other"_s);
        const QString a = newAccount();
        const QString b = newAccount();

        store.setSecret(u"secret of a"_s, a);
        QCOMPARE(store.secret(b), std::nullopt);
        // The account is the same and only the service differs; the check before it varies the
        // account instead. Together they show that both attributes take part in the lookup.
        QCOMPARE(otherService.secret(a), std::nullopt);

        store.setSecret(u"secret of b"_s, b);
        otherService.setSecret(u"other service's a"_s, a);
        QCOMPARE(store.secret(a), u"secret of a"_s);
        QCOMPARE(store.secret(b), u"secret of b"_s);
        QCOMPARE(otherService.secret(a), u"other service's a"_s);

        // Deleting one pair must leave alone both neighbours, the one sharing its service and the
        // one sharing its account.
        store.setSecret(std::nullopt, a);
        QCOMPARE(store.secret(a), std::nullopt);
        QCOMPARE(store.secret(b), u"secret of b"_s);
        QCOMPARE(otherService.secret(a), u"other service's a"_s);
        otherService.setSecret(std::nullopt, a);
        store.setSecret(std::nullopt, b);
    }

    void secretTextIsKeptExactly_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::newRow("umlauts") << u"Pässwörter-ß"_s;
        QTest::newRow("CJK and emoji") << u"密码🔑パス"_s;
        // "e" followed by U+0301 must come back as two code points. Turning it into "é" would
        // change the bytes of a password, even though PemoError treats such spellings as equal.
        QTest::newRow("decomposed, not normalised") << u"Cafe\u0301"_s;
        QTest::newRow("quotes, spaces, tab, backslash") << u" a \"b\" 'c'\t\\ "_s;
        QTest::newRow("line breaks") << u"one\ntwo\r\n"_s;
        // The mark is stored as the bytes ef bb bf, which a UTF-8 decoder may take for a signature
        // and drop. Here it is part of the secret and has to survive.
        QTest::newRow("leading byte order mark") << u"\uFEFFpw"_s;
        QTest::newRow("4 KiB") << QString(4096, u'x');
    }
    void secretTextIsKeptExactly()
    {
        if (!keyringReady())
            return;
        QFETCH(QString, secret);
        KeychainStore store(appService);
        const QString account = newAccount();
        store.setSecret(secret, account);
        QCOMPARE(store.secret(account), secret);
        // Compares the stored bytes as well, because a fault made the same way in writing and
        // reading would cancel out in the round trip above.
        QCOMPARE(rawItems(appService, account).value(0).bytes, secret.toUtf8());
        store.setSecret(std::nullopt, account);
    }

    void itemsOfOtherProgramsAreRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("UTF-8 text") << QByteArray("written elsewhere \xc3\xa4") << std::optional<QString>(u"written elsewhere ä"_s);
        // The byte ff does not occur in UTF-8. In the next row c3 opens a sequence of two bytes
        // whose second byte is missing.
        QTest::newRow("invalid byte") << QByteArray("ab\xff") << std::optional<QString>();
        QTest::newRow("cut-off sequence") << QByteArray("ab\xc3") << std::optional<QString>();
        // These three bytes would decode to U+D800, half of a surrogate pair, which UTF-8 does not
        // allow. A lenient decoder might let it through.
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << std::optional<QString>();
    }
    void itemsOfOtherProgramsAreRead()
    {
        if (!keyringReady())
            return;
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<QString>, expected);
        const QString account = newAccount();
        QVERIFY(createRawItem(appService, account, bytes, appService));
        KeychainStore store(appService);
        QCOMPARE(store.secret(account), expected); // not UTF-8: no secret, and no failure
        store.setSecret(std::nullopt, account);
        // Deleting goes by the attributes, so an item whose contents cannot be read as text must
        // still be removable.
        QVERIFY(rawItems(appService, account).isEmpty());
    }

    void callsFromManyThreads()
    {
        if (!keyringReady())
            return;
        constexpr int threads = 8;
        constexpr int rounds = 5;
        std::atomic<int> wrong = 0;
        std::mutex failuresLock;
        QStringList failures;
        {
            // The inner block matters: each std::jthread joins when the vector is destroyed at its
            // end, so the results below are read only after the workers are done.
            std::vector<std::jthread> workers;
            for (int t = 0; t < threads; ++t) {
                // The thread number is captured by value because the loop goes on changing t. The
                // variables captured by reference are declared outside the block and outlive the
                // threads.
                workers.emplace_back([&, t] {
                    KeychainStore store(appService);
                    const QString account = newAccount();
                    try {
                        for (int r = 0; r < rounds; ++r) {
                            const QString secret = u"thread %1 round %2"_s.arg(t).arg(r);
                            store.setSecret(secret, account);
                            if (store.secret(account) != secret)
                                ++wrong;
                        }
                        store.setSecret(std::nullopt, account);
                        if (store.secret(account).has_value())
                            ++wrong;
                    } catch (const std::exception& error) {
                        // Several workers may fail at the same time, and a QStringList must not be
                        // changed by two threads at once. The plain counter gets by with being
                        // atomic.
                        std::lock_guard guard(failuresLock);
                        failures << userMessage(error);
                    }
                });
            }
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u"; "_s)));
        QCOMPARE(wrong.load(), 0);
    }

    // Reads and deletes racing a delete of the same item answer "nothing" or the value and
    // succeed, never an error.
    void readingWhileAnotherThreadDeletes()
    {
        if (!keyringReady())
            return;
        const QString account = newAccount();
        const QString secret = u"racing"_s;
        std::atomic<bool> done = false;
        // Only this thread touches the list. The writer reports through a string of its own, which
        // is read after the writer has been joined, so neither needs a lock.
        QStringList failures;
        QString writerFailure;
        int wrong = 0;
        {
            std::jthread writer([&] {
                KeychainStore store(appService);
                try {
                    for (int round = 0; round < 40; ++round) {
                        store.setSecret(secret, account);
                        store.setSecret(std::nullopt, account);
                    }
                } catch (const std::exception& error) {
                    writerFailure = u"writer: "_s + userMessage(error);
                }
                // Set after the try block, so it is reached even when the writer fails. Otherwise
                // the loop below would have nothing to end it.
                done = true;
            });
            KeychainStore store(appService);
            while (!done) {
                try {
                    const std::optional<QString> read = store.secret(account);
                    // Nothing is a valid answer here, because the item may be deleted at that
                    // moment. A value must be the complete secret.
                    if (read && *read != secret)
                        ++wrong;
                    // The reading thread deletes too, so on either side a delete may find that the
                    // item has just gone.
                    store.setSecret(std::nullopt, account);
                } catch (const std::exception& error) {
                    failures << u"reader: "_s + userMessage(error);
                    break;
                }
            }
        }
        if (!writerFailure.isEmpty())
            failures << writerFailure;
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u"; "_s)));
        QCOMPARE(wrong, 0);
    }

    // ---- No keyring to be had ----

    void missingServiceFailsQuickly_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<QString>("action");
        QTest::newRow("no bus, read") << u"none"_s << u"read"_s;
        QTest::newRow("no bus, write") << u"none"_s << u"write"_s;
        QTest::newRow("bus without Secret Service, read") << u"empty"_s << u"read"_s;
        QTest::newRow("bus without Secret Service, write") << u"empty"_s << u"write"_s;
        QTest::newRow("bus without Secret Service, delete") << u"empty"_s << u"delete"_s;
    }
    void missingServiceFailsQuickly()
    {
        if (!keyringReady())
            return;
        QFETCH(QString, bus);
        QFETCH(QString, action);
        QTemporaryDir dir;
        // "none" names a socket in a new, empty folder, so the connection itself fails. "empty"
        // uses the fixture's second bus, where connecting works but no Secret Service is present.
        const QString address = bus == u"none"_s ? u"unix:path="_s + dir.filePath(u"no-bus"_s)
                                                 : m_fixture->env.value(u"KEYRING_EMPTY_BUS_ADDRESS"_s);
        const QString secret = u"must-not-leak-Zq81"_s;
        // The probe has no delete action of its own, so a delete is sent as a write without a
        // secret.
        const ProbeResult result = runProbe(address, action == u"delete"_s ? u"write"_s : action, newAccount(),
                                            action == u"write"_s ? std::optional(secret) : std::nullopt);
        QVERIFY2(result.finished, "the call did not come back");
        // At once, not at the 10-second limit of a keyring that does not answer.
        QVERIFY2(result.milliseconds < 9000, qPrintable(u"took %1 ms"_s.arg(result.milliseconds)));
        QVERIFY2(result.output.startsWith(u"error:"_s), qPrintable(result.output));
        // Takes everything from the third field on: "error:2:Keyring error: x" gives "Keyring
        // error: x", and the colons inside the message are kept.
        const QString text = result.output.section(u':', 2);
        QVERIFY2(text.startsWith(keyringErrorPrefix()), qPrintable(text));
        // Something has to follow the prefix, be it a message or a status number, or the user
        // would be shown an error without a reason.
        QVERIFY2(text.size() > keyringErrorPrefix().size(), qPrintable(text));
        QVERIFY(!result.output.contains(secret));
    }

    // ---- A keyring that is locked or does not answer (an instance of the test's own) ----

    void lockedKeyringFailsWithoutPrompting()
    {
        if (!keyringReady())
            return;
        // Locking the fixture's keyring would break the other tests, so this one brings its own.
        PrivateKeyring keyring(*m_fixture);
        QString why;
        if (!keyring.start(&why)) {
            testing::reportMissingServer(why, __FILE__, __LINE__);
            return;
        }
        const QString account = newAccount();
        // Stored while the keyring is still open, and read back next, so the failures below can
        // only come from the lock and not from a missing item.
        QCOMPARE(runProbe(keyring.busAddress(), u"write"_s, account, u"before locking"_s).output, u"stored"_s);
        QCOMPARE(runProbe(keyring.busAddress(), u"read"_s, account).output, u"secret:before locking"_s);
        QString output;
        QVERIFY2(keyring.lock(&output), qPrintable(output));

        struct Case {
            const char* what;
            QString action;
            QString account;
            std::optional<QString> secret;
        };
        // Covers each way of reaching a locked keyring: an existing item is read, replaced and
        // deleted, and a new account is added, where there is no item yet and the collection
        // itself is what is locked.
        const QList<Case> cases = {
            {"read the locked item", u"read"_s, account, std::nullopt},
            {"replace the locked item", u"write"_s, account, u"after locking"_s},
            {"delete the locked item", u"write"_s, account, std::nullopt},
            {"add to the locked collection", u"write"_s, newAccount(), u"new"_s},
        };
        for (const Case& c : cases) {
            const ProbeResult result = runProbe(keyring.busAddress(), c.action, c.account, c.secret);
            // The cases run in a plain loop and not as table rows, so QTest cannot name the
            // failing one. The text carries the name and the child's output instead.
            const QByteArray context = QByteArray(c.what) + ": " + result.output.toUtf8();
            QVERIFY2(result.finished, context.constData());
            // At once, not at the 10-second limit of a keyring that does not answer.
            QVERIFY2(result.milliseconds < 9000, context.constData());
            // The status must be libsecret's code for a locked object, followed by the worded
            // message. A general failure or a timeout would carry another number and fail here.
            QVERIFY2(result.output.startsWith(u"error:%1:"_s.arg(int(SECRET_ERROR_IS_LOCKED)) + keyringErrorPrefix()),
                     context.constData());
            QVERIFY2(!result.output.contains(u"after locking"_s), context.constData());
        }
    }

    void unansweringKeyringTimesOut()
    {
        if (!keyringReady())
            return;
        PrivateKeyring keyring(*m_fixture);
        QString why;
        if (!keyring.start(&why)) {
            testing::reportMissingServer(why, __FILE__, __LINE__);
            return;
        }
        // The daemon keeps its bus name but answers nothing; D-Bus alone would wait 25 s per call.
        QVERIFY(keyring.daemonPid() > 0);
        QCOMPARE(::kill(keyring.daemonPid(), SIGSTOP), 0);
        // The wait of 40 seconds is longer than the 25 seconds of D-Bus, so a late answer is still
        // measured and not cut off. The daemon is resumed straight afterwards, before any check
        // can return, because a stopped process would not react to an ordinary request to end.
        const ProbeResult result = runProbe(keyring.busAddress(), u"read"_s, newAccount(), std::nullopt, 40000);
        ::kill(keyring.daemonPid(), SIGCONT);
        QVERIFY2(result.finished, "the call did not come back");
        // At the 10-second limit, before D-Bus gives up on one call (25 s).
        QVERIFY2(result.milliseconds < 24000, qPrintable(u"took %1 ms"_s.arg(result.milliseconds)));
        // The status here is a GIO code and not one of libsecret's, which shows that the number
        // comes from whichever library reported the failure.
        QVERIFY2(result.output.startsWith(u"error:%1:"_s.arg(int(G_IO_ERROR_TIMED_OUT)) + keyringErrorPrefix()),
                 qPrintable(result.output));
    }

    // ---- The error's text ----

    void errorText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("german");
        QTest::addColumn<QString>("english");
        QTest::newRow("keyring message") << 2 << u"Cannot get secret of a locked object"_s
                                         << u"Schlüsselbund-Fehler: Cannot get secret of a locked object"_s
                                         << u"Keyring error: Cannot get secret of a locked object"_s;
        // Without a message the number takes its place, so the text reads "Keyring error: 24" and
        // does not end after the colon.
        QTest::newRow("no message") << 24 << QString() << u"Schlüsselbund-Fehler: 24"_s << u"Keyring error: 24"_s;
        QTest::newRow("no message, negative code")
            << -25300 << QString() << u"Schlüsselbund-Fehler: -25300"_s << u"Keyring error: -25300"_s;
    }
    void errorText()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, german);
        QFETCH(QString, english);
        // Built once and then asked in both languages, so the text must be worded at the time of
        // the question. The inner blocks end one language before the next begins.
        const KeychainError error(status, message);
        QCOMPARE(error.status(), status);
        QCOMPARE(error.message(), message);
        {
            LanguageScope scope({u"de-DE"_s});
            QCOMPARE(error.errorDescription(), german);
            QCOMPARE(userMessage(error), german);
            // The pointer overload has to find the same description as the overload that takes the
            // error itself.
            QCOMPARE(userMessage(std::make_exception_ptr(error)), german);
        }
        {
            LanguageScope scope({u"en-US"_s});
            QCOMPARE(error.errorDescription(), english);
            QCOMPARE(userMessage(error), english);
        }
    }

    // ---- InMemorySecretStore ----

    void inMemoryStore()
    {
        // Shows where this store differs from the keyring one: an empty text is kept as a value,
        // and only std::nullopt removes an entry. Removing an account that was never stored does
        // nothing.
        InMemorySecretStore store;
        QCOMPARE(store.secret(u"A"_s), std::nullopt);
        store.setSecret(u"one"_s, u"A"_s);
        store.setSecret(u""_s, u"B"_s);
        QCOMPARE(store.secret(u"A"_s), u"one"_s);
        QCOMPARE(store.secret(u"B"_s), u""_s); // the empty text is a value here
        store.setSecret(u"two"_s, u"A"_s);
        QCOMPARE(store.secret(u"A"_s), u"two"_s);
        store.setSecret(std::nullopt, u"A"_s);
        QCOMPARE(store.secret(u"A"_s), std::nullopt);
        QCOMPARE(store.secret(u"B"_s), u""_s);
        store.setSecret(std::nullopt, u"never stored"_s);
        QCOMPARE(store.secret(u"never stored"_s), std::nullopt);
    }

    void inMemoryStoreFromManyThreads()
    {
        InMemorySecretStore store;
        // The workers call through the SecretStore interface, so this also covers using the store
        // by its base type.
        SecretStore& secrets = store;
        std::atomic<int> wrong = 0;
        {
            std::vector<std::jthread> workers;
            for (int t = 0; t < 8; ++t) {
                workers.emplace_back([&, t] {
                    const QString account = u"account %1"_s.arg(t);
                    for (int r = 0; r < 2000; ++r) {
                        const QString secret = QString::number(r);
                        secrets.setSecret(secret, account);
                        secrets.setSecret(secret, u"shared"_s);
                        // Nobody else writes the thread's own account, so it must hold exactly the
                        // value just stored. The shared account may already hold another thread's
                        // number, so only its presence can be checked; no thread deletes it.
                        if (secrets.secret(account) != secret || !secrets.secret(u"shared"_s))
                            ++wrong;
                    }
                    secrets.setSecret(std::nullopt, account);
                });
            }
        }
        QCOMPARE(wrong.load(), 0);
        // Runs after the block above has joined the workers. Each of them deleted its own account
        // last, so none of the eight may be left.
        for (int t = 0; t < 8; ++t)
            QCOMPARE(store.secret(u"account %1"_s.arg(t)), std::nullopt);
    }
};

// Written out in place of a QTest macro, because a probe child must branch off before any test
// runs. The application object comes first: runProbe() needs it to find the path of this binary.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The presence of the variable is enough. A child never gets as far as the tests, so it cannot
    // start children of its own.
    if (qEnvironmentVariableIsSet("PEMO_KEYCHAIN_PROBE"))
        return probeMain();
    KeychainTests tests;
    // Tells QTest where the sources are, for finding test data. QTest's own main macros do this
    // too, so a handwritten main() has to repeat it.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tests, argc, argv);
}

#include "KeychainTests.moc"
