#pragma once

// The text of an FTP folder listing as FileItem values. Pure functions: a line that does not
// read is skipped, a field that does not read keeps its default. A name that is not one path
// component (empty, ".", "..", holding "/" or NUL) yields no entry, so no listed name can
// point outside its folder.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include "Models.hpp"
#include "RemoteFileSystem.hpp"

namespace pemo::FTPListing {

// With a budget, every non-empty line counts as an entry and every entry kept goes through
// it, so the parse ends with the budget's error once the listing passes its bounds.

// MLSD lines: facts, "; " (or the first space when there is none), the name.
QList<FileItem> parseMLSD(QStringView text, const QString& directory, ListingBudget* budget = nullptr);

// Unix long-listing LIST lines. A date without a year lies in now's year (UTC), or in the
// year before when that would put it more than a day after now.
QList<FileItem> parseList(QStringView text, const QString& directory, const QDateTime& now,
                          ListingBudget* budget = nullptr);

// Fourteen digits, year to second, in UTC: the time argument of MFMT.
QString timestamp(const QDateTime& date);

} // namespace pemo::FTPListing
