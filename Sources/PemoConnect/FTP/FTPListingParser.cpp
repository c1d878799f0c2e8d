/*
 * Turns the text of a folder listing into FileItem values, and dates into the digits used by MFMT.
 * The text is cut into lines, each line goes through one form's parser, and that parser appends at
 * most one entry to a shared list, which is what lets the budget look at the last entry after each
 * line. For LIST text the shape of the first field decides between the Unix reader and the DOS
 * reader. Fields are views into the caller's text, which therefore must outlive the parse; the
 * entries themselves own their strings. No state is kept between calls.
 */
#include "FTP/FTPListingParser.hpp"

#include <QDate>
#include <QTime>

#include <array>
#include <limits>
#include <optional>

#include "RemoteFileSystem.hpp"
#include "RemotePath.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::FTPListing {

namespace {

// Each of these characters ends a line by itself, so text with bare CR, bare LF or CR LF splits
// the same way.
bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Calls parse for every non-empty line; a CR LF pair leaves only an empty line between them.
template <typename Parse> void forEachLine(QStringView text, Parse&& parse)
{
    qsizetype start = 0;
    const qsizetype length = text.size();
    // The index runs one past the last character so that a final line without a line break is
    // still passed on.
    for (qsizetype i = 0; i <= length; ++i) {
        if (i == length || isLineBreak(text[i])) {
            if (i > start)
                parse(text.sliced(start, i - start));
            start = i + 1;
        }
    }
}

// A decimal number with an optional sign, digits only; nothing on overflow.
std::optional<qint64> decimal(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    // The digits are gathered unsigned because the lowest qint64 has a magnitude one larger than
    // the highest, which the limit for negative numbers allows for.
    quint64 value = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c - u'0';
        // Tested before the multiplication, so value never passes limit. At 922337203685477580 a
        // further digit 7 gives exactly the largest qint64 and is accepted; with 8 the right side
        // drops to 922337203685477579 and the number is refused.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    // The negation is done in unsigned arithmetic, since negating the lowest qint64 as a signed
    // value would overflow.
    return negative ? qint64(0 - value) : qint64(value);
}

// Octal digits whose value fits in 16 bits.
std::optional<quint16> octal16(QStringView text)
{
    qsizetype i = 0;
    if (!text.isEmpty() && text[0] == u'+')
        i = 1;
    if (i == text.size())
        return std::nullopt;
    quint32 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'7')
            return std::nullopt;
        value = value * 8 + (c - u'0');
        // Checking after every digit keeps value at 16 bits before the next multiplication, so the
        // 32-bit arithmetic cannot wrap however long the text is. "177777" is 65535 and passes,
        // "200000" is 65536 and does not.
        if (value > 0xFFFF)
            return std::nullopt;
    }
    return quint16(value);
}

// Each line parser asks this before it builds an entry, because item() joins the name to the
// folder without a check of its own.
bool isEntryName(QStringView name)
{
    return isSinglePathComponent(name.toString());
}

FileItem item(const QString& directory, QStringView name, bool isDirectory, bool isSymlink, qint64 size,
              std::optional<QDateTime> modified, std::optional<quint16> permissions)
{
    QString text = name.toString();
    // The path has to be built before the next line moves text away.
    QString path = RemotePath::join(directory, text);
    return FileItem{std::move(text), std::move(path), isDirectory, isSymlink, size, std::move(modified), permissions};
}

// ---------------------------------------------------------------------------------------------
// MLSD

// Fourteen digits yyyyMMddHHmmss in UTC.
std::optional<QDateTime> mlsdTime(QStringView value)
{
    // Only the first fourteen characters are read, so a fraction of a second after them is
    // ignored: "20240229123456.789" gives 12:34:56. The length test also keeps the indexing below
    // in range.
    if (value.size() < 14)
        return std::nullopt;
    int parts[6];
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    qsizetype at = 0;
    for (int p = 0; p < 6; ++p) {
        int number = 0;
        for (int k = 0; k < widths[p]; ++k, ++at) {
            const char16_t c = value[at].unicode();
            if (c < u'0' || c > u'9')
                return std::nullopt;
            number = number * 10 + (c - u'0');
        }
        parts[p] = number;
    }
    const QDate date(parts[0], parts[1], parts[2]);
    const QTime time(parts[3], parts[4], parts[5]);
    // Digits alone do not make a date: 20230229 has the right shape but is refused here, and the
    // entry then goes without a date.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

// The facts of one line that the parser uses, as views into that line. A flag stays false when its
// fact is absent or has an empty value.
struct MLSDFacts {
    QStringView type;
    QStringView size;
    QStringView sizd;
    QStringView modify;
    QStringView mode;
    bool hasType = false;
    bool hasSize = false;
    bool hasSizd = false;
    bool hasModify = false;
    bool hasMode = false;
};

// A fact given twice keeps its last value, and facts with other names are ignored.
void storeFact(MLSDFacts& facts, QStringView name, QStringView value)
{
    // The names looked for are ASCII, so an ASCII comparison without case matches exactly the
    // lower-cased name.
    const auto is = [&](QLatin1StringView wanted) { return name.compare(wanted, Qt::CaseInsensitive) == 0; };
    if (is("type"_L1)) {
        facts.type = value;
        facts.hasType = true;
    } else if (is("size"_L1)) {
        facts.size = value;
        facts.hasSize = true;
    } else if (is("sizd"_L1)) {
        facts.sizd = value;
        facts.hasSizd = true;
    } else if (is("modify"_L1)) {
        facts.modify = value;
        facts.hasModify = true;
    } else if (is("unix.mode"_L1)) {
        facts.mode = value;
        facts.hasMode = true;
    }
}

void parseMLSDLine(QStringView line, const QString& directory, QList<FileItem>& items)
{
    // The first "; " ends the facts, so a name may contain the same pair: "type=file;size=5; a;
    // b.txt" has the facts "type=file;size=5" and the name "a; b.txt". Nothing is trimmed from the
    // name, since further spaces belong to it.
    qsizetype separator = line.indexOf(u"; ");
    qsizetype nameStart = separator + 2;
    if (separator < 0) {
        separator = line.indexOf(u' ');
        if (separator < 0)
            return;
        nameStart = separator + 1;
    }
    const QStringView name = line.sliced(nameStart);
    const QStringView factText = line.first(separator);

    MLSDFacts facts;
    qsizetype start = 0;
    // Each round moves start past the semicolon it found; after the last piece start is size + 1,
    // which ends the loop.
    while (start <= factText.size()) {
        qsizetype end = factText.indexOf(u';', start);
        if (end < 0)
            end = factText.size();
        const QStringView fact = factText.sliced(start, end - start);
        start = end + 1;
        // The split is at the first equals sign, so a value may hold more of them:
        // "type=OS.unix=slink:/target" keeps "OS.unix=slink:/target" as its type.
        const qsizetype equals = fact.indexOf(u'=');
        if (equals <= 0 || equals == fact.size() - 1)
            continue;
        storeFact(facts, fact.first(equals), fact.sliced(equals + 1));
    }

    // A line without a type fact counts as a plain file. The entries for the folder itself and its
    // parent are dropped by type, whatever name they carry.
    const QString type = facts.hasType ? facts.type.toString().toLower() : u"file"_s;
    if (type == "cdir"_L1 || type == "pdir"_L1 || !isEntryName(name))
        return;
    const bool isDirectory = type == "dir"_L1;
    // Compared by prefix because the link's target may follow in the same value. A link is not
    // marked as a directory, even if it leads to one.
    const bool isSymlink = type.startsWith("os.unix=slink"_L1) || type.startsWith("os.unix=symlink"_L1);

    qint64 size = 0;
    // The size fact wins over sizd whenever it is present; if it does not read, the size is 0 and
    // sizd is not tried.
    if (facts.hasSize || facts.hasSizd)
        size = decimal(facts.hasSize ? facts.size : facts.sizd).value_or(0);
    std::optional<QDateTime> modified;
    if (facts.hasModify)
        modified = mlsdTime(facts.modify);
    std::optional<quint16> permissions;
    if (facts.hasMode) {
        // The mask removes the file type bits that a full Unix mode carries: "0100644" becomes
        // 0644. A mode that does not read leaves the permissions unset, not zero.
        if (const auto mode = octal16(facts.mode))
            permissions = quint16(*mode & 07777);
    }
    items.append(item(directory, name, isDirectory, isSymlink, size, std::move(modified), permissions));
}

// ---------------------------------------------------------------------------------------------
// LIST

constexpr std::array<QLatin1StringView, 12> monthNames = {
    "jan"_L1, "feb"_L1, "mar"_L1, "apr"_L1, "may"_L1, "jun"_L1,
    "jul"_L1, "aug"_L1, "sep"_L1, "oct"_L1, "nov"_L1, "dec"_L1,
};

// Full or otherwise unknown month names fall through to 1, so the entry is dated in January
// instead of losing its date.
int monthNumber(QStringView field)
{
    const QString lower = field.toString().toLower();
    for (int m = 0; m < 12; ++m) {
        if (lower == monthNames[size_t(m)])
            return m + 1;
    }
    return 1;
}

// The date of the given parts as a lenient calendar reads them: a day, hour or minute
// beyond its range carries into the next larger unit. Missing parts take their lowest value.
std::optional<QDateTime> calendarDate(qint64 year, int month, std::optional<qint64> day,
                                      std::optional<qint64> hour, std::optional<qint64> minute)
{
    // Far beyond any real date; keeps the arithmetic below from overflowing.
    constexpr qint64 bound = 1'000'000'000;
    const qint64 d = day.value_or(1);
    const qint64 h = hour.value_or(0);
    const qint64 m = minute.value_or(0);
    if (year < -bound || year > bound || d < -bound || d > bound || h < -bound || h > bound || m < -bound
        || m > bound)
        return std::nullopt;
    // Counting starts from the first of the month, so a day that does not exist still gives a
    // date: day 31 of February 2023 is 1 February plus 30 days, 3 March. Hour 25 likewise becomes
    // 01:00 on the next day.
    const QDate first(int(year), month, 1);
    if (!first.isValid())
        return std::nullopt;
    const QDateTime start(first, QTime(0, 0), Qt::UTC);
    const QDateTime result = start.addSecs((d - 1) * 86400 + h * 3600 + m * 60);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

void parseListLine(QStringView line, const QString& directory, const QDateTime& now, QList<FileItem>& items);

struct ListFields {
    static constexpr int count = 8;
    QStringView field[count];
    int found = 0;
    qsizetype afterEighth = 0; // index just past field 8
};

// The fields of a line split at runs of spaces, up to count of them; the index past the last.
template <int count> struct Fields {
    QStringView field[count];
    int found = 0;
    qsizetype end = 0;
};
// May find fewer fields than asked for, so callers check found before they use a field.
template <int count> Fields<count> leadingFields(QStringView line)
{
    Fields<count> fields;
    qsizetype i = 0;
    while (fields.found < count) {
        while (i < line.size() && line[i] == u' ')
            ++i;
        if (i == line.size())
            break;
        const qsizetype start = i;
        while (i < line.size() && line[i] != u' ')
            ++i;
        fields.field[fields.found++] = line.sliced(start, i - start);
    }
    // With all fields found this is the place right after the last one, with any spaces still
    // ahead; if the line ran out first, it is the line's length.
    fields.end = i;
    return fields;
}

// Stricter than decimal(): no sign is accepted, and empty text fails.
bool allDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// "MM-DD-YY" (or a four-digit year): a two-digit year below 70 lies in this century, any other
// in the last.
std::optional<QDate> dosDate(QStringView text, bool* shaped)
{
    // The shape and the validity are reported apart. "02-30-24" sets shaped but returns no date,
    // so the line still counts as DOS form and its entry is merely undated.
    const qsizetype first = text.indexOf(u'-');
    const qsizetype second = first < 0 ? -1 : text.indexOf(u'-', first + 1);
    if (second < 0)
        return std::nullopt;
    const QStringView month = text.first(first);
    const QStringView day = text.sliced(first + 1, second - first - 1);
    const QStringView year = text.sliced(second + 1);
    if (month.size() > 2 || day.size() > 2 || (year.size() != 2 && year.size() != 4) || !allDigits(month)
        || !allDigits(day) || !allDigits(year))
        return std::nullopt;
    *shaped = true;
    // The checks above leave two or four digits, so decimal() has a value here. The year 69
    // becomes 2069 and 70 becomes 1970.
    int y = int(*decimal(year));
    if (year.size() == 2)
        y += y < 70 ? 2000 : 1900;
    const QDate date(y, int(*decimal(month)), int(*decimal(day)));
    return date.isValid() ? std::optional(date) : std::nullopt;
}

// "HH:MM" with "AM" or "PM" after it (12-hour), or without (24-hour).
std::optional<QTime> dosTime(QStringView text, bool* shaped)
{
    // The hours to add for the half of the day; -1 stands for a 24-hour clock.
    int offset = -1;
    if (text.endsWith(u"AM", Qt::CaseInsensitive))
        offset = 0;
    else if (text.endsWith(u"PM", Qt::CaseInsensitive))
        offset = 12;
    const QStringView clock = offset < 0 ? text : text.chopped(2);
    const qsizetype colon = clock.indexOf(u':');
    if (colon < 1 || colon > 2 || clock.size() - colon - 1 != 2 || !allDigits(clock.first(colon))
        || !allDigits(clock.sliced(colon + 1)))
        return std::nullopt;
    *shaped = true;
    int hour = int(*decimal(clock.first(colon)));
    const int minute = int(*decimal(clock.sliced(colon + 1)));
    if (offset >= 0) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        // Twelve counts as hour zero of its half: 12:05AM is 00:05, 12:05PM is 12:05 and 10:04PM
        // is 22:04.
        hour = hour % 12 + offset;
    }
    const QTime time(hour, minute);
    return time.isValid() ? std::optional(time) : std::nullopt;
}

// A DOS-form line: date, time, "<DIR>" or a size, then the name after the spaces that follow.
// False when the line is not in that form.
bool parseDosLine(QStringView line, const QString& directory, QList<FileItem>& items)
{
    const auto fields = leadingFields<3>(line);
    if (fields.found < 3)
        return false;
    bool dateShaped = false;
    bool timeShaped = false;
    const std::optional<QDate> date = dosDate(fields.field[0], &dateShaped);
    const std::optional<QTime> time = dosTime(fields.field[1], &timeShaped);
    const bool isDirectory = fields.field[2].compare(u"<DIR>", Qt::CaseInsensitive) == 0;
    const std::optional<qint64> size = isDirectory ? std::optional<qint64>(0) : decimal(fields.field[2]);
    // decimal() accepts a minus sign, so negative sizes are turned away here.
    if (!dateShaped || !timeShaped || !size || *size < 0)
        return false;
    // All spaces before the name are taken as column padding, unlike in the Unix form, where only
    // one is.
    qsizetype start = fields.end;
    while (start < line.size() && line[start] == u' ')
        ++start;
    const QStringView name = line.sliced(start);
    if (name.isEmpty())
        return false;
    // The line was in DOS form even though its name is refused, so it still counts as understood.
    if (!isEntryName(name))
        return true;
    std::optional<QDateTime> modified;
    if (date && time)
        modified = QDateTime(*date, *time, Qt::UTC);
    items.append(item(directory, name, isDirectory, false, *size, std::move(modified), std::nullopt));
    return true;
}

// Whether a line's first field is a Unix mode ("-rw-r--r--", "drwx…", "crw…"); the lines
// this parser skips on purpose (devices, sockets) are still understood.
bool isUnixMode(QStringView field)
{
    // Ten characters are the minimum, not the exact length: a mark after the nine permission
    // letters, as in "-rw-r--r--+", is accepted and not looked at.
    if (field.size() < 10 || !QStringView(u"-dlcbps").contains(field[0]))
        return false;
    for (int p = 1; p <= 9; ++p) {
        if (!QStringView(u"-rwxsStTl").contains(field[p]))
            return false;
    }
    return true;
}

// The Unix long-listing form, then the DOS form; false when the line is in neither (nor is the
// total line of a Unix listing).
bool parseAnyListLine(QStringView line, const QString& directory, const QDateTime& now, QList<FileItem>& items)
{
    const auto first = leadingFields<2>(line);
    // Counting the total line as understood matters for an empty folder whose whole listing is
    // "total 0"; otherwise it would be reported as an unreadable form.
    if (first.found == 2 && first.field[0] == u"total" && allDigits(first.field[1]) && first.end == line.size())
        return true;
    if (first.found >= 1 && isUnixMode(first.field[0])) {
        // The result is true even when no entry was added, because the mode alone has shown the
        // form.
        parseListLine(line, directory, now, items);
        return true;
    }
    return parseDosLine(line, directory, items);
}

void parseListLine(QStringView line, const QString& directory, const QDateTime& now, QList<FileItem>& items)
{
    // The first eight fields, and whether a ninth follows.
    ListFields fields;
    qsizetype i = 0;
    const qsizetype length = line.size();
    while (fields.found < ListFields::count) {
        while (i < length && line[i] == u' ')
            ++i;
        // A line with fewer than eight fields yields no entry.
        if (i == length)
            return;
        const qsizetype start = i;
        while (i < length && line[i] != u' ')
            ++i;
        fields.field[fields.found++] = line.sliced(start, i - start);
    }
    fields.afterEighth = i;
    bool hasNinth = false;
    for (qsizetype k = i; k < length; ++k) {
        if (line[k] != u' ') {
            hasNinth = true;
            break;
        }
    }
    if (!hasNinth)
        return;

    const QStringView mode = fields.field[0];
    const QChar kind = mode[0];
    // Only files, folders and links become entries. The length test guards the reads of mode[1] to
    // mode[9] below.
    if ((kind != u'-' && kind != u'd' && kind != u'l') || mode.size() < 10)
        return;

    // The space after field 8 goes; any further spaces belong to the name.
    QStringView name = line.sliced(std::min(fields.afterEighth + 1, length));
    // Only a link's name is cut at the arrow, so "a -> b" stays whole as the name of a plain file.
    if (kind == u'l') {
        if (const qsizetype arrow = name.indexOf(u" -> "); arrow >= 0)
            name = name.first(arrow);
    }
    if (!isEntryName(name))
        return;

    // Position 1 maps to bit 8 and position 9 to bit 0. "-rw-r--r--" sets 256, 128, 32 and 4,
    // together 420, which is 0644.
    quint16 permissions = 0;
    for (int p = 1; p <= 9; ++p) {
        if (mode[p] != u'-')
            permissions |= quint16(1u << (9 - p));
    }
    const qint64 size = decimal(fields.field[4]).value_or(0);

    const int month = monthNumber(fields.field[5]);
    const std::optional<qint64> day = decimal(fields.field[6]);
    const QStringView yearOrTime = fields.field[7];
    std::optional<QDateTime> modified;
    // A colon means the eighth field is a time and the year has to be inferred; without one the
    // field is read as the year. If it is neither, the entry is kept without a date.
    if (yearOrTime.contains(u':')) {
        std::optional<qint64> hour;
        std::optional<qint64> minute;
        int piece = 0;
        qsizetype start = 0;
        // Stops after two pieces, so seconds, if given, are not read.
        while (start <= yearOrTime.size() && piece < 2) {
            qsizetype end = yearOrTime.indexOf(u':', start);
            if (end < 0)
                end = yearOrTime.size();
            const QStringView part = yearOrTime.sliced(start, end - start);
            start = end + 1;
            if (part.isEmpty())
                continue;
            (piece == 0 ? hour : minute) = decimal(part);
            ++piece;
        }
        const qint64 year = now.toUTC().date().year();
        modified = calendarDate(year, month, day, hour, minute);
        // With now at 2 January 2024, "Dec 31 23:00" would lie almost a year ahead and so becomes
        // 2023. The day of tolerance is for servers that list local time, which is read as UTC
        // here: at 12:00 UTC on 10 June, "Jun 10 20:00" stays in this year.
        if (modified && now.secsTo(*modified) > 86400)
            modified = calendarDate(year - 1, month, day, hour, minute);
    } else if (const auto year = decimal(yearOrTime)) {
        modified = calendarDate(*year, month, day, std::nullopt, std::nullopt);
    }
    items.append(item(directory, name, kind == u'd', kind == u'l', size, std::move(modified), permissions));
}

} // namespace

namespace {

// Every non-empty line is one entry the server named; the entries a line yields are kept.
template <typename ParseLine>
QList<FileItem> parseLines(QStringView text, ListingBudget* budget, ParseLine&& parseLine)
{
    QList<FileItem> items;
    forEachLine(text, [&](QStringView line) {
        const qsizetype before = items.size();
        // Counted before parsing, so lines that yield no entry also use up the budget.
        if (budget)
            budget->count(1);
        parseLine(line, items);
        // The size comparison tells whether this line added an entry; without it, a skipped line
        // would pass the previous entry to the budget again.
        if (budget && items.size() > before)
            budget->keep(items.last());
    });
    return items;
}

} // namespace

QList<FileItem> parseMLSD(QStringView text, const QString& directory, ListingBudget* budget)
{
    return parseLines(text, budget,
                      [&](QStringView line, QList<FileItem>& items) { parseMLSDLine(line, directory, items); });
}

QList<FileItem> parseList(QStringView text, const QString& directory, const QDateTime& now, ListingBudget* budget,
                          bool* understood)
{
    bool anyLine = false;
    bool anyRead = false;
    QList<FileItem> items = parseLines(text, budget, [&](QStringView line, QList<FileItem>& items) {
        anyLine = true;
        if (parseAnyListLine(line, directory, now, items))
            anyRead = true;
    });
    // Text without any line is an empty folder, not an unknown form. One line that reads is
    // enough, however many others do not.
    if (understood)
        *understood = anyRead || !anyLine;
    return items;
}

QString timestamp(const QDateTime& date)
{
    // The conversion to UTC comes before formatting because the digits carry no zone. An invalid
    // date gives an empty string.
    return date.toUTC().toString(u"yyyyMMddHHmmss"_s);
}

} // namespace pemo::FTPListing
