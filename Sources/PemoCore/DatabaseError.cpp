/*
 * Builds the exceptions of the database layer and the errors for a refused file. Both exceptions
 * fix an English what() text when constructed and keep their parts, from which errorDescription()
 * later passes a German and an English wording to L().
 */
#include "DatabaseError.hpp"

#include "L10n.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

// Only the primary code goes into what(): code 5 with "database is locked" gives "SQLite error 5:
// database is locked". The extended code appears in neither text and is read through its accessor.
DatabaseError::DatabaseError(int resultCode, int extendedResultCode, const QString& message)
    : std::runtime_error((u"SQLite error "_s + QString::number(resultCode) + u": "_s + message).toStdString()),
      m_resultCode(resultCode), m_extendedResultCode(extendedResultCode), m_message(message)
{
}

RecordCodingError::RecordCodingError(const QString& table, const QString& detail)
    : std::runtime_error((u"A row of the table “"_s + table + u"” does not fit its record: "_s + detail)
                             .toStdString()),
      m_table(table), m_detail(detail)
{
}

std::optional<QString> DatabaseError::errorDescription() const
{
    const QString code = QString::number(m_resultCode);
    return L(u"SQLite-Fehler "_s + code + u": "_s + m_message, u"SQLite error "_s + code + u": "_s + m_message);
}

// The detail goes unchanged into both wordings, so an English reason stays English inside the
// German sentence.
std::optional<QString> RecordCodingError::errorDescription() const
{
    return L(u"Eine Zeile der Tabelle „"_s + m_table + u"“ passt nicht zu ihrem Datensatz: "_s + m_detail,
             u"A row of the table “"_s + m_table + u"” does not fit its record: "_s + m_detail);
}

PemoError databaseOfNewerVersion(const QString& path)
{
    // The error is returned, not thrown; raising it is up to the caller.
    return PemoError::generic(
        L(u"Die Datenbank „"_s + path
              + u"“ wurde von einer neueren Version von ftp-pemo geschrieben und kann nicht geöffnet werden."_s,
          u"The database “"_s + path + u"” was written by a newer version of ftp-pemo and cannot be opened."_s));
}

PemoError databaseOfAnotherProgram(const QString& path)
{
    return PemoError::generic(
        L(u"Die Datei „"_s + path
              + u"“ ist keine Datenbank von ftp-pemo: Sie enthält Tabellen eines anderen Programms und wird nicht verändert."_s,
          u"The file “"_s + path
              + u"” is not an ftp-pemo database: it holds another program’s tables and is left unchanged."_s));
}

} // namespace pemo
