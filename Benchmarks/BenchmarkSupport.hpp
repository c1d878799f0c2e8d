#pragma once

// Helpers shared by the benchmarks: test data, timing and the test servers' env files.

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <vector>

#include "Posix/ChildProcess.hpp"

namespace pemo::bench {

// Incompressible contents of the given size, written in 1 MiB chunks and synced to disk.
bool writeRandomFile(const QString& path, qint64 size);

template <typename F> double seconds(F&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// MB = 10^6 bytes.
double megabytesPerSecond(qint64 bytes, double elapsed);
double median(std::vector<double> values);

// KEY=value lines of a test server's env file; empty when the file is missing.
QMap<QString, QString> readEnvFile(const QString& path);

// Runs a program to its end; its standard output is collected when quiet, else passed on.
ProcessResult run(const QString& program, const QStringList& arguments, bool quiet = true);

} // namespace pemo::bench
