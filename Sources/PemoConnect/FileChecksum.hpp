#pragma once

// The one value type for file digests, and the routines that produce them: hashing a local
// file, the SHA-256 command for SSH servers with its output parser, and the MD5 of an S3 ETag.

#include <QString>

#include <optional>
#include <stop_token>

#include "RawValue.hpp"

namespace pemo {

struct FileChecksum {
    enum class Algorithm { sha256, md5 };

    // The hex text is lower-cased on the way in.
    FileChecksum(Algorithm algorithm, const QString& hex, bool readBack);

    Algorithm algorithm;
    QString hex;   // always lower-case
    bool readBack; // computed from a fresh download, not reported by the server

    bool operator==(const FileChecksum&) const = default;

    // Lower-case hex digest of the whole file, read in 1 MiB blocks with a stop test before
    // each. Throws PemoError::localFile when the file cannot be opened or read.
    static QString hash(const QString& path, Algorithm algorithm, std::stop_token token);

    // The shell command that prints the SHA-256 of remotePath on a Unix server; the path stays
    // one single-quoted word whatever it holds.
    static QString sha256Command(const QString& remotePath);

    // The digest in the output of sha256Command, or nothing.
    static std::optional<FileChecksum> parseSHA256Output(const QString& output);

    // An MD5 only for a plain 32-digit ETag of an object without a customer key and with no
    // encryption or "AES256".
    static std::optional<FileChecksum> fromS3(const std::optional<QString>& etag,
                                              const std::optional<QString>& encryption,
                                              const std::optional<QString>& customerAlgorithm);
};

QString toRaw(FileChecksum::Algorithm algorithm);
template <> std::optional<FileChecksum::Algorithm> fromRaw<FileChecksum::Algorithm>(const QString& raw);
// The same in both languages.
QString displayName(FileChecksum::Algorithm algorithm);

size_t qHash(const FileChecksum& checksum, size_t seed = 0);

} // namespace pemo
