#pragma once

// The errors of the database layer. SQLite's failures are passed on with SQLite's own codes
// and message, worded for the user by errorDescription() (userMessage shows it). A file
// that is refused before anything is written to it is named in a PemoError.

#include <QString>

#include "PemoError.hpp"

#include <stdexcept>

namespace pemo {

// A failure reported by SQLite (open, lock, constraint, I/O …).
class DatabaseError : public std::runtime_error, public LocalizedError {
public:
    DatabaseError(int resultCode, int extendedResultCode, const QString& message);

    std::optional<QString> errorDescription() const override;

    // SQLite's primary result code (SQLITE_BUSY, SQLITE_NOTADB, SQLITE_CONSTRAINT …).
    int resultCode() const { return m_resultCode; }
    int extendedResultCode() const { return m_extendedResultCode; }
    // SQLite's message, without the code.
    const QString& message() const { return m_message; }

private:
    int m_resultCode;
    int m_extendedResultCode;
    QString m_message;
};

// A stored row that does not fit its record (a missing value, a value of the wrong type, a
// text that names no case), or a record that cannot be turned into a row.
class RecordCodingError : public std::runtime_error, public LocalizedError {
public:
    RecordCodingError(const QString& table, const QString& detail);

    std::optional<QString> errorDescription() const override;

    const QString& table() const { return m_table; }
    const QString& detail() const { return m_detail; }

private:
    QString m_table;
    QString m_detail;
};

// The file records migrations this version does not know: a newer version wrote it.
PemoError databaseOfNewerVersion(const QString& path);
// The file holds tables of another program and no migration of this one.
PemoError databaseOfAnotherProgram(const QString& path);

} // namespace pemo
