/*
 * Checks the parsing of FTP directory text, MLSD facts as well as LIST lines in Unix and DOS form,
 * and the writing of timestamps, all from literal strings and without a server. Most tests are
 * tables: a data function adds rows of input and expected items, and the test of the same name
 * runs once per row, parses the text and compares. The expected items come from small builders at
 * the top, and both sides are also turned into text so that a failure can be read. The current
 * moment is always handed to the LIST parser as a fixed value, so no result changes with the day
 * the tests run. The one process-wide state touched is TZ, which a scoped object sets and puts
 * back.
 */
#include <QtTest>

#include <QTimeZone>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "FTP/FTPListingParser.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

namespace {

// Leaving out the time gives midnight, which is also what a LIST line with a year instead of a
// time is expected to yield.
QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    // UTC is named because a QDateTime built without a zone is in local time, and the expected
    // values would then shift with the machine's setting.
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

// One line per item, every field shown, so that a failing comparison says what differs.
QStringList describe(const QList<FileItem>& items)
{
    // An absent time or mode prints as "-", so it can be told from a mode of 0, which prints as
    // "0". Modes are written in octal: 0755 shows as 755. The ISO form drops milliseconds, so
    // equal text alone does not prove equal items.
    QStringList lines;
    for (const FileItem& item : items) {
        // All values go into one arg() call, which replaces in a single pass; with chained calls a
        // name that itself holds "%2" would be filled in by the next value.
        lines.append(u"name=[%1] path=[%2] dir=%3 link=%4 size=%5 modified=%6 mode=%7"_s.arg(
            item.name, item.path, item.isDirectory ? u"y"_s : u"n"_s, item.isSymlink ? u"y"_s : u"n"_s,
            QString::number(item.size), item.modified ? item.modified->toUTC().toString(Qt::ISODate) : u"-"_s,
            item.permissions ? QString::number(*item.permissions, 8) : u"-"_s));
    }
    return lines;
}

// Builds the item a parser should return, with the path joined from folder and name. The root is a
// case of its own because it already ends in a slash: "/" and "a" give "/a", not "//a", while
// "/pub" and "src" give "/pub/src".
FileItem entry(const QString& folder, const QString& name, bool directory, bool link, qint64 size,
               std::optional<QDateTime> modified, std::optional<quint16> mode)
{
    const QString path = folder == u"/"_s ? u"/"_s + name : folder + u'/' + name;
    return FileItem{name, path, directory, link, size, modified, mode};
}

using Items = QList<FileItem>;

// Sets TZ for the life of the object, so that a result that depends on the local zone shows.
class ZoneOverride {
public:
    // The environment belongs to the whole process, so two of these must be nested, not
    // interleaved, and no other thread should be reading the zone meanwhile.
    explicit ZoneOverride(const char* zone)
    {
        // The old value is copied before setenv, since the pointer from getenv may refer to
        // storage that the next call changes. tzset then makes the C library take up the new zone.
        if (const char* old = std::getenv("TZ"))
            m_old = QByteArray(old);
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Runs on an early return from a failed QCOMPARE too, so a failing row does not leave its zone
    // to the next one. A TZ that was not set is removed rather than set to an empty string,
    // because an empty TZ does not mean the system's own zone.
    ~ZoneOverride()
    {
        if (m_old)
            ::setenv("TZ", m_old->constData(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty optional: TZ was not set before. An empty byte array inside it: TZ was set, but to
    // nothing.
    std::optional<QByteArray> m_old;
};

} // namespace

// QtTest pairs a test with its rows by name alone, "x" with "x_data", so the two must be renamed
// together.
class FTPListingParserTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row is parsed as the listing of /pub. The rows fix three outcomes: a bad fact only
    // costs its own field, a bad name costs the whole line, and a line without a type fact is
    // taken as a file.
    void mlsdLines_data()
    {
        // The column names and types must match the QFETCH calls in the test, and each row must
        // stream its values in the order of the columns.
        QTest::addColumn<QString>("text");
        QTest::addColumn<Items>("expected");
        const QString f = u"/pub"_s;
        // The first space ends the facts. Later ones belong to the name, so "Report 2024.pdf"
        // stays whole.
        QTest::newRow("file with inner space")
            << u"type=file;size=1024;modify=20240131235959; Report 2024.pdf"_s
            << Items{entry(f, u"Report 2024.pdf"_s, false, false, 1024, utc(2024, 1, 31, 23, 59, 59), std::nullopt)};
        QTest::newRow("fact names and type in any case, fraction ignored")
            << u"Type=DIR;Modify=20240101000000.123;UNIX.mode=0755; src"_s
            << Items{entry(f, u"src"_s, true, false, 0, utc(2024, 1, 1), 0755)};
        // These two are dropped for their type, whatever the name: "up" would otherwise be a valid
        // entry. The two rows after them are dropped for their name, although the type is a plain
        // dir.
        QTest::newRow("cdir") << u"type=cdir; /pub"_s << Items{};
        QTest::newRow("pdir") << u"type=pdir; up"_s << Items{};
        QTest::newRow("dot dir") << u"type=dir; ."_s << Items{};
        QTest::newRow("dot dot") << u"type=dir; .."_s << Items{};
        // The link's target after the colon is not reported, and the item is marked as a link but
        // not as a folder.
        QTest::newRow("unix slink")
            << u"type=OS.unix=slink:/srv/data; data"_s << Items{entry(f, u"data"_s, false, true, 0, std::nullopt, std::nullopt)};
        QTest::newRow("unix symlink")
            << u"type=os.unix=symlink; cur"_s << Items{entry(f, u"cur"_s, false, true, 0, std::nullopt, std::nullopt)};
        QTest::newRow("sizd") << u"type=dir;sizd=4096; docs"_s
                              << Items{entry(f, u"docs"_s, true, false, 4096, std::nullopt, std::nullopt)};
        QTest::newRow("size wins over sizd") << u"sizd=4096;size=7; both"_s
                                             << Items{entry(f, u"both"_s, false, false, 7, std::nullopt, std::nullopt)};
        // An unreadable size becomes 0 and the entry is still listed.
        QTest::newRow("size not a number") << u"size=x; a"_s
                                           << Items{entry(f, u"a"_s, false, false, 0, std::nullopt, std::nullopt)};
        // Twenty nines exceed the largest signed 64-bit number, about 9.2 * 10^18. The result is
        // 0, neither wrapped nor cut to the maximum.
        QTest::newRow("size beyond 64 bits") << u"size=99999999999999999999; big"_s
                                             << Items{entry(f, u"big"_s, false, false, 0, std::nullopt, std::nullopt)};
        QTest::newRow("no semicolon-space") << u"size=5 name"_s
                                            << Items{entry(f, u"name"_s, false, false, 5, std::nullopt, std::nullopt)};
        // Without a space there is nothing to mark where the name begins, so no entry results.
        QTest::newRow("no space at all") << u"type=file;size=5;name"_s << Items{};
        QTest::newRow("semicolons and spaces stay in the name")
            << u"type=file;size=1; a; b ;"_s << Items{entry(f, u"a; b ;"_s, false, false, 1, std::nullopt, std::nullopt)};
        // The second type fact, in capitals, turns the folder into a file. The odd facts, "x==y",
        // one without a name, one without a value and an empty one, are passed over without
        // spoiling the line.
        QTest::newRow("later fact wins, value keeps its =")
            << u"type=dir;TYPE=file;x==y;=v;e=;; f"_s << Items{entry(f, u"f"_s, false, false, 0, std::nullopt, std::nullopt)};
        // Octal 100755 is the regular-file type bit plus 0755; just the permission part is kept.
        QTest::newRow("mode 100755 masked") << u"type=file;unix.mode=100755; m"_s
                                            << Items{entry(f, u"m"_s, false, false, 0, std::nullopt, 0755)};
        QTest::newRow("mode not octal") << u"type=file;unix.mode=0789; m"_s
                                        << Items{entry(f, u"m"_s, false, false, 0, std::nullopt, std::nullopt)};
        // Octal 277777 is 98303, more than the 65535 a quint16 holds. It has to be refused before
        // masking, since the mask alone would leave a plausible mode behind.
        QTest::newRow("mode beyond 16 bits") << u"type=file;unix.mode=277777; m"_s
                                             << Items{entry(f, u"m"_s, false, false, 0, std::nullopt, std::nullopt)};
        // Ten digits, where a full date and time takes fourteen; the entry stays, without a time.
        QTest::newRow("modify too short") << u"type=file;modify=2024013123; m"_s
                                          << Items{entry(f, u"m"_s, false, false, 0, std::nullopt, std::nullopt)};
        QTest::newRow("modify not a date") << u"type=file;modify=20241399000000; m"_s
                                           << Items{entry(f, u"m"_s, false, false, 0, std::nullopt, std::nullopt)};
        QTest::newRow("hidden names stay") << u"type=file; .profile"_s
                                           << Items{entry(f, u".profile"_s, false, false, 0, std::nullopt, std::nullopt)};
        QTest::newRow("empty name") << u"type=file; "_s << Items{};
        // A name is one step below the listed folder. With a slash in it, the joined path would
        // lead elsewhere, here to "/pub/../../etc/passwd", so the line gives no entry.
        QTest::newRow("name with slash") << u"type=file;size=1; ../../etc/passwd"_s << Items{};
        QTest::newRow("name that is a slash") << u"type=dir; /"_s << Items{};
        QTest::newRow("name with NUL") << (u"type=file; a"_s + QChar(0) + u"b"_s) << Items{};
        QTest::newRow("CR LF and blank lines")
            << u"type=file;size=1; a\r\n\r\n\ntype=file;size=2; b\r\n"_s
            << Items{entry(f, u"a"_s, false, false, 1, std::nullopt, std::nullopt),
                     entry(f, u"b"_s, false, false, 2, std::nullopt, std::nullopt)};
        // Six different breaks part seven entries: vertical tab, form feed, a lone CR, next line,
        // line separator and paragraph separator. A break not recognised would pull the following
        // facts into the name before it.
        QTest::newRow("every line break")
            << (u"size=1; a\u000Bsize=2; b\u000Csize=3; c\rsize=4; d"_s + QChar(0x85) + u"size=5; e"_s + QChar(0x2028)
                + u"size=6; f"_s + QChar(0x2029) + u"size=7; g"_s)
            << Items{entry(f, u"a"_s, false, false, 1, std::nullopt, std::nullopt),
                     entry(f, u"b"_s, false, false, 2, std::nullopt, std::nullopt),
                     entry(f, u"c"_s, false, false, 3, std::nullopt, std::nullopt),
                     entry(f, u"d"_s, false, false, 4, std::nullopt, std::nullopt),
                     entry(f, u"e"_s, false, false, 5, std::nullopt, std::nullopt),
                     entry(f, u"f"_s, false, false, 6, std::nullopt, std::nullopt),
                     entry(f, u"g"_s, false, false, 7, std::nullopt, std::nullopt)};
        // The parser neither sorts nor merges; the entries come back as the text has them.
        QTest::newRow("order and duplicates kept")
            << u"size=2; b\nsize=1; a\nsize=2; b"_s
            << Items{entry(f, u"b"_s, false, false, 2, std::nullopt, std::nullopt),
                     entry(f, u"a"_s, false, false, 1, std::nullopt, std::nullopt),
                     entry(f, u"b"_s, false, false, 2, std::nullopt, std::nullopt)};
        QTest::newRow("empty text") << QString() << Items{};
    }
    void mlsdLines()
    {
        QFETCH(QString, text);
        QFETCH(Items, expected);
        const QList<FileItem> items = FTPListing::parseMLSD(text, u"/pub"_s);
        // The text comparison comes first because its failure message shows the differing field.
        // The second one compares the items themselves, including what the text leaves out.
        QCOMPARE(describe(items), describe(expected));
        QCOMPARE(items, expected);
    }

    void mlsdPathsJoinTheFolder()
    {
        // value(0) gives a default item if the list is empty, so a parser that returns nothing
        // fails the comparison instead of reading past the end.
        const QList<FileItem> atRoot = FTPListing::parseMLSD(u"type=file; a"_s, u"/"_s);
        QCOMPARE(atRoot.value(0).path, u"/a"_s);
        const QList<FileItem> relative = FTPListing::parseMLSD(u"type=file; a"_s, u"pub/x"_s);
        QCOMPARE(relative.value(0).path, u"pub/x/a"_s);
    }

    // The now column is there because a recent Unix entry carries a time but no year, which must
    // be worked out from the current moment. Despite its name, the line column may hold several
    // lines, as some DOS rows do.
    void listLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<Items>("expected");
        const QString f = u"/pub"_s;
        const QString folderLine = u"drwxr-xr-x   2 user group  4096 Mar  5 14:07 My Folder"_s;
        QTest::newRow("folder, now in June") << folderLine << utc(2024, 6, 1)
                                             << Items{entry(f, u"My Folder"_s, true, false, 4096, utc(2024, 3, 5, 14, 7), 0755)};
        // Taken as 2024, March 5 14:07 would lie more than four days after now, March 1, so the
        // year before is used.
        QTest::newRow("more than a day ahead: last year")
            << folderLine << utc(2024, 3, 1) << Items{entry(f, u"My Folder"_s, true, false, 4096, utc(2023, 3, 5, 14, 7), 0755)};
        // Here the entry is 18 hours and 7 minutes ahead of now and keeps this year. LIST names no
        // zone, so a file just written can seem to lie in the future.
        QTest::newRow("less than a day ahead: this year")
            << folderLine << utc(2024, 3, 4, 20, 0)
            << Items{entry(f, u"My Folder"_s, true, false, 4096, utc(2024, 3, 5, 14, 7), 0755)};
        // For a link, the name ends at " -> " and the target is dropped. A year in place of the
        // time gives midnight.
        QTest::newRow("link with year") << u"lrwxrwxrwx 1 u g 11 Jan 10 2020 latest -> releases"_s << utc(2024, 6, 1)
                                        << Items{entry(f, u"latest"_s, false, true, 11, utc(2020, 1, 10), 0777)};
        QTest::newRow("unreadable month is January") << u"-rw-r--r-- 1 u g 10 Foo 10 2020 a"_s << utc(2024, 6, 1)
                                                     << Items{entry(f, u"a"_s, false, false, 10, utc(2020, 1, 10), 0644)};
        QTest::newRow("month in capitals") << u"-rw-r--r-- 1 u g 10 DEC 31 2019 a"_s << utc(2024, 6, 1)
                                           << Items{entry(f, u"a"_s, false, false, 10, utc(2019, 12, 31), 0644)};
        // This row and the next three yield no entry: a summary line, a device, a mode field that
        // is too short, and a line that ends before the name.
        QTest::newRow("total line") << u"total 12"_s << utc(2024, 6, 1) << Items{};
        QTest::newRow("character device") << u"crw-r--r-- 1 u g 0 Jan 1 2020 tty"_s << utc(2024, 6, 1) << Items{};
        QTest::newRow("short mode field") << u"-rw 1 u g 0 Jan 1 2020 x"_s << utc(2024, 6, 1) << Items{};
        QTest::newRow("eight fields only") << u"-rw-r--r-- 1 u g 0 Jan 1 2020"_s << utc(2024, 6, 1) << Items{};
        // The DOS form of Windows servers: date, 12-hour time, "<DIR>" or a size, the name.
        QTest::newRow("DOS folder") << u"12-17-26  10:04PM       <DIR>          sub"_s << utc(2024, 6, 1)
                                    << Items{entry(f, u"sub"_s, true, false, 0, utc(2026, 12, 17, 22, 4), std::nullopt)};
        QTest::newRow("DOS file with spaces in its name")
            << u"12-17-26  10:05PM              1234 a b  c.txt"_s << utc(2024, 6, 1)
            << Items{entry(f, u"a b  c.txt"_s, false, false, 1234, utc(2026, 12, 17, 22, 5), std::nullopt)};
        // In the 12-hour form 12 PM is hour 12 and 12 AM is hour 0, so 12:30AM becomes 00:30
        // rather than 12:30.
        QTest::newRow("DOS noon and midnight")
            << u"01-31-24  12:00PM 5 noon\n01-31-24  12:30AM 6 night"_s << utc(2024, 6, 1)
            << Items{entry(f, u"noon"_s, false, false, 5, utc(2024, 1, 31, 12, 0), std::nullopt),
                     entry(f, u"night"_s, false, false, 6, utc(2024, 1, 31, 0, 30), std::nullopt)};
        // Two-digit years turn at 70: 69 gives 2069 and 70 gives 1970.
        QTest::newRow("DOS year before 1970 is this century, after it the last")
            << u"06-01-69  01:00AM 1 a\n06-01-70  01:00AM 1 b"_s << utc(2024, 6, 1)
            << Items{entry(f, u"a"_s, false, false, 1, utc(2069, 6, 1, 1, 0), std::nullopt),
                     entry(f, u"b"_s, false, false, 1, utc(1970, 6, 1, 1, 0), std::nullopt)};
        QTest::newRow("DOS four-digit year, 24-hour time")
            << u"06-01-2023  17:45 <DIR> later"_s << utc(2024, 6, 1)
            << Items{entry(f, u"later"_s, true, false, 0, utc(2023, 6, 1, 17, 45), std::nullopt)};
        // Month 13 and day 45 still have the shape of a DOS line, so the entry is kept and just
        // its time is missing.
        QTest::newRow("DOS date that is none") << u"13-45-24  01:00AM 1 odd"_s << utc(2024, 6, 1)
                                               << Items{entry(f, u"odd"_s, false, false, 1, std::nullopt, std::nullopt)};
        QTest::newRow("DOS dot dot") << u"01-31-24  11:59PM <DIR> .."_s << utc(2024, 6, 1) << Items{};
        QTest::newRow("DOS name with slash") << u"01-31-24  11:59PM 3 ../x"_s << utc(2024, 6, 1) << Items{};
        QTest::newRow("DOS without a name") << u"01-31-24  11:59PM 3"_s << utc(2024, 6, 1) << Items{};
        // Stricter than the Unix form, where a size that is not a number counts as 0: a DOS line
        // needs "<DIR>" or a number in this place.
        QTest::newRow("DOS size not a number") << u"01-31-24  11:59PM big x"_s << utc(2024, 6, 1) << Items{};
        // Exactly one space after the time or year separates the name, so the second one is its
        // first character. Between the earlier fields, runs of spaces count as one separator.
        QTest::newRow("two spaces before the name keep one")
            << u"-rw-r--r-- 1 u g 3 Jan 1 12:00  lead"_s << utc(2024, 6, 1)
            << Items{entry(f, u" lead"_s, false, false, 3, utc(2024, 1, 1, 12, 0), 0644)};
        QTest::newRow("inner and trailing spaces kept") << u"-rw-r--r-- 1 u g 3 Jan 1 2020 a  b  "_s << utc(2024, 6, 1)
                                                        << Items{entry(f, u"a  b  "_s, false, false, 3, utc(2020, 1, 1), 0644)};
        // The fields shift by one: "Jan" is read as the size, "2020" as the day, "x" as the year.
        QTest::newRow("tab is no separator") << u"-rw-r--r--\t1 u g 3 Jan 1 2020 x y"_s << utc(2024, 6, 1)
                                             << Items{entry(f, u"y"_s, false, false, 0, std::nullopt, 0644)};
        // The letters s, S and T each count as execute, and the special bits themselves are not
        // reported: rws, r-S and r-T give 7, 5 and 5.
        QTest::newRow("special bits read as execute")
            << u"-rwsr-Sr-T 1 u g 3 Jan 1 2020 s"_s << utc(2024, 6, 1)
            << Items{entry(f, u"s"_s, false, false, 3, utc(2020, 1, 1), 0755)};
        QTest::newRow("size not a number") << u"-rw-r--r-- 1 u g big Jan 1 2020 s"_s << utc(2024, 6, 1)
                                           << Items{entry(f, u"s"_s, false, false, 0, utc(2020, 1, 1), 0644)};
        // February 2021 has 28 days, so day 30 lands two days on, at March 2.
        QTest::newRow("day past the month's end carries over")
            << u"-rw-r--r-- 1 u g 1 Feb 30 2021 s"_s << utc(2024, 6, 1)
            << Items{entry(f, u"s"_s, false, false, 1, utc(2021, 3, 2), 0644)};
        // An unreadable day counts as the first of the month.
        QTest::newRow("day not a number") << u"-rw-r--r-- 1 u g 1 Mar x 2021 s"_s << utc(2024, 6, 1)
                                          << Items{entry(f, u"s"_s, false, false, 1, utc(2021, 3, 1), 0644)};
        QTest::newRow("hour without minute") << u"-rw-r--r-- 1 u g 1 Mar 2 14: s"_s << utc(2024, 6, 1)
                                             << Items{entry(f, u"s"_s, false, false, 1, utc(2024, 3, 2, 14, 0), 0644)};
        // A colon is enough to treat the field as a time, so the year comes from now and the
        // missing hour and minute are 0.
        QTest::newRow("colons only") << u"-rw-r--r-- 1 u g 1 Mar 2 ::: s"_s << utc(2024, 6, 1)
                                     << Items{entry(f, u"s"_s, false, false, 1, utc(2024, 3, 2), 0644)};
        // With neither a colon nor a number there is no year to settle on, so the time is left out
        // while size and mode remain.
        QTest::newRow("neither time nor year") << u"-rw-r--r-- 1 u g 1 Mar 2 soon s"_s << utc(2024, 6, 1)
                                               << Items{entry(f, u"s"_s, false, false, 1, std::nullopt, 0644)};
        QTest::newRow("dot") << u"drwxr-xr-x 2 u g 1 Jan 1 2020 ."_s << utc(2024, 6, 1) << Items{};
        QTest::newRow("dot dot") << u"drwxr-xr-x 2 u g 1 Jan 1 2020 .."_s << utc(2024, 6, 1) << Items{};
        QTest::newRow("name with slash") << u"-rw-r--r-- 1 u g 1 Jan 1 2020 ../secret"_s << utc(2024, 6, 1) << Items{};
        QTest::newRow("link name with slash")
            << u"lrwxrwxrwx 1 u g 1 Jan 1 2020 a/b -> c"_s << utc(2024, 6, 1) << Items{};
        // Once cut at the arrow the name is "..", which is dropped like the plain entry of that
        // name.
        QTest::newRow("link whose name is dot dot")
            << u"lrwxrwxrwx 1 u g 1 Jan 1 2020 .. -> /"_s << utc(2024, 6, 1) << Items{};
        QTest::newRow("name with NUL") << (u"-rw-r--r-- 1 u g 1 Jan 1 2020 a"_s + QChar(0) + u"b"_s) << utc(2024, 6, 1)
                                       << Items{};
        // The arrow is cut only where the mode field begins with l; in a regular file it is part
        // of the name.
        QTest::newRow("arrow in a file name stays")
            << u"-rw-r--r-- 1 u g 1 Jan 1 2020 a -> b"_s << utc(2024, 6, 1)
            << Items{entry(f, u"a -> b"_s, false, false, 1, utc(2020, 1, 1), 0644)};
    }
    void listLines()
    {
        QFETCH(QString, line);
        QFETCH(QDateTime, now);
        QFETCH(Items, expected);
        const QList<FileItem> items = FTPListing::parseList(line, u"/pub"_s, now);
        QCOMPARE(describe(items), describe(expected));
        QCOMPARE(items, expected);
    }

    void listLineEndings()
    {
        const QString lf = u"-rw-r--r-- 1 u g 1 Jan 1 2020 a\n-rw-r--r-- 1 u g 2 Jan 1 2020 b\n"_s;
        const QString crlf = u"-rw-r--r-- 1 u g 1 Jan 1 2020 a\r\n\r\n-rw-r--r-- 1 u g 2 Jan 1 2020 b\r\n"_s;
        const QList<FileItem> fromLF = FTPListing::parseList(lf, u"/"_s, utc(2024, 6, 1));
        // The count is checked first, because two empty lists would also pass the comparison with
        // the CR LF text below.
        QCOMPARE(fromLF.size(), 2);
        QCOMPARE(FTPListing::parseList(crlf, u"/"_s, utc(2024, 6, 1)), fromLF);
        QVERIFY(FTPListing::parseList(u"\n\r\n\n"_s, u"/"_s, utc(2024, 6, 1)).isEmpty());
    }

    // Whether a listing's text was understood at all: a folder shown empty for one whose lines
    // came in a form no parser reads would be a plainly wrong result.
    void listingsReadAtAll_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readable");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("blank lines") << u"\r\n\r\n"_s << true;
        // A summary line, the dot entries and, in the last row, a device give no items but are
        // recognised, so the listing counts as read.
        QTest::newRow("total line only") << u"total 0\r\n"_s << true;
        QTest::newRow("dot entries only") << u"drwxr-xr-x 2 u g 1 Jan 1 2020 .\r\ndrwxr-xr-x 2 u g 1 Jan 1 2020 ..\r\n"_s
                                          << true;
        QTest::newRow("Unix lines") << u"-rw-r--r-- 1 u g 1 Jan 1 2020 a\r\n"_s << true;
        QTest::newRow("DOS lines") << u"01-31-24  11:59PM <DIR> a\r\n"_s << true;
        // One recognised line is enough; the unknown one beside it does not make the listing
        // unreadable.
        QTest::newRow("one line read, one not") << u"-rw-r--r-- 1 u g 1 Jan 1 2020 a\r\nwhat is this\r\n"_s << true;
        // There is text, yet no line has a known form. Without the flag this would look just like
        // an empty folder.
        QTest::newRow("no line read") << u"+i8388621.48594,m825718503,r,s280, a.txt\r\nsomething else\r\n"_s << false;
        QTest::newRow("character device only") << u"crw-r--r-- 1 u g 0 Jan 1 2020 tty\r\n"_s << true;
    }
    void listingsReadAtAll()
    {
        QFETCH(QString, text);
        QFETCH(bool, readable);
        // Starts as false, so the rows that expect true pass only if the parser really sets it.
        bool understood = false;
        (void)FTPListing::parseList(text, u"/"_s, utc(2024, 6, 1), nullptr, &understood);
        QCOMPARE(understood, readable);
    }

    // Tokyo lies ahead of UTC and Los Angeles behind it, so a slip into local time shows in one
    // direction or the other even on a machine that itself runs in UTC.
    void datesAreUTCWhateverTheLocalZone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("UTC") << QByteArray("UTC");
        QTest::newRow("Tokyo") << QByteArray("Asia/Tokyo");
        QTest::newRow("Los Angeles") << QByteArray("America/Los_Angeles");
    }
    void datesAreUTCWhateverTheLocalZone()
    {
        QFETCH(QByteArray, zone);
        // Must be a named object: a temporary would restore TZ at the end of this statement,
        // before the checks below.
        const ZoneOverride override(zone.constData());
        QCOMPARE(FTPListing::timestamp(utc(2024, 1, 31, 23, 59, 59)), u"20240131235959"_s);
        // The same moment given in another zone writes the same digits.
        QCOMPARE(FTPListing::timestamp(utc(2024, 1, 31, 23, 59, 59).toTimeZone(QTimeZone("Europe/Berlin"))),
                 u"20240131235959"_s);
        // Local time follows the row's zone. In Tokyo the moment reads February 1, 08:59:59, and
        // writing those digits would be nine hours off.
        QCOMPARE(FTPListing::timestamp(utc(2024, 1, 31, 23, 59, 59).toLocalTime()), u"20240131235959"_s);
        const QList<FileItem> mlsd = FTPListing::parseMLSD(u"modify=20240131235959; a"_s, u"/"_s);
        QCOMPARE(mlsd.value(0).modified, std::optional(utc(2024, 1, 31, 23, 59, 59)));
        // Now is ten minutes into 2025. December 31 of that year would be far ahead, so the entry
        // belongs to 2024, and its 23:30 is read as UTC.
        const QList<FileItem> list =
            FTPListing::parseList(u"-rw-r--r-- 1 u g 1 Dec 31 23:30 a"_s, u"/"_s, utc(2025, 1, 1, 0, 10));
        QCOMPARE(list.value(0).modified, std::optional(utc(2024, 12, 31, 23, 30)));
    }
};

// A core application without a GUI is enough here. The .moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(FTPListingParserTests)
#include "FTPListingParserTests.moc"
