// Time to parse large FTP folder listings in both forms, the fastest of a few rounds.

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "BenchmarkSupport.hpp"
#include "FTP/FTPListingParser.hpp"

using namespace pemo;
using namespace pemo::bench;
using namespace Qt::Literals::StringLiterals;

namespace {

// Generates a LIST and an MLSD listing of 100,000 lines each, parses each one five times and
// prints the shortest time in milliseconds. Building the text stays outside the timing. No speed
// limit applies: the program returns 1 only when a parse yields a number of entries other than
// lineCount.
constexpr int lineCount = 100000;
constexpr int rounds = 5;

QString listText()
{
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    QString text;
    // The longest line comes to 68 characters, so 72 per line spares the appends any reallocation.
    text.reserve(lineCount * 72);
    for (int i = 0; i < lineCount; ++i) {
        const bool folder = i % 10 == 0;
        const QString when = i % 3 == 0 ? u"2021"_s : u"%1:%2"_s.arg(i % 24, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
        text += u"%1 1 user group %2 %3 %4 %5 file name %6.dat\r\n"_s.arg(
            folder ? u"drwxr-xr-x"_s : u"-rw-r--r--"_s, QString::number(qint64(i) * 1337),
            QString::fromLatin1(months[i % 12]), QString::number(i % 28 + 1), when, QString::number(i));
    }
    return text;
}

QString mlsdText()
{
    QString text;
    text.reserve(lineCount * 96);
    for (int i = 0; i < lineCount; ++i) {
        const bool folder = i % 10 == 0;
        const QString number = QString::number(i);
        text += (folder ? u"type=dir;size="_s : u"type=file;size="_s) + QString::number(qint64(i) * 1337)
            + u";modify=2024"_s + u"%1"_s.arg(i % 12 + 1, 2, 10, QLatin1Char('0')) + u"%1"_s.arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
            + u"120000;UNIX.mode=0644;unique=801U"_s + number + u"; file name "_s + number + u".dat\r\n"_s;
    }
    return text;
}

template <typename Parse> double fastest(Parse&& parse)
{
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < rounds; ++round) {
        qsizetype count = 0;
        const double elapsed = seconds([&] { count = parse().size(); });
        // A wrong count gives -1, which no measured time can be.
        if (count != lineCount) {
            std::fprintf(stderr, "bench-ftp-parse: %lld entries instead of %d\n", static_cast<long long>(count),
                         lineCount);
            return -1;
        }
        best = std::min(best, elapsed);
    }
    return best;
}

} // namespace

int main()
{
    const QString list = listText();
    const QString mlsd = mlsdText();
    // A fixed time keeps the input for dates without a year the same on every run.
    const QDateTime now = QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    const double listSeconds = fastest([&] { return FTPListing::parseList(list, u"/pub"_s, now); });
    const double mlsdSeconds = fastest([&] { return FTPListing::parseMLSD(mlsd, u"/pub"_s); });
    // Tested after both parses, so a wrong count in one form does not hide one in the other.
    if (listSeconds < 0 || mlsdSeconds < 0)
        return 1;
    std::printf("ftp parse: %d LIST lines %.1f ms\n", lineCount, listSeconds * 1000);
    std::printf("ftp parse: %d MLSD lines %.1f ms\n", lineCount, mlsdSeconds * 1000);
    return 0;
}
