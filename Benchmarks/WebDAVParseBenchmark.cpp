// Reading one large multistatus answer: 100000 file entries as a WebDAV server writes them,
// parsed in one pass. The fastest of a few rounds counts.

#include <QByteArray>

#include <algorithm>
#include <cstdio>

#include "BenchmarkSupport.hpp"
#include "HTTP/WebDAVListingParser.hpp"

using namespace pemo;

// Exits with 1 only when the parse is incomplete or miscounts its entries; the time is printed but
// has no limit to meet.
int main()
{
    constexpr int entries = 100'000;
    constexpr int rounds = 3;

    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<d:multistatus xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">";
    for (int i = 0; i < entries; ++i) {
        // Entry 2 is named IMG%202.jpg and gets the length 2026; the empty resourcetype marks it
        // as a file, not a collection.
        body += "<d:response><d:href>/remote.php/dav/files/anna/Photos/IMG%20" + QByteArray::number(i) +
                ".jpg</d:href><d:propstat><d:prop><d:resourcetype/><d:getcontentlength>" +
                QByteArray::number(qint64(i) * 1013) +
                "</d:getcontentlength><d:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</d:getlastmodified>"
                "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
    }
    body += "</d:multistatus>";

    double best = 1e9;
    qsizetype parsed = 0;
    bool complete = false;
    for (int round = 0; round < rounds; ++round) {
        // Declared outside the timed lambda, so that the result outlives the measurement and
        // freeing its items is not timed.
        WebDAVListing listing;
        best = std::min(best, bench::seconds([&] { listing = WebDAVListingParser::parse(body); }));
        // Overwritten each round: the check after the loop sees the last listing, while the best
        // time may come from an earlier round.
        parsed = listing.items.size();
        complete = listing.complete;
    }
    if (parsed != entries || !complete) {
        std::fprintf(stderr, "webdav parse: expected %d entries, got %lld\n", entries, static_cast<long long>(parsed));
        return 1;
    }
    std::printf("webdav parse: %d entries %.0f ms\n", entries, best * 1000.0);
    return 0;
}
