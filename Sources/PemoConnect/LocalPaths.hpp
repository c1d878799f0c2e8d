#pragma once

// The one rule for local paths built from outside names (a server's listing, a sync plan)
// below a folder the user chose: nothing built this way may lie outside that folder.

#include <QString>

namespace pemo {

// The longest name a local file system takes, in bytes of its encoding.
inline constexpr qsizetype maxLocalNameBytes = 255;

// Refuses a name that cannot be one local name: not one sound path component, or longer
// than maxLocalNameBytes. Throws PemoError::localFile naming `shownAs` (shortened when long).
void requireLocalName(const QString& name, const QString& shownAs);

// The local path of `relative` ("/"-separated) below `folder` (absolute and clean): every
// component a name requireLocalName() accepts, and no link among the existing folders
// between `folder` and the result, so that the result lies below `folder`. The folder itself
// may be a link the user chose. Throws PemoError::localFile naming the path otherwise.
QString localPathBelow(const QString& folder, const QString& relative);

// The name of the entry in folder that is `name` in another Unicode spelling, when the
// folder holds such an entry and none spelled exactly so; otherwise name itself. A copy into
// an existing folder thus takes its spelling instead of making a look-alike beside it.
QString existingSpelling(const QString& folder, const QString& name);

// A path shown in an error, its long components shortened so that the text stays readable.
QString shownPath(const QString& path);

} // namespace pemo
