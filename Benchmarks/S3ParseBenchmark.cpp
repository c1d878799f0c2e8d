// Reading S3 object listings: 100,000 keys in pages of 1000, as S3 hands them out, each page
// parsed as one folder level below a prefix. Prints the fastest of several rounds.

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "BenchmarkSupport.hpp"
#include "HTTP/S3Listing.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;

namespace {

// The key count has to be a multiple of the page size: page() writes full pages, so a remainder
// would yield more entries than main() accepts.
constexpr int keyCount = 100'000;
constexpr int keysPerPage = 1000;
constexpr int rounds = 5;

// Builds the page whose indexes start at first. Every 50th index becomes a common prefix, so a
// page holds 20 folders and 980 objects, together the 1000 its KeyCount states. Each page claims
// to be truncated and carries a token, the last one too, since main() expects a next token from
// every parse.
QByteArray page(int first)
{
    QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
                      "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>bench</Name>"
                      "<Prefix>photos/2024/</Prefix><KeyCount>1000</KeyCount><MaxKeys>1000</MaxKeys>"
                      "<Delimiter>/</Delimiter><IsTruncated>true</IsTruncated>";
    for (int i = first; i < first + keysPerPage; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i % 50 == 0) {
            body += "<CommonPrefixes><Prefix>photos/2024/album " + n + "/</Prefix></CommonPrefixes>";
            continue;
        }
        // The UTF-8 letter, the escaped ampersand and the quoted ETag give the parser text to
        // decode. Multiples of 50 never get here, so the seconds run from 11 to 59 and stay two
        // digits.
        body += "<Contents><Key>photos/2024/IMG_" + n + " f\xc3\xbcr &amp; mit.jpg</Key><LastModified>"
                "2024-05-17T09:12:" + QByteArray::number(10 + i % 50) + ".000Z</LastModified><ETag>"
                "&quot;9e107d9d372bb6826bd81d3542a419d6&quot;</ETag><Size>" + QByteArray::number(1000 + i) +
                "</Size><StorageClass>STANDARD</StorageClass></Contents>";
    }
    return body + "<NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=" +
           QByteArray::number(first) + "</NextContinuationToken></ListBucketResult>";
}

} // namespace

int main()
{
    QList<QByteArray> pages;
    // The 100 pages are built before any clock runs, so only parsing is timed.
    for (int first = 0; first < keyCount; first += keysPerPage)
        pages.append(page(first));

    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < rounds; ++round) {
        qsizetype entries = 0;
        bool whole = true;
        const double elapsed = bench::seconds([&] {
            for (const QByteArray& body : pages) {
                const S3Listing::Page parsed = S3Listing::parseObjects(body, u"bench"_s, u"photos/2024/"_s, false);
                entries += parsed.items.size();
                whole = whole && parsed.complete && parsed.nextToken;
            }
        });
        // Folders count as entries too: 100 pages of 980 + 20 make 100,000. A wrong count ends the
        // run before its time can be reported.
        if (entries != keyCount || !whole) {
            std::fprintf(stderr, "s3 parse: %lld of %d entries read\n", static_cast<long long>(entries), keyCount);
            return 1;
        }
        best = std::min(best, elapsed);
    }
    std::printf("s3 parse: %d keys %.0f ms\n", keyCount, best * 1000.0);
    return 0;
}
