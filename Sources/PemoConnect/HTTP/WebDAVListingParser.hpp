#pragma once

// Reads the multistatus answer of a PROPFIND into file items, one per response element in
// document order. Element names count by their local name, whatever namespace or prefix
// the server writes. The folder's own entry is kept: dropping it is the caller's business.

#include <QByteArray>
#include <QList>

#include "Models.hpp"

namespace pemo {

struct WebDAVListing {
    // The responses completed before the end of the body or its first fault.
    QList<FileItem> items;
    // The body was one well-formed multistatus document to its end. A body that is not
    // XML, has another root, breaks off, or declares a document type (entity definitions
    // are never expanded) is not.
    bool complete = false;
};

namespace WebDAVListingParser {

// Never throws; safe to run on several threads at once.
WebDAVListing parse(const QByteArray& body);

} // namespace WebDAVListingParser

} // namespace pemo
