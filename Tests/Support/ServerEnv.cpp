/*
 * Reads whole UTF-8 files into a key/value map or one trimmed string; a file that cannot be opened
 * looks like an empty one.
 */
#include "Support/ServerEnv.hpp"

#include <QByteArray>
#include <QFile>

namespace pemo::testing {

QMap<QString, QString> readEnvFile(const QString& path)
{
    QMap<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype equals = line.indexOf(u'=');
        // The last test drops lines without "=" (-1) and without a key, such as "=x" (0).
        if (line.isEmpty() || line.startsWith(u'#') || equals <= 0)
            continue;
        // A repeated key keeps its last value; spaces beside the "=" stay.
        values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values;
}

QString readSecretFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace pemo::testing
