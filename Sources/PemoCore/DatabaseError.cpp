#include "DatabaseError.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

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

} // namespace pemo
