#pragma once

// The description a test server's start script writes (its "env" file of KEY=value lines)
// and the secret files it names; read by the tests and the benchmarks alike.

#include <QMap>
#include <QString>

namespace pemo::testing {

// KEY=value lines; everything after the first "=" is the value. Blank lines and lines
// starting with "#" are passed over; empty when the file is missing.
QMap<QString, QString> readEnvFile(const QString& path);

// The file's contents, trimmed; empty when it cannot be read.
QString readSecretFile(const QString& path);

} // namespace pemo::testing
