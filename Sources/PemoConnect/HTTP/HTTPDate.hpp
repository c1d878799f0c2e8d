#pragma once

// The date forms of HTTP servers, read without a locale so that any thread may call them.

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace pemo {

// An HTTP date as "Last-Modified" carries it ("Sun, 06 Nov 1994 08:49:37 GMT"), in UTC;
// nothing when the text is not one.
std::optional<QDateTime> httpDate(const QString& text);

// An ISO 8601 date and time as S3 writes it ("2024-01-31T23:59:59.000Z", or with an offset),
// in UTC; nothing when the text is not one.
std::optional<QDateTime> isoDate(QStringView text);

} // namespace pemo
