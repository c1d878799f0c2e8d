#pragma once

// Reading the XML answers of S3-compatible storage: ListBuckets and one page of
// ListObjectsV2 with the delimiter "/". Server paths of the S3 backend are
// "/" + bucket + "/" + key. Parsing never throws; what a broken body yields is said below.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "Models.hpp"

namespace pemo::S3Listing {

struct Page {
    // In document order: objects and common prefixes as they close, buckets by name.
    QList<FileItem> items;
    // The token of the next page; nothing when the element is missing or empty.
    std::optional<QString> nextToken;
    // The body was one whole answer: a well-formed document without a DTD whose root is
    // ListAllMyBucketsResult or ListBucketResult, as written by S3 without a namespace
    // prefix. Otherwise items and nextToken hold only what closed before the fault, and a
    // caller must not take them for the whole answer (a body cut at the transfer's size
    // limit, an error page).
    bool complete = false;
};

// The buckets of a ListBuckets answer as folders "/" + name. Names that are not one path
// component are left out.
Page parseBuckets(const QByteArray& body);

// One ListObjectsV2 page. prefix is the one the request used (empty or ending in "/").
// Listing (includeMarker false): an object is a file named by its key after the prefix, a
// common prefix a folder named by the part between the prefix and its last "/"; folder
// markers (the key equal to the prefix or ending in "/") give nothing, and so does a key or
// common prefix that does not begin with the prefix or whose name would not be one path
// component. Probing (includeMarker true): every object gives an entry named by its whole
// key after the prefix, markers as folders whose path ends in "/".
Page parseObjects(const QByteArray& body, const QString& bucket, const QString& prefix, bool includeMarker);

// True when the body of a copy's 200 answer is a whole CopyObjectResult. S3 may answer a copy
// that failed after it started with 200 and an Error document.
bool confirmsCopy(const QByteArray& body);

} // namespace pemo::S3Listing
