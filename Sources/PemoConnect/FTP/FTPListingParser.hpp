#pragma once

// The text of an FTP folder listing as FileItem values. Pure functions: a line that does not
// read is skipped (parseList says when none did), a field that does not read keeps its default. A name that is not one path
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

// LIST lines in the Unix long-listing form or the DOS form of Windows servers ("12-17-26
// 10:04PM <DIR> sub", "12-17-26  10:05PM 1234 a.txt"). A Unix date without a year lies in now's
// year (UTC), or in the year before when that would put it more than a day after now; a DOS
// line carries no permissions. With understood, it tells whether the text had no line or at
// least one in either form (or the total line): false means a listing in a form not read.
QList<FileItem> parseList(QStringView text, const QString& directory, const QDateTime& now,
                          ListingBudget* budget = nullptr, bool* understood = nullptr);

// Fourteen digits, year to second, in UTC: the time argument of MFMT.
QString timestamp(const QDateTime& date);

} // namespace pemo::FTPListing
