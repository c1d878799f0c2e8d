#include "BenchmarkSupport.hpp"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstdint>

#include <unistd.h>

namespace pemo::bench {

bool writeRandomFile(const QString& path, qint64 size)
{
    constexpr qint64 chunkSize = qint64(1) << 20;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    auto* words = reinterpret_cast<std::uint64_t*>(chunk.data());
    std::uint64_t state = 0xD1B54A32D192ED03ull;
    for (qint64 written = 0; written < size; written += chunkSize) {
        for (qint64 i = 0; i < chunkSize / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        const qint64 length = std::min(chunkSize, size - written);
        if (file.write(chunk.constData(), length) != length)
            return false;
    }
    return file.flush() && ::fdatasync(file.handle()) == 0;
}

double megabytesPerSecond(qint64 bytes, double elapsed)
{
    return double(bytes) / 1e6 / elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QMap<QString, QString> readEnvFile(const QString& path)
{
    QMap<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values;
}

ProcessResult run(const QString& program, const QStringList& arguments, bool quiet)
{
    ChildProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    options.output = quiet ? ChildStream::pipe : ChildStream::inherit;
    options.error = ChildStream::pipe;
    return runProcess(options, {}, {});
}

} // namespace pemo::bench
