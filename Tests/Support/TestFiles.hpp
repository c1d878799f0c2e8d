#pragma once

// Local files as the tests make and check them: contents, random data, digests and whole
// folder trees.
//
// Include as "Support/TestFiles.hpp" from a test folder.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QString>

#include <algorithm>

namespace pemo::testing {

// Empty when the file cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Makes the missing folders above the file too.
inline bool writeDatedFile(const QString& path, const QByteArray& bytes, const QDateTime& modified)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
        && file.flush() && file.setFileTime(modified, QFileDevice::FileModificationTime);
}

// Incompressible bytes that depend on the size alone, so that a data function and the test
// it feeds make the same contents, and a failure repeats.
inline QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(quint32(size) * 2654435761u + 17);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(generator.generate());
    return bytes;
}

// A file of size fresh random bytes, written a block at a time; makes the missing folders
// above it.
inline bool writeRandomFile(const QString& path, qint64 size)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const qint64 length = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), length) != length)
            return false;
    }
    return true;
}

// The file's digest in lower-case hex; empty when it cannot be read.
inline QByteArray digestOf(const QString& path, QCryptographicHash::Algorithm algorithm)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(algorithm);
    hash.addData(&file);
    return hash.result().toHex();
}

inline QByteArray sha256Of(const QString& path)
{
    return digestOf(path, QCryptographicHash::Sha256);
}

// Every file and folder below root, hidden ones included, by its path relative to root: the
// file's digest, "/" for a folder.
inline QMap<QString, QByteArray> treeOf(const QString& root,
                                        QCryptographicHash::Algorithm algorithm = QCryptographicHash::Sha256)
{
    QMap<QString, QByteArray> tree;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(base.relativeFilePath(path), it.fileInfo().isDir() ? QByteArray("/") : digestOf(path, algorithm));
    }
    return tree;
}

} // namespace pemo::testing
