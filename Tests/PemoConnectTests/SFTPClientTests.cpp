#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "L10n.hpp"
#include "PemoError.hpp"
#include "Posix/ChildProcess.hpp"
#include "Posix/UniqueFd.hpp"
#include "SFTP/SFTPClient.hpp"
#include "SFTP/SFTPWire.hpp"
#include "ServerText.hpp"

#include "FakeSFTPServer.hpp"
#include "Support/TestFiles.hpp"
#include "Support/TestServers.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using Kind = PemoError::Kind;

Q_DECLARE_METATYPE(pemo::Wire::Attributes)
Q_DECLARE_METATYPE(pemo::FileItem)
Q_DECLARE_METATYPE(pemo::PemoError::Kind)
Q_DECLARE_METATYPE(pemo::SFTPListingLimits)

namespace pemo {

char* toString(const FileItem& item)
{
    const QString text = u"FileItem(%1, %2, dir=%3, link=%4, size=%5, modified=%6, permissions=%7)"_s
                             .arg(item.name, item.path)
                             .arg(item.isDirectory)
                             .arg(item.isSymlink)
                             .arg(item.size)
                             .arg(item.modified ? item.modified->toString(Qt::ISODate) : u"-"_s)
                             .arg(item.permissions ? QString::number(*item.permissions, 8) : u"-"_s);
    return qstrdup(text.toUtf8().constData());
}

} // namespace pemo

namespace {

template <typename F> bool throwsTruncated(F&& function)
{
    try {
        function();
    } catch (const Wire::Reader::Truncated&) {
        return true;
    }
    return false;
}

// How a hostile server answers one request.
using Answer = std::function<void(FakeServer& server, const Request& request)>;

// A fake server left to answer by itself: every request the client writes gets answer, on a
// thread of its own, for as long as the client asks (a listing without end included), until
// this goes or the stream ends.
class HostileServer {
public:
    HostileServer(FakeServer& server, Answer answer)
        : m_thread([this, &server, answer = std::move(answer)] {
              try {
                  while (!m_stopped) {
                      if (server.quiet(20ms))
                          continue;
                      const Request request = server.next();
                      {
                          std::lock_guard lock(m_mutex);
                          m_seen.append(request.type);
                      }
                      answer(server, request);
                  }
              } catch (const std::exception&) {
                  // The client's end is gone.
              }
          })
    {
    }
    ~HostileServer()
    {
        m_stopped = true;
        m_thread.join();
    }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    // A request of the type has come, or comes within the time.
    bool saw(quint8 type, std::chrono::milliseconds within = 60s)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_seen.contains(type))
                    return true;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
    }

private:
    std::atomic<bool> m_stopped = false;
    std::mutex m_mutex;
    QList<quint8> m_seen;
    std::thread m_thread; // last, so that it starts once the rest is there
};

// Answers OPENDIR and OPEN with a handle, READDIR and READ with their own answers, anything
// else with STATUS OK.
Answer fileServer(Answer readdir, Answer read = {})
{
    return [readdir = std::move(readdir), read = std::move(read)](FakeServer& server, const Request& request) {
        if (request.type == Wire::Type::opendir || request.type == Wire::Type::open)
            server.handle(request.id, "H");
        else if (request.type == Wire::Type::readdir && readdir)
            readdir(server, request);
        else if (request.type == Wire::Type::read && read)
            read(server, request);
        else
            server.status(request.id, 0);
    };
}

// Answers READDIR with this reply, every time.
Answer everyListing(quint8 type, const QByteArray& body)
{
    return fileServer([type, body](FakeServer& server, const Request& request) { server.reply(type, request.id, body); });
}

// Answers READ with this reply; every request of another kind as fileServer() does.
Answer everyRead(quint8 type, const QByteArray& body)
{
    return fileServer({}, [type, body](FakeServer& server, const Request& request) { server.reply(type, request.id, body); });
}

// Answers every request with this reply.
Answer always(quint8 type, const QByteArray& body)
{
    return [type, body](FakeServer& server, const Request& request) { server.reply(type, request.id, body); };
}

using Call = std::function<void(SFTPClient& client)>;

// A transport that only records, for driving receive() by hand.
class RecordingTransport final : public SFTPTransport {
public:
    bool write(const QByteArray& packet) override
    {
        std::lock_guard lock(mutex);
        written.append(packet);
        return !failWrites;
    }
    void close() override { ++closes; }

    std::mutex mutex;
    QList<QByteArray> written;
    bool failWrites = false;
    std::atomic<int> closes = 0;
};

// A client over the pipes of a local OpenSSH sftp-server: a real SFTP version 3 server on
// the test's own files, without an SSH connection around it.
class PipeTransport final : public SFTPTransport {
public:
    explicit PipeTransport(ChildProcess& process) : m_process(process) {}
    bool write(const QByteArray& packet) override { return m_process.input().write(packet); }
    void close() override { m_process.terminate(); }

private:
    ChildProcess& m_process;
};

struct LocalServer {
    static constexpr auto program = "/usr/lib/openssh/sftp-server";

    explicit LocalServer(const QString& folder)
    {
        ignoreSigpipeOnce();
        ChildProcessOptions options;
        options.program = QString::fromLatin1(program);
        options.workingDirectory = folder;
        options.input = ChildStream::pipe;
        options.output = ChildStream::pipe;
        process = std::make_unique<ChildProcess>(options);
        client = std::make_shared<SFTPClient>(std::make_shared<PipeTransport>(*process));
        reader = std::thread([client = client, &output = process->output()] {
            try {
                for (QByteArray bytes = output.readSome(); !bytes.isEmpty(); bytes = output.readSome())
                    client->receive(bytes);
            } catch (const std::exception&) {
            }
            client->fail(PemoError::connectionLost());
        });
        try {
            client->handshake({});
        } catch (...) {
            stop();
            throw;
        }
    }

    ~LocalServer() { stop(); }

    void stop()
    {
        if (!process)
            return;
        process->input().close();
        process->terminate();
        reader.join();
        client.reset();
        process.reset();
    }

    std::unique_ptr<ChildProcess> process;
    std::shared_ptr<SFTPClient> client;
    std::thread reader;
};

QDateTime utc(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()); }

} // namespace

Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(Call)

class SFTPClientTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---------------------------------------------------------------- codec

    void integersAreBigEndian()
    {
        QCOMPARE(Wire::uint32(0), QByteArray::fromHex("00000000"));
        QCOMPARE(Wire::uint32(0x01020304), QByteArray::fromHex("01020304"));
        QCOMPARE(Wire::uint32(0xFFFFFFFF), QByteArray::fromHex("ffffffff"));
        QCOMPARE(Wire::uint64(0x0102030405060708ULL), QByteArray::fromHex("0102030405060708"));
        QCOMPARE(Wire::uint64(~0ULL), QByteArray::fromHex("ffffffffffffffff"));

        Wire::Reader reader{QByteArray::fromHex("ffffffff" "8000000000000001" "00000001")};
        QCOMPARE(reader.uint32(), 0xFFFFFFFFu);
        QCOMPARE(reader.uint64(), 0x8000000000000001ULL);
        QCOMPARE(reader.uint32(), 1u);
        QVERIFY(reader.bytes.isEmpty());
    }

    void stringsAndData()
    {
        QCOMPARE(Wire::string(u""_s), QByteArray::fromHex("00000000"));
        QCOMPARE(Wire::string(u"ä€"_s), QByteArray::fromHex("00000005" "c3a4e282ac"));
        QCOMPARE(Wire::data(QByteArray("\0\xff", 2)), QByteArray::fromHex("00000002" "00ff"));

        Wire::Reader reader{Wire::string(u"Grüße"_s) + QByteArray::fromHex("00000003" "61ff62") +
                            QByteArray::fromHex("00000002" "00ff")};
        QCOMPARE(reader.string(), u"Grüße"_s);
        QCOMPARE(reader.string(), u"a\uFFFDb"_s); // invalid UTF-8 replaced
        QCOMPARE(reader.data(), QByteArray("\0\xff", 2)); // handles stay raw bytes
        QVERIFY(reader.bytes.isEmpty());
    }

    void readerThrowsTruncated_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("field"); // 0 uint32, 1 uint64, 2 string, 3 attributes, 4 take(5)
        QTest::newRow("uint32 from 3 bytes") << QByteArray::fromHex("000001") << 0;
        QTest::newRow("uint64 from 7 bytes") << QByteArray::fromHex("00000000000001") << 1;
        QTest::newRow("string longer than rest") << QByteArray::fromHex("00000004" "616263") << 2;
        QTest::newRow("string length of 4 GiB") << QByteArray::fromHex("ffffffff" "61") << 2;
        QTest::newRow("string without length") << QByteArray::fromHex("0000") << 2;
        QTest::newRow("attributes: size flag, 4 bytes") << QByteArray::fromHex("00000001" "00000000") << 3;
        QTest::newRow("attributes: times, one missing") << QByteArray::fromHex("00000008" "00000001") << 3;
        QTest::newRow("attributes: extended count too big")
            << QByteArray::fromHex("80000000" "ffffffff" "00000000" "00000000") << 3;
        QTest::newRow("take more than there is") << QByteArray::fromHex("01020304") << 4;
        QTest::newRow("empty") << QByteArray() << 0;
    }
    void readerThrowsTruncated()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, field);
        Wire::Reader reader{bytes};
        QVERIFY(throwsTruncated([&] {
            switch (field) {
            case 0: reader.uint32(); break;
            case 1: reader.uint64(); break;
            case 2: reader.string(); break;
            case 3: reader.attributes(); break;
            default: reader.take(5); break;
            }
        }));
    }

    void takeConsumesFromTheFront()
    {
        Wire::Reader reader{QByteArray("abcdef")};
        QCOMPARE(reader.take(0), QByteArray());
        QCOMPARE(reader.take(2), QByteArray("ab"));
        QCOMPARE(reader.bytes, QByteArray("cdef"));
        QVERIFY(throwsTruncated([&] { reader.take(-1); }));
        QCOMPARE(reader.take(4), QByteArray("cdef"));
        QVERIFY(throwsTruncated([&] { reader.take(1); }));
    }

    void packetFraming()
    {
        // INIT carries no id: length 5, type 1, version 3.
        QCOMPARE(Wire::packet(Wire::Type::init, 0, Wire::uint32(3)), QByteArray::fromHex("00000005" "01" "00000003"));
        QCOMPARE(Wire::packet(Wire::Type::init, 77, Wire::uint32(3)), QByteArray::fromHex("00000005" "01" "00000003"));
        QCOMPARE(Wire::packet(Wire::Type::stat, 0x01020304, Wire::string(u"/a"_s)),
                 QByteArray::fromHex("0000000b" "11" "01020304" "00000002" "2f61"));
        QCOMPARE(Wire::packet(Wire::Type::close, 9, {}), QByteArray::fromHex("00000005" "04" "00000009"));
    }

    void requestIDsWrapToOneNeverZero_data()
    {
        QTest::addColumn<quint32>("current");
        QTest::addColumn<quint32>("next");
        QTest::newRow("1") << 1u << 2u;
        QTest::newRow("41") << 41u << 42u;
        QTest::newRow("2^31") << 0x80000000u << 0x80000001u;
        QTest::newRow("4294967294") << 0xFFFFFFFEu << 0xFFFFFFFFu;
        QTest::newRow("4294967295") << 0xFFFFFFFFu << 1u;
        QTest::newRow("0") << 0u << 1u;
    }
    void requestIDsWrapToOneNeverZero()
    {
        QFETCH(quint32, current);
        QFETCH(quint32, next);
        QCOMPARE(Wire::nextRequestID(current), next);
    }

    void wireTimes_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<quint32>("seconds");
        QTest::newRow("epoch") << utc(0) << 0u;
        QTest::newRow("before 1970") << utc(-86400) << 0u;
        QTest::newRow("just before 1970") << QDateTime::fromMSecsSinceEpoch(-1, QTimeZone::utc()) << 0u;
        QTest::newRow("fraction cut off") << QDateTime::fromMSecsSinceEpoch(1999, QTimeZone::utc()) << 1u;
        QTest::newRow("2024") << utc(1718000000) << 1718000000u;
        QTest::newRow("last representable") << utc(4294967295LL) << 4294967295u;
        QTest::newRow("2^32 clamped") << utc(4294967296LL) << 4294967295u;
        QTest::newRow("far future clamped") << utc(100000000000LL) << 4294967295u;
        QTest::newRow("other time zone") << QDateTime::fromSecsSinceEpoch(3600, QTimeZone(7200)) << 3600u;
        QTest::newRow("invalid") << QDateTime() << 0u;
    }
    void wireTimes()
    {
        QFETCH(QDateTime, date);
        QFETCH(quint32, seconds);
        QCOMPARE(Wire::wireTime(date), seconds);
        QCOMPARE(Wire::timeAttributes(date), Wire::uint32(8) + Wire::uint32(seconds) + Wire::uint32(seconds));
    }

    void writtenAttributeBlocks()
    {
        QCOMPARE(Wire::noAttributes(), QByteArray::fromHex("00000000"));
        QCOMPARE(Wire::permissionAttributes(0100644), QByteArray::fromHex("00000004" "000001a4"));
        QCOMPARE(Wire::permissionAttributes(07755), QByteArray::fromHex("00000004" "00000fed"));
        QCOMPARE(Wire::permissionAttributes(0xFFFF), QByteArray::fromHex("00000004" "00000fff"));
    }

    void attributeDecoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Wire::Attributes>("expected");
        QTest::addColumn<int>("rest"); // bytes left after the block

        QTest::newRow("no fields") << QByteArray::fromHex("00000000") << Wire::Attributes{} << 0;
        QTest::newRow("size only") << QByteArray::fromHex("00000001" "0000000100000000")
                                   << Wire::Attributes{0x100000000ULL, {}, {}} << 0;
        QTest::newRow("uid and gid skipped") << QByteArray::fromHex("00000006" "000003e8" "000003e9" "000041ed")
                                             << Wire::Attributes{{}, 040755u, {}} << 0;
        QTest::newRow("all four in order")
            << QByteArray::fromHex("0000000f" "000000000000002a" "00000001" "00000002" "000081a4" "11111111" "5f5e1000")
            << Wire::Attributes{42u, 0100644u, utc(0x5f5e1000)} << 0;
        QTest::newRow("modification time is unsigned")
            << QByteArray::fromHex("00000008" "00000000" "ffffffff") << Wire::Attributes{{}, {}, utc(4294967295LL)} << 0;
        QTest::newRow("access time is not the modification time")
            << QByteArray::fromHex("00000008" "ffffffff" "00000001") << Wire::Attributes{{}, {}, utc(1)} << 0;
        QTest::newRow("extended pairs skipped")
            << QByteArray::fromHex("80000004" "000001ff" "00000002" "00000001" "61" "00000000" "00000002" "6262"
                                   "00000001" "63")
            << Wire::Attributes{{}, 0777u, {}} << 0;
        QTest::newRow("unknown flags read nothing") << QByteArray::fromHex("00000030" "abcd")
                                                    << Wire::Attributes{} << 2;
        QTest::newRow("following bytes left alone") << QByteArray::fromHex("00000004" "000081ed" "0102")
                                                    << Wire::Attributes{{}, 0100755u, {}} << 2;
    }
    void attributeDecoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Wire::Attributes, expected);
        QFETCH(int, rest);
        Wire::Reader reader{bytes};
        QCOMPARE(reader.attributes(), expected);
        QCOMPARE(reader.bytes.size(), rest);
    }

    void attributesToItems_data()
    {
        QTest::addColumn<Wire::Attributes>("attributes");
        QTest::addColumn<FileItem>("expected");
        const QString n = u"x"_s;
        const QString p = u"/d/x"_s;
        QTest::newRow("nothing: a plain file") << Wire::Attributes{} << FileItem{n, p, false, false, 0, {}, {}};
        QTest::newRow("folder 040755") << Wire::Attributes{4096u, 040755u, utc(5)}
                                       << FileItem{n, p, true, false, 4096, utc(5), quint16(0755)};
        QTest::newRow("link 0120777") << Wire::Attributes{7u, 0120777u, {}}
                                      << FileItem{n, p, false, true, 7, {}, quint16(0777)};
        QTest::newRow("file 0100644") << Wire::Attributes{10u, 0100644u, {}}
                                      << FileItem{n, p, false, false, 10, {}, quint16(0644)};
        QTest::newRow("set-id and sticky bits kept") << Wire::Attributes{{}, 0107755u, {}}
                                                     << FileItem{n, p, false, false, 0, {}, quint16(07755)};
        QTest::newRow("socket is a plain entry") << Wire::Attributes{{}, 0140755u, {}}
                                                 << FileItem{n, p, false, false, 0, {}, quint16(0755)};
        QTest::newRow("bare permission bits") << Wire::Attributes{{}, 0644u, {}}
                                              << FileItem{n, p, false, false, 0, {}, quint16(0644)};
        QTest::newRow("size 2^63 clamped") << Wire::Attributes{0x8000000000000000ULL, {}, {}}
                                           << FileItem{n, p, false, false, std::numeric_limits<qint64>::max(), {}, {}};
        QTest::newRow("largest size clamped") << Wire::Attributes{~0ULL, {}, {}}
                                              << FileItem{n, p, false, false, std::numeric_limits<qint64>::max(), {}, {}};
    }
    void attributesToItems()
    {
        QFETCH(Wire::Attributes, attributes);
        QFETCH(FileItem, expected);
        QCOMPARE(attributes.item(u"x"_s, u"/d/x"_s), expected);
    }

    // ---------------------------------------------------------------- STATUS

    void statusTranslation_data()
    {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("isError");
        QTest::addColumn<PemoError::Kind>("kind");
        QTest::addColumn<QString>("german");
        QTest::addColumn<QString>("english");

        const QString path = u"/a"_s;
        QTest::newRow("0 OK") << 0u << u"Success"_s << false << Kind::generic << QString() << QString();
        QTest::newRow("1 EOF") << 1u << u"End of file"_s << false << Kind::generic << QString() << QString();
        QTest::newRow("2 NO_SUCH_FILE") << 2u << u"No such file"_s << true << Kind::notFound << path << path;
        QTest::newRow("3 PERMISSION_DENIED") << 3u << u"Permission denied"_s << true << Kind::permissionDenied
                                             << path << path;
        QTest::newRow("4 FAILURE with message")
            << 4u << u"disk full"_s << true << Kind::generic
            << u"Der Server hat die Aktion für „/a“ abgelehnt (disk full)."_s
            << u"The server refused the action for “/a” (disk full)."_s;
        QTest::newRow("4 FAILURE without message")
            << 4u << QString() << true << Kind::generic << u"Der Server hat die Aktion für „/a“ abgelehnt."_s
            << u"The server refused the action for “/a”."_s;
        QTest::newRow("5 BAD_MESSAGE") << 5u << u"Bad message"_s << true << Kind::generic
                                       << u"Der Server hat die Aktion für „/a“ abgelehnt (Bad message)."_s
                                       << u"The server refused the action for “/a” (Bad message)."_s;
        QTest::newRow("6 NO_CONNECTION") << 6u << u"x"_s << true << Kind::connectionLost << QString() << QString();
        QTest::newRow("7 CONNECTION_LOST") << 7u << u"x"_s << true << Kind::connectionLost << QString() << QString();
        QTest::newRow("8 OP_UNSUPPORTED") << 8u << u"Operation unsupported"_s << true << Kind::unsupported
                                          << u"Diese Aktion"_s << u"This action"_s;
        QTest::newRow("9 undefined") << 9u << QString() << true << Kind::generic
                                     << u"Der Server hat die Aktion für „/a“ abgelehnt."_s
                                     << u"The server refused the action for “/a”."_s;
        QTest::newRow("4294967295 undefined") << 0xFFFFFFFFu << u"?"_s << true << Kind::generic
                                              << u"Der Server hat die Aktion für „/a“ abgelehnt (?)."_s
                                              << u"The server refused the action for “/a” (?)."_s;
    }
    void statusTranslation()
    {
        QFETCH(quint32, code);
        QFETCH(QString, message);
        QFETCH(bool, isError);
        QFETCH(PemoError::Kind, kind);
        QFETCH(QString, german);
        QFETCH(QString, english);

        for (const bool inGerman : {true, false}) {
            LanguageScope scope(inGerman ? QStringList{u"de-DE"_s} : QStringList{u"en-US"_s});
            const std::optional<PemoError> error = statusError(code, message, u"/a"_s);
            QCOMPARE(error.has_value(), isError);
            if (!error)
                continue;
            QCOMPARE(error->kind(), kind);
            QCOMPARE(error->payload(), inGerman ? german : english);

            // The same through checkStatus on a reply as it comes from the wire.
            const SFTPReply reply{Wire::Type::status, Wire::uint32(code) + Wire::string(message) + Wire::string(u"en"_s)};
            const auto thrown = errorOf([&] { checkStatus(reply, u"/a"_s); });
            QVERIFY(thrown);
            QCOMPARE(*thrown, *error);
        }
    }

    void refusalTextInTheSystemLanguage()
    {
        // Registered twice by CTest, under German and under English.
        const bool german = qgetenv("LANGUAGE").startsWith("de");
        const auto error = statusError(4, u"nope"_s, u"/x y"_s);
        QVERIFY(error);
        QCOMPARE(userMessage(*error), german ? u"Der Server hat die Aktion für „/x y“ abgelehnt (nope)."_s
                                             : u"The server refused the action for “/x y” (nope)."_s);
        QCOMPARE(userMessage(*statusError(8, {}, u"/"_s)),
                 german ? u"Diese Aktion wird noch nicht unterstützt."_s : u"This action is not supported yet."_s);
    }

    void checkStatusPassesAndRejectsShortReplies()
    {
        const SFTPReply ok{Wire::Type::status, statusBody(0, "Success")};
        QCOMPARE(checkStatus(ok, u"/a"_s), ok);
        const SFTPReply eof{Wire::Type::status, statusBody(1)};
        QCOMPARE(checkStatus(eof, u"/a"_s), eof);
        const SFTPReply other{Wire::Type::handle, QByteArray("whatever")};
        QCOMPARE(checkStatus(other, u"/a"_s), other);

        // Too short for its code: the server's fault, in words for the user.
        for (const bool inGerman : {true, false}) {
            LanguageScope scope(inGerman ? QStringList{u"de-DE"_s} : QStringList{u"en-US"_s});
            const auto tooShort =
                errorOf([] { checkStatus({Wire::Type::status, QByteArray::fromHex("0000")}, u"/a"_s); });
            QCOMPARE(tooShort, PemoError::generic(inGerman ? u"Unerwartete Antwort des Servers."_s
                                                           : u"Unexpected response from the server."_s));
            QCOMPARE(tooShort, SFTPClient::unexpectedReply());
        }
        // Code without message: the message counts as empty.
        LanguageScope english({u"en"_s});
        const auto error = errorOf([] { checkStatus({Wire::Type::status, Wire::uint32(4)}, u"/a"_s); });
        QVERIFY(error);
        QCOMPARE(error->payload(), u"The server refused the action for “/a”."_s);
    }

    // ---------------------------------------------------------------- request machinery

    void handshakeSendsInitAndTakesVersion()
    {
        Connection c;
        auto done = c.run([&] { c.client->handshake({}); });
        const Request init = c.server->next();
        QCOMPARE(init.type, Wire::Type::init);
        QCOMPARE(init.body, QByteArray::fromHex("00000003"));
        const QByteArray body = u32(3) + str("ext") + str("1"); // with an extension pair
        c.server->sendRaw(u32(quint32(1 + body.size())) + char(Wire::Type::version) + body);
        QVERIFY(ready(done));
        done.get();

        // Ids start at 1 after the handshake, then 2.
        auto first = c.run([&] { c.client->removeFile(u"/x"_s, {}); });
        const Request one = c.server->next();
        QCOMPARE(one.id, 1u);
        c.server->status(one.id, 0);
        first.get();
        auto second = c.run([&] { c.client->removeFile(u"/y"_s, {}); });
        const Request two = c.server->next();
        QCOMPARE(two.id, 2u);
        c.server->status(two.id, 0);
        second.get();
    }

    // The one-step rename over a file is used only where VERSION names it.
    void handshakeNotesThePosixRename_data()
    {
        QTest::addColumn<QByteArray>("extensions");
        QTest::addColumn<bool>("offered");
        QTest::newRow("no extensions") << QByteArray() << false;
        QTest::newRow("another one") << (str("ext") + str("1")) << false;
        QTest::newRow("among others") << (str("statvfs@openssh.com") + str("2") + str("posix-rename@openssh.com")
                                          + str("1") + str("fsync@openssh.com") + str("1"))
                                      << true;
        QTest::newRow("list cut short") << (str("posix-rename@openssh.com") + u32(5)) << false;
    }
    void handshakeNotesThePosixRename()
    {
        QFETCH(QByteArray, extensions);
        QFETCH(bool, offered);
        Connection c;
        auto done = c.run([&] { c.client->handshake({}); });
        QCOMPARE(c.server->next().type, Wire::Type::init);
        const QByteArray body = u32(3) + extensions;
        c.server->sendRaw(u32(quint32(1 + body.size())) + char(Wire::Type::version) + body);
        QVERIFY(ready(done));
        done.get();
        QCOMPARE(c.client->offersPosixRename(), offered);
    }

    void handshakeRejectsAnotherReply()
    {
        // A STATUS whose id field is 0 reaches the handshake's waiter.
        LanguageScope english({u"en"_s});
        Connection c;
        auto done = c.run([&] { c.client->handshake({}); });
        QCOMPARE(c.server->next().type, Wire::Type::init);
        c.server->status(0, 0);
        QVERIFY(ready(done));
        const auto error = errorOf([&] { done.get(); });
        QVERIFY(error);
        QCOMPARE(*error, PemoError::generic(u"Unexpected response from the server."_s));
    }

    void concurrentRequestsMatchedById()
    {
        Connection c;
        c.handshake();
        constexpr int threads = 8;
        constexpr int rounds = 25;
        std::atomic<int> wrong = 0;
        std::vector<std::future<void>> callers;
        for (int t = 0; t < threads; ++t) {
            callers.push_back(c.run([&, t] {
                for (int r = 0; r < rounds; ++r) {
                    const QString path = u"/f%1-%2"_s.arg(t).arg(r);
                    try {
                        if (c.client->stat(path, {}).size != t * 1000 + r)
                            ++wrong;
                    } catch (...) {
                        ++wrong;
                    }
                }
            }));
        }
        // Collect every outstanding request, answer them newest first, until all are done.
        int answered = 0;
        while (answered < threads * rounds) {
            QList<Request> batch{c.server->next()};
            while (!c.server->quiet(20ms) && batch.size() < threads)
                batch.append(c.server->next());
            for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
                QCOMPARE(it->type, Wire::Type::stat);
                const QStringList parts = it->reader().string().mid(2).split(u'-');
                const quint64 size = parts[0].toULongLong() * 1000 + parts[1].toULongLong();
                c.server->attrs(it->id, attributeBlock(size, 0100644, {}));
            }
            answered += int(batch.size());
        }
        for (auto& caller : callers)
            QVERIFY(ready(caller));
        QCOMPARE(wrong.load(), 0);
    }

    void strayFramesAreDropped()
    {
        Connection c;
        c.handshake();
        auto call = c.run([&] { return c.client->stat(u"/s"_s, {}); });
        const Request request = c.server->next();
        c.server->attrs(request.id + 100, attributeBlock(1, {}, {}));         // nobody waits for this id
        c.server->sendRaw(u32(4) + char(Wire::Type::attrs) + QByteArray(3, 0)); // shorter than type + id
        c.server->sendRaw(u32(5) + char(Wire::Type::version) + u32(3));         // no handshake waits
        c.server->sendRaw(u32(0));                                               // empty frame skipped
        QVERIFY(!ready(call, 100ms));
        c.server->attrs(request.id, attributeBlock(5, {}, {}));
        QVERIFY(ready(call));
        QCOMPARE(call.get().size, 5);
        QVERIFY(c.client->isOpen());
    }

    void framesSplitAndJoinedAnyHow()
    {
        const QByteArray stream = Wire::packet(Wire::Type::attrs, 2, attributeBlock(22, {}, {})) + u32(0) +
                                  Wire::packet(Wire::Type::attrs, 1, attributeBlock(11, {}, {})) +
                                  Wire::packet(Wire::Type::status, 3, statusBody(2, "gone"));
        // The stream cut into the given pieces gives every request its own reply.
        const auto deliveredWhole = [&](const QList<QByteArrayView>& pieces) {
            auto transport = std::make_shared<RecordingTransport>();
            SFTPClient client(transport);
            auto a = client.start(Wire::Type::stat, Wire::string(u"/a"_s));
            auto b = client.start(Wire::Type::stat, Wire::string(u"/b"_s));
            auto d = client.start(Wire::Type::stat, Wire::string(u"/d"_s));
            if (transport->written.value(0) != Wire::packet(Wire::Type::stat, 1, Wire::string(u"/a"_s)))
                return false;
            for (const QByteArrayView piece : pieces)
                client.receive(piece);
            const bool open = client.isOpen();
            // A reply that never came fails its wait instead of blocking it.
            client.fail(PemoError::connectionLost());
            try {
                const SFTPReply missing = d.wait({});
                return open && Wire::Reader{a.wait({}).payload}.attributes().size == 11u &&
                    Wire::Reader{b.wait({}).payload}.attributes().size == 22u && missing.type == Wire::Type::status &&
                    errorOf([&] { checkStatus(missing, u"/d"_s); }) == PemoError::notFound(u"/d"_s);
            } catch (const PemoError&) {
                return false;
            }
        };

        // Byte by byte first, then what is left of the stream in one piece.
        const qsizetype split = stream.size() - 9;
        QList<QByteArrayView> bytes;
        for (qsizetype i = 0; i < split; ++i)
            bytes.append(QByteArrayView(stream).sliced(i, 1));
        bytes.append(QByteArrayView(stream).sliced(split));
        QVERIFY(deliveredWhole(bytes));
        // Two pieces cut anywhere: whole frames and the start of the next in the first.
        for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
            const QByteArrayView whole(stream);
            QVERIFY2(deliveredWhole({whole.first(cut), whole.sliced(cut)}), qPrintable(QString::number(cut)));
        }
    }

    void frameLengthIsBounded()
    {
        // The largest accepted frame still arrives whole.
        {
            auto transport = std::make_shared<RecordingTransport>();
            SFTPClient client(transport);
            auto read = client.start(Wire::Type::read, {});
            const QByteArray payload(Wire::maxFrameLength - 5, 'x');
            client.receive(u32(Wire::maxFrameLength) + char(Wire::Type::data) + u32(1) + payload);
            QCOMPARE(read.wait({}).payload.size(), payload.size());
            QVERIFY(client.isOpen());
            QCOMPARE(transport->closes.load(), 0);
        }
        // One byte more ends the connection at once, before the frame's bytes arrive.
        Connection c;
        c.handshake();
        auto waiting = c.run([&] { return c.client->stat(u"/w"_s, {}); });
        const Request request = c.server->next();
        c.server->sendRaw(u32(Wire::maxFrameLength + 1) + char(Wire::Type::attrs) + u32(request.id));
        QVERIFY(ready(waiting));
        QCOMPARE(errorOf([&] { waiting.get(); }), PemoError::connectionLost());
        QCOMPARE(c.transport->closes.load(), 1); // the owner is told to end the stream
        QVERIFY(c.server->sawEnd());
        QCOMPARE(c.client->closedError(), PemoError::connectionLost());
        const int writes = c.transport->writes;
        QCOMPARE(errorOf([&] { c.client->stat(u"/later"_s, {}); }), PemoError::connectionLost());
        QCOMPARE(c.transport->writes.load(), writes); // nothing written once closed
    }

    void stopTokenCancelsAWaitingCall()
    {
        Connection c;
        c.handshake();
        std::stop_source stop;
        auto call = c.run([&] { c.client->createDirectory(u"/slow"_s, stop.get_token()); });
        const Request request = c.server->next();
        QCOMPARE(request.type, Wire::Type::mkdir);
        QVERIFY(!ready(call, 100ms)); // the server does not answer
        stop.request_stop();
        QVERIFY(ready(call));
        QCOMPARE(errorOf([&] { call.get(); }), PemoError::cancelled());

        // Its late reply is dropped; the connection goes on with the next id.
        c.server->status(request.id, 4, "late");
        auto next = c.run([&] { return c.client->homeDirectory({}); });
        const Request realpath = c.server->next();
        QCOMPARE(realpath.id, request.id + 1);
        c.server->names(realpath.id, {{"/home/u", attributeBlock({}, {}, {})}});
        QVERIFY(ready(next));
        QCOMPARE(next.get(), u"/home/u"_s);

        // A token stopped before the call sends nothing.
        const int writes = c.transport->writes;
        QCOMPARE(errorOf([&] { c.client->removeFile(u"/x"_s, stop.get_token()); }), PemoError::cancelled());
        QCOMPARE(c.transport->writes.load(), writes);
        QVERIFY(c.server->quiet());
    }

    void abandonedPendingRequestDropsItsReply()
    {
        auto transport = std::make_shared<RecordingTransport>();
        SFTPClient client(transport);
        {
            auto dropped = client.start(Wire::Type::stat, Wire::string(u"/a"_s));
        }
        auto kept = client.start(Wire::Type::stat, Wire::string(u"/b"_s));
        client.receive(Wire::packet(Wire::Type::attrs, 1, attributeBlock(1, {}, {})));
        client.receive(Wire::packet(Wire::Type::attrs, 2, attributeBlock(2, {}, {})));
        QCOMPARE(Wire::Reader{kept.wait({}).payload}.attributes().size, 2u);
        QVERIFY(client.isOpen());
    }

    void connectionEndFailsEveryWaitingRequest()
    {
        Connection c;
        c.handshake();
        std::vector<std::future<void>> calls;
        for (int i = 0; i < 5; ++i)
            calls.push_back(c.run([&, i] { c.client->removeFile(u"/r%1"_s.arg(i), {}); }));
        for (int i = 0; i < 5; ++i)
            c.server->next();
        c.serverHangsUp();
        for (auto& call : calls) {
            QVERIFY(ready(call));
            QCOMPARE(errorOf([&] { call.get(); }), PemoError::connectionLost());
        }
        QVERIFY(!c.client->isOpen());
        QCOMPARE(errorOf([&] { c.client->list(u"/"_s, {}); }), PemoError::connectionLost());
    }

    void firstRecordedErrorStays()
    {
        auto transport = std::make_shared<RecordingTransport>();
        SFTPClient client(transport);
        auto waiting = client.start(Wire::Type::stat, {});
        client.fail(PemoError::generic(u"first"_s));
        client.fail(PemoError::connectionLost());
        QCOMPARE(errorOf([&] { waiting.wait({}); }), PemoError::generic(u"first"_s));
        QCOMPARE(client.closedError(), PemoError::generic(u"first"_s));
        QCOMPARE(errorOf([&] { client.stat(u"/a"_s, {}); }), PemoError::generic(u"first"_s));
        QCOMPARE(transport->written.size(), 1);
    }

    void failedWriteLosesTheConnection()
    {
        auto transport = std::make_shared<RecordingTransport>();
        SFTPClient client(transport);
        auto earlier = client.start(Wire::Type::stat, {});
        transport->failWrites = true;
        QCOMPARE(errorOf([&] { client.removeFile(u"/a"_s, {}); }), PemoError::connectionLost());
        // A half-written packet would garble everything after it, so the whole client closes.
        QCOMPARE(errorOf([&] { earlier.wait({}); }), PemoError::connectionLost());
        QVERIFY(!client.isOpen());
        QCOMPARE(transport->closes.load(), 1);
    }

    // ---------------------------------------------------------------- operations

    void metadataRequests_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<quint8>("type");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("createDirectory") << 0 << Wire::Type::mkdir << (str("/d ä") + u32(0));
        QTest::newRow("removeFile") << 1 << Wire::Type::remove << str("/d ä");
        QTest::newRow("removeDirectory") << 2 << Wire::Type::rmdir << str("/d ä");
        QTest::newRow("rename") << 3 << Wire::Type::rename << (str("/d ä") + str("/to"));
        QTest::newRow("posixRename") << 7 << Wire::Type::extended
                                     << (str("posix-rename@openssh.com") + str("/d ä") + str("/to"));
        QTest::newRow("setPermissions masks 0100644") << 4 << Wire::Type::setstat << (str("/d ä") + u32(4) + u32(0644));
        QTest::newRow("setModificationDate before 1970")
            << 5 << Wire::Type::setstat << (str("/d ä") + u32(8) + u32(0) + u32(0));
        QTest::newRow("setModificationDate 2^32 - 1")
            << 6 << Wire::Type::setstat << (str("/d ä") + u32(8) + u32(0xFFFFFFFF) + u32(0xFFFFFFFF));
    }
    void metadataRequests()
    {
        QFETCH(int, operation);
        QFETCH(quint8, type);
        QFETCH(QByteArray, body);
        const QString path = u"/d ä"_s;
        auto run = [&](SFTPClient& client) {
            switch (operation) {
            case 0: client.createDirectory(path, {}); break;
            case 1: client.removeFile(path, {}); break;
            case 2: client.removeDirectory(path, {}); break;
            case 3: client.rename(path, u"/to"_s, {}); break;
            case 4: client.setPermissions(path, 0100644, {}); break;
            case 5: client.setModificationDate(path, utc(-5), {}); break;
            case 7: client.posixRename(path, u"/to"_s, {}); break;
            default: client.setModificationDate(path, utc(4294967295LL), {}); break;
            }
        };
        Connection c;
        c.handshake();
        // Any reply that is not a STATUS error counts as success ...
        for (const QByteArray& okReply : {Wire::packet(Wire::Type::status, 0, statusBody(0)),
                                          Wire::packet(Wire::Type::status, 0, statusBody(1)),
                                          Wire::packet(Wire::Type::handle, 0, str("h"))}) {
            auto call = c.run([&] { run(*c.client); });
            const Request request = c.server->next();
            QCOMPARE(request.type, type);
            QCOMPARE(request.body, body);
            c.server->reply(quint8(okReply[4]), request.id, okReply.sliced(9));
            QVERIFY(ready(call));
            call.get();
        }
        // ... and a STATUS error names the operation's own path (rename: the source).
        auto call = c.run([&] { run(*c.client); });
        c.server->status(c.server->next().id, 3, "no");
        QVERIFY(ready(call));
        QCOMPARE(errorOf([&] { call.get(); }), PemoError::permissionDenied(path));
    }

    void homeDirectoryReplies()
    {
        Connection c;
        c.handshake();
        auto ask = [&](auto answer) {
            auto call = c.run([&] { return c.client->homeDirectory({}); });
            const Request request = c.server->next();
            if (request.type != Wire::Type::realpath || request.body != str("."))
                throw std::runtime_error("not REALPATH .");
            answer(request.id);
            if (!ready(call))
                throw std::runtime_error("no answer");
            return call;
        };
        auto named = ask([&](quint32 id) {
            c.server->names(id, {{"/home/ü", attributeBlock({}, {}, {})}, {"/other", attributeBlock({}, {}, {})}});
        });
        QCOMPARE(named.get(), u"/home/ü"_s);

        auto ok = ask([&](quint32 id) { c.server->status(id, 0); });
        QCOMPARE(errorOf([&] { ok.get(); }), PemoError::generic(u"realpath"_s));
        auto denied = ask([&](quint32 id) { c.server->status(id, 3); });
        QCOMPARE(errorOf([&] { denied.get(); }), PemoError::permissionDenied(u"."_s));
        auto empty = ask([&](quint32 id) { c.server->reply(Wire::Type::name, id, u32(0)); });
        QCOMPARE(errorOf([&] { empty.get(); }), SFTPClient::unexpectedReply());
    }

    void statReplies()
    {
        Connection c;
        c.handshake();
        auto stat = [&](const QString& path) {
            return c.run([&c, path] { return c.client->stat(path, {}); });
        };

        auto link = stat(u"/srv//data/link/"_s);
        Request request = c.server->next();
        QCOMPARE(request.type, Wire::Type::stat);
        QCOMPARE(request.body, str("/srv//data/link/")); // sent as given
        c.server->attrs(request.id, attributeBlock(4096, 040750, 1000));
        QVERIFY(ready(link));
        // STAT follows links: the target's description, never a link.
        QCOMPARE(link.get(), (FileItem{u"link"_s, u"/srv/data/link"_s, true, false, 4096, utc(1000), quint16(0750)}));

        auto missing = stat(u"/a//b/"_s);
        c.server->status(c.server->next().id, 2, "No such file");
        QVERIFY(ready(missing));
        QCOMPARE(errorOf([&] { missing.get(); }), PemoError::notFound(u"/a//b/"_s));

        auto odd = stat(u"/odd"_s);
        c.server->handle(c.server->next().id, "h");
        QVERIFY(ready(odd));
        QCOMPARE(errorOf([&] { odd.get(); }), PemoError::notFound(u"/odd"_s));

        auto truncated = stat(u"/t"_s);
        c.server->reply(Wire::Type::attrs, c.server->next().id, QByteArray::fromHex("00000001" "0000"));
        QVERIFY(ready(truncated));
        QCOMPARE(errorOf([&] { truncated.get(); }), SFTPClient::unexpectedReply());
        QVERIFY(c.client->isOpen()); // a malformed reply fails the call, not the connection
    }

    void listingReadsFiltersAndResolvesLinks()
    {
        Connection c;
        c.handshake();
        auto call = c.run([&] { return c.client->list(u"/srv"_s, {}); });

        const QByteArray handle("\0\xff\x80h", 4); // raw bytes, not text
        Request opendir = c.server->next();
        QCOMPARE(opendir.type, Wire::Type::opendir);
        QCOMPARE(opendir.body, str("/srv"));
        c.server->handle(opendir.id, handle);

        Request readdir = c.server->next();
        QCOMPARE(readdir.type, Wire::Type::readdir);
        QCOMPARE(readdir.body, str(handle));
        c.server->names(readdir.id, {
                                        {".", attributeBlock(0, 040755, {})},
                                        {"..", attributeBlock(0, 040755, {})},
                                        {"dir", attributeBlock(4096, 040755, 100)},
                                        {"", attributeBlock(1, 0100644, {})},
                                        {"a/b", attributeBlock(1, 0100644, {})},
                                        {QByteArray("nul\0x", 5), attributeBlock(1, 0100644, {})},
                                        {"link", attributeBlock(9, 0120777, 200)},
                                    });
        readdir = c.server->next();
        QCOMPARE(readdir.type, Wire::Type::readdir);
        c.server->names(readdir.id, {
                                        {"plain", attributeBlock({}, {}, {})},
                                        {"dangling", attributeBlock(7, 0120777, {})},
                                        {"..", attributeBlock({}, {}, {})},
                                    });
        readdir = c.server->next();
        c.server->status(readdir.id, 1, "End of file");

        const Request close = c.server->next();
        QCOMPARE(close.type, Wire::Type::close);
        QCOMPARE(close.body, str(handle));
        c.server->status(close.id, 4, "close failed"); // ignored

        Request stat = c.server->next();
        QCOMPARE(stat.type, Wire::Type::stat);
        QCOMPARE(stat.body, str("/srv/link"));
        c.server->attrs(stat.id, attributeBlock(4096, 040700, 999));
        stat = c.server->next();
        QCOMPARE(stat.body, str("/srv/dangling"));
        c.server->status(stat.id, 2, "No such file");

        QVERIFY(ready(call));
        const QList<FileItem> expected{
            {u"dir"_s, u"/srv/dir"_s, true, false, 4096, utc(100), quint16(0755)},
            // The link keeps its own date and mode, takes the target's folder flag and size.
            {u"link"_s, u"/srv/link"_s, true, true, 4096, utc(200), quint16(0777)},
            {u"plain"_s, u"/srv/plain"_s, false, false, 0, {}, {}},
            {u"dangling"_s, u"/srv/dangling"_s, false, true, 7, {}, quint16(0777)},
        };
        QCOMPARE(call.get(), expected);
        QVERIFY(c.server->quiet());
    }

    void listingOfAnEmptyFolderStillCloses()
    {
        Connection c;
        c.handshake();
        auto call = c.run([&] { return c.client->list(u"/"_s, {}); });
        c.server->handle(c.server->next().id, "H");
        c.server->status(c.server->next().id, 1);
        const Request close = c.server->next();
        QCOMPARE(close.type, Wire::Type::close);
        c.server->status(close.id, 0);
        QVERIFY(ready(call));
        QVERIFY(call.get().isEmpty());
    }

    void listingFailures()
    {
        Connection c;
        c.handshake();
        auto list = [&](const QString& path) {
            return c.run([&c, path] { return c.client->list(path, {}); });
        };

        auto missing = list(u"/none"_s);
        c.server->status(c.server->next().id, 2);
        QVERIFY(ready(missing));
        QCOMPARE(errorOf([&] { missing.get(); }), PemoError::notFound(u"/none"_s));

        auto odd = list(u"/odd"_s);
        c.server->attrs(c.server->next().id, attributeBlock({}, {}, {}));
        QVERIFY(ready(odd));
        QCOMPARE(errorOf([&] { odd.get(); }), PemoError::notFound(u"/odd"_s));

        // A NAME reply too short for its count ends the listing; the handle is still closed.
        auto shortName = list(u"/short"_s);
        c.server->handle(c.server->next().id, "H");
        c.server->reply(Wire::Type::name, c.server->next().id, u32(2) + str("one") + str("l") + u32(0));
        QVERIFY(ready(shortName));
        QCOMPARE(errorOf([&] { shortName.get(); }), SFTPClient::unexpectedReply());
        QCOMPARE(c.server->next().type, Wire::Type::close);

        // A READDIR refused by the server.
        auto refused = list(u"/ref"_s);
        c.server->handle(c.server->next().id, "H");
        c.server->status(c.server->next().id, 3);
        QVERIFY(ready(refused));
        QCOMPARE(errorOf([&] { refused.get(); }), PemoError::permissionDenied(u"/ref"_s));
        QCOMPARE(c.server->next().type, Wire::Type::close);
    }

    void listingCancelledWhileWaiting()
    {
        Connection c;
        c.handshake();
        std::stop_source stop;
        auto call = c.run([&] { return c.client->list(u"/big"_s, stop.get_token()); });
        c.server->handle(c.server->next().id, "H");
        QCOMPARE(c.server->next().type, Wire::Type::readdir);
        stop.request_stop();
        QVERIFY(ready(call));
        QCOMPARE(errorOf([&] { call.get(); }), PemoError::cancelled());
        QCOMPARE(c.server->next().type, Wire::Type::close); // the handle is not left open
    }

    // ---------------------------------------------------------------- a hostile server

    // Every misbehaviour fails the one call with a PemoError that says what happened, in
    // bounded time and memory, and leaves the connection usable. A listing it ends still
    // closes its handle.
    void hostileServer_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<SFTPListingLimits>("limits");
        QTest::addColumn<QString>("error"); // generic, in English
        QTest::addColumn<bool>("closesHandle");

        const Call list = [](SFTPClient& client) { client.list(u"/big"_s, {}); };
        const QString unexpected = u"Unexpected response from the server."_s;
        const auto entries = [](int count, const QByteArray& name) {
            QList<NameEntry> list;
            for (int i = 0; i < count; ++i)
                list.append({name, attributeBlock(1, 0100644, {})});
            return nameBody(list);
        };
        SFTPListingLimits fewEntries;
        fewEntries.entries = 1000;
        SFTPListingLimits fewBytes;
        fewBytes.bytes = 1024 * 1024;

        QTest::newRow("listing without end")
            << list << everyListing(Wire::Type::name, entries(100, "f")) << fewEntries
            << u"“/big” holds more than 1000 entries; the listing was stopped."_s << true;
        QTest::newRow("listing without end, every entry dropped")
            << list << everyListing(Wire::Type::name, entries(100, "..")) << fewEntries
            << u"“/big” holds more than 1000 entries; the listing was stopped."_s << true;
        // At the real bounds: entries that are dropped cost no memory, so the bound on entries
        // is reached quickly and shows where it lies.
        QTest::newRow("listing without end, every entry dropped, real bounds")
            << list << everyListing(Wire::Type::name, entries(5000, "..")) << SFTPListingLimits{}
            << u"“/big” holds more than 2000000 entries; the listing was stopped."_s << true;
        SFTPListingLimits fewKept;
        fewKept.keptBytes = 1024 * 1024;
        QTest::newRow("listing without end, memory kept")
            << list << everyListing(Wire::Type::name, entries(100, QByteArray(200, 'k'))) << fewKept
            << u"The listing of “/big” is larger than 1 MiB and was stopped."_s << true;
        QTest::newRow("listing without end, long names")
            << list << everyListing(Wire::Type::name, entries(2, QByteArray(60000, 'n'))) << fewBytes
            << u"The listing of “/big” is larger than 1 MiB and was stopped."_s << true;
        QTest::newRow("listing of empty NAME replies without end")
            << list << everyListing(Wire::Type::name, u32(0)) << SFTPListingLimits{}
            << u"The server does not end the listing of “/big”: 100 empty replies in a row."_s << true;
        QTest::newRow("NAME count 4294967295")
            << list << everyListing(Wire::Type::name, u32(0xFFFFFFFF) + entries(1, "a").sliced(4))
            << SFTPListingLimits{} << unexpected << true;
        QTest::newRow("NAME count larger than its entries")
            << list << everyListing(Wire::Type::name, u32(3) + entries(2, "a").sliced(4)) << SFTPListingLimits{}
            << unexpected << true;
        QTest::newRow("NAME entry cut short in its attributes")
            << list << everyListing(Wire::Type::name, u32(1) + str("a") + str("l") + u32(Wire::AttributeFlag::size))
            << SFTPListingLimits{} << unexpected << true;
        QTest::newRow("OPENDIR handle longer than its bytes")
            << list << always(Wire::Type::handle, u32(8) + "ab") << SFTPListingLimits{} << unexpected << false;
        QTest::newRow("STATUS too short for its code")
            << Call([](SFTPClient& client) { client.removeFile(u"/x"_s, {}); }) << always(Wire::Type::status, u32(0).left(2))
            << SFTPListingLimits{} << unexpected << false;
        QTest::newRow("STATUS of a WRITE too short")
            << Call([](SFTPClient& client) { client.startWrite("H", 0, "x").result(u"/x"_s, {}); })
            << always(Wire::Type::status, u32(4).left(3)) << SFTPListingLimits{} << unexpected << false;
        QTest::newRow("ATTRS too short")
            << Call([](SFTPClient& client) { client.stat(u"/x"_s, {}); })
            << always(Wire::Type::attrs, u32(Wire::AttributeFlag::size) + u32(0)) << SFTPListingLimits{} << unexpected
            << false;
        QTest::newRow("REALPATH answered by NAME without a name")
            << Call([](SFTPClient& client) { client.homeDirectory({}); }) << always(Wire::Type::name, u32(0))
            << SFTPListingLimits{} << unexpected << false;
        QTest::newRow("REALPATH answered by NAME count 4294967295 and nothing")
            << Call([](SFTPClient& client) { client.homeDirectory({}); }) << always(Wire::Type::name, u32(0xFFFFFFFF))
            << SFTPListingLimits{} << unexpected << false;
        QTest::newRow("OPEN handle longer than its bytes")
            << Call([](SFTPClient& client) { client.open(u"/x"_s, Wire::OpenFlag::read, {}); })
            << always(Wire::Type::handle, u32(100) + "H") << SFTPListingLimits{} << unexpected << false;
        // Cut to the length asked for, a short last piece padded by the server would pass for a
        // whole one, and the padding would end up in the file.
        QTest::newRow("DATA longer than asked for")
            << Call([](SFTPClient& client) { client.read("H", 0, 4, u"/x"_s, {}); })
            << everyRead(Wire::Type::data, str(QByteArray("ab\0\0\0\0\0\0", 8))) << SFTPListingLimits{} << unexpected << false;
        QTest::newRow("DATA longer than its bytes")
            << Call([](SFTPClient& client) { client.read("H", 0, 4, u"/x"_s, {}); })
            << everyRead(Wire::Type::data, u32(4) + "ab") << SFTPListingLimits{} << unexpected << false;

        // 200 KiB of escape sequences and line breaks, forged log lines among them.
        QByteArray flood;
        while (flood.size() < 200 * 1024)
            flood += "\x1b[2J\x1b[31mrefused\r\n2024-05-01T09:30:05Z  [SUCCESS]  forged\n";
        QTest::newRow("STATUS message of 200 KiB")
            << Call([](SFTPClient& client) { client.removeFile(u"/x"_s, {}); })
            << always(Wire::Type::status, statusBody(4, flood)) << SFTPListingLimits{}
            << u"The server refused the action for “/x” ("_s + boundedServerText(QString::fromUtf8(flood)) + u")."_s
            << false;
    }
    void hostileServer()
    {
        QFETCH(Call, call);
        QFETCH(Answer, answer);
        QFETCH(SFTPListingLimits, limits);
        QFETCH(QString, error);
        QFETCH(bool, closesHandle);

        LanguageScope english({u"en"_s});
        Connection c(limits);
        c.handshake();
        HostileServer hostile(*c.server, answer);
        auto done = c.run([&] {
            try {
                call(*c.client);
            } catch (const PemoError& failure) {
                return QString::fromLatin1(failure.what()) + u'(' + failure.payload() + u')';
            } catch (const std::exception& other) {
                return u"not a PemoError: "_s + QString::fromUtf8(other.what());
            }
            return u"none"_s;
        });
        // The real bounds mean two million entries read: with the sanitizers on a busy machine
        // that takes minutes, and the limit is only there to catch a call that never ends.
        QVERIFY(ready(done, 300s));
        QCOMPARE(done.get(), u"generic("_s + error + u')');
        if (closesHandle)
            QVERIFY(hostile.saw(Wire::Type::close));
        QVERIFY(c.client->isOpen()); // a malformed reply fails the call, not the connection
    }

    void handleOperations()
    {
        LanguageScope english({u"en"_s});
        Connection c;
        c.handshake();
        const QByteArray handle("\x01\x00\x02", 3);

        auto opened = c.run([&] { return c.client->open(u"/f"_s, Wire::OpenFlag::write | Wire::OpenFlag::creat, {}); });
        Request request = c.server->next();
        QCOMPARE(request.type, Wire::Type::open);
        QCOMPARE(request.body, str("/f") + u32(0x0A) + u32(0));
        c.server->handle(request.id, handle);
        QVERIFY(ready(opened));
        QCOMPARE(opened.get(), handle);

        auto notAHandle = c.run([&] { return c.client->open(u"/g"_s, 1, {}); });
        c.server->status(c.server->next().id, 0);
        QVERIFY(ready(notAHandle));
        QCOMPARE(errorOf([&] { notAHandle.get(); }), PemoError::notFound(u"/g"_s));

        // Several reads in flight from one thread, answered out of order.
        auto r0 = c.client->startRead(handle, 0, 10);
        auto r1 = c.client->startRead(handle, 10, 10);
        auto r2 = c.client->startRead(handle, 0x100000000ULL, 10);
        const Request q0 = c.server->next();
        const Request q1 = c.server->next();
        const Request q2 = c.server->next();
        QCOMPARE(q0.type, Wire::Type::read);
        QCOMPARE(q0.body, str(handle) + u64(0) + u32(10));
        QCOMPARE(q2.body, str(handle) + u64(0x100000000ULL) + u32(10));
        c.server->status(q2.id, 1);
        c.server->data(q1.id, "0123456789");
        c.server->data(q0.id, "short");
        QCOMPARE(SFTPClient::readResult(r0.wait({}), 10, u"/f"_s), QByteArray("short"));
        QCOMPARE(SFTPClient::readResult(r1.wait({}), 10, u"/f"_s), QByteArray("0123456789"));
        QCOMPARE(SFTPClient::readResult(r2.wait({}), 10, u"/f"_s), QByteArray());
        // More than was asked for is no answer to the READ.
        QCOMPARE(errorOf([] {
                     SFTPClient::readResult({Wire::Type::data, str("0123456789a")}, 10, u"/f"_s);
                 }),
                 SFTPClient::unexpectedReply());

        auto failedRead = c.run([&] { return c.client->read(handle, 0, 4, u"/f"_s, {}); });
        c.server->status(c.server->next().id, 4, "io");
        QVERIFY(ready(failedRead));
        QCOMPARE(errorOf([&] { failedRead.get(); }),
                 PemoError::generic(u"The server refused the action for “/f” (io)."_s));

        auto shortData = c.run([&] { return c.client->read(handle, 0, 4, u"/f"_s, {}); });
        c.server->reply(Wire::Type::data, c.server->next().id, u32(4) + "ab");
        QVERIFY(ready(shortData));
        QCOMPARE(errorOf([&] { shortData.get(); }), SFTPClient::unexpectedReply());

        auto written = c.run([&] { c.client->write(handle, 7, "xyz", u"/f"_s, {}); });
        request = c.server->next();
        QCOMPARE(request.type, Wire::Type::write);
        QCOMPARE(request.body, str(handle) + u64(7) + str("xyz"));
        c.server->status(request.id, 3);
        QVERIFY(ready(written));
        QCOMPARE(errorOf([&] { written.get(); }), PemoError::permissionDenied(u"/f"_s));

        auto closed = c.run([&] { c.client->close(handle, u"/f"_s, {}); });
        request = c.server->next();
        QCOMPARE(request.type, Wire::Type::close);
        QCOMPARE(request.body, str(handle));
        c.server->status(request.id, 0);
        QVERIFY(ready(closed));
        closed.get();

        c.client->closeInBackground(handle); // returns without a reply
        request = c.server->next();
        QCOMPARE(request.type, Wire::Type::close);
        c.server->status(request.id, 4); // dropped
        QVERIFY(c.client->isOpen());
    }

    // ---------------------------------------------------------------- a real server

    void againstLocalSftpServer()
    {
        if (!QFileInfo(QString::fromLatin1(LocalServer::program)).isExecutable()) {
            testing::reportMissingServer(u"no /usr/lib/openssh/sftp-server (openssh-server)"_s, __FILE__, __LINE__);
            return;
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        LocalServer server(root);
        SFTPClient& client = *server.client;
        const std::stop_token none;

        QCOMPARE(client.homeDirectory(none), root);

        const QString folder = root + u"/Ordner ä"_s;
        client.createDirectory(folder, none);
        QVERIFY(QFileInfo(folder).isDir());
        const auto twice = errorOf([&] { client.createDirectory(folder, none); });
        QVERIFY(twice);
        QCOMPARE(twice->kind(), Kind::generic);
        QVERIFY(twice->payload().contains(folder));

        // Pipelined writes, then pipelined reads of the same file.
        const QString file = folder + u"/data.bin"_s;
        QByteArray content;
        for (int i = 0; i < 100000; ++i)
            content += char(i * 7);
        QByteArray handle = client.open(file, Wire::OpenFlag::write | Wire::OpenFlag::creat | Wire::OpenFlag::trunc, none);
        std::vector<SFTPClient::PendingRequest> writes;
        for (qsizetype offset = 0; offset < content.size(); offset += 32768)
            writes.push_back(client.startWrite(handle, quint64(offset), content.mid(offset, 32768)));
        for (auto& write : writes)
            write.result(file, none);
        client.close(handle, file, none);

        handle = client.open(file, Wire::OpenFlag::read, none);
        std::vector<SFTPClient::PendingRequest> reads;
        for (int i = 0; i < 4; ++i)
            reads.push_back(client.startRead(handle, quint64(i) * 32768, 32768));
        QByteArray back;
        for (auto& read : reads)
            back += SFTPClient::readResult(read.wait(none), 32768, file);
        QCOMPARE(back, content);
        QCOMPARE(client.read(handle, quint64(content.size()), 100, file, none), QByteArray()); // end of file
        client.closeInBackground(handle);

        client.setPermissions(file, 0100640, none);
        client.setModificationDate(file, QDateTime::fromMSecsSinceEpoch(1500000000900, QTimeZone::utc()), none);
        QCOMPARE(client.stat(file, none),
                 (FileItem{u"data.bin"_s, file, false, false, content.size(), utc(1500000000), quint16(0640)}));
        client.setModificationDate(file, utc(-100), none);
        QCOMPARE(client.stat(file, none).modified, utc(0));

        QVERIFY(QFile::link(folder, root + u"/to-folder"_s));
        QVERIFY(QFile::link(root + u"/nowhere"_s, root + u"/dangling"_s));
        QCOMPARE(client.stat(root + u"/to-folder"_s, none).isSymlink, false); // STAT follows links

        QList<FileItem> items = client.list(root, none);
        std::sort(items.begin(), items.end(), [](const FileItem& a, const FileItem& b) { return a.name < b.name; });
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].name, u"Ordner ä"_s);
        QCOMPARE(items[0].path, folder);
        QVERIFY(items[0].isDirectory && !items[0].isSymlink);
        QCOMPARE(items[1].name, u"dangling"_s);
        QVERIFY(!items[1].isDirectory && items[1].isSymlink);
        QCOMPARE(items[2].name, u"to-folder"_s);
        QVERIFY(items[2].isDirectory && items[2].isSymlink);
        QCOMPARE(items[2].permissions, quint16(0777)); // the link's own mode

        const QString missing = root + u"/nothing"_s;
        QCOMPARE(errorOf([&] { client.stat(missing, none); }), PemoError::notFound(missing));
        QCOMPARE(errorOf([&] { client.list(missing, none); }), PemoError::notFound(missing));
        QCOMPARE(errorOf([&] { client.open(missing, Wire::OpenFlag::read, none); }), PemoError::notFound(missing));

        const QString renamed = folder + u"/renamed.bin"_s;
        client.rename(file, renamed, none);
        QVERIFY(QFileInfo::exists(renamed) && !QFileInfo::exists(file));
        // A plain rename keeps an existing target; the one-step rename replaces it.
        const QString other = folder + u"/other.bin"_s;
        QVERIFY(testing::writeFile(other, "other"));
        QVERIFY(errorOf([&] { client.rename(other, renamed, none); }));
        QVERIFY(client.offersPosixRename());
        client.posixRename(other, renamed, none);
        QCOMPARE(testing::readFile(renamed), QByteArray("other"));
        QVERIFY(!QFileInfo::exists(other));
        const auto notEmpty = errorOf([&] { client.removeDirectory(folder, none); });
        QVERIFY(notEmpty);
        client.removeFile(renamed, none);
        client.removeDirectory(folder, none);
        QVERIFY(!QFileInfo::exists(folder));

        // Many threads on the one connection.
        std::atomic<int> wrong = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 40; ++i) {
                    const bool exists = (i + t) % 2 == 0;
                    const QString path = exists ? root : root + u"/none-%1"_s.arg(i);
                    try {
                        if (!client.stat(path, none).isDirectory || !exists)
                            ++wrong;
                    } catch (const PemoError& error) {
                        if (exists || error != PemoError::notFound(path))
                            ++wrong;
                    }
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        QCOMPARE(wrong.load(), 0);
    }

    void localServerPermissionDenied()
    {
        if (!QFileInfo(QString::fromLatin1(LocalServer::program)).isExecutable()) {
            testing::reportMissingServer(u"no /usr/lib/openssh/sftp-server (openssh-server)"_s, __FILE__, __LINE__);
            return;
        }
        if (::geteuid() == 0)
            QSKIP("root reads every folder");
        QTemporaryDir dir;
        const QString locked = dir.path() + u"/locked"_s;
        QVERIFY(QDir().mkdir(locked));
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        LocalServer server(dir.path());
        QCOMPARE(errorOf([&] { server.client->list(locked, {}); }), PemoError::permissionDenied(locked));
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void localServerExitFailsTheClient()
    {
        if (!QFileInfo(QString::fromLatin1(LocalServer::program)).isExecutable()) {
            testing::reportMissingServer(u"no /usr/lib/openssh/sftp-server (openssh-server)"_s, __FILE__, __LINE__);
            return;
        }
        QTemporaryDir dir;
        LocalServer server(dir.path());
        server.process->terminate();
        server.process->wait();
        QDeadlineTimer deadline(60000);
        while (server.client->isOpen() && !deadline.hasExpired())
            std::this_thread::sleep_for(10ms);
        QCOMPARE(server.client->closedError(), PemoError::connectionLost());
        QCOMPARE(errorOf([&] { server.client->homeDirectory({}); }), PemoError::connectionLost());
    }
};

QTEST_GUILESS_MAIN(SFTPClientTests)
#include "SFTPClientTests.moc"
