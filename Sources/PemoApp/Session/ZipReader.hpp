#pragma once

// Reads a ZIP archive directly (libarchive), entry by entry: the archive is opened by its
// path, so no character of its name is ever read as a pattern or an option. Blocking.

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

struct archive;

namespace pemo {

struct ZipEntry {
    enum class Kind { file, folder, link, other };

    QString name; // as stored
    Kind kind = Kind::file;
    std::optional<qint64> size; // declared, uncompressed
    QDateTime modified;
    QString linkTarget; // a symbolic link's
    bool hardLink = false;
    unsigned permissions = 0644; // the 9 permission bits
};

class ZipReader {
public:
    // Throws PemoError::localFile naming the archive when it cannot be read as a ZIP archive.
    explicit ZipReader(const QString& path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // The next entry, nothing after the last. Throws PemoError::localFile for a damaged archive.
    std::optional<ZipEntry> next();
    // Up to `size` bytes of the current entry's data; 0 at its end. Throws like next().
    qsizetype read(char* buffer, qsizetype size);

private:
    [[noreturn]] void fail() const;

    struct Closer {
        void operator()(::archive* handle) const;
    };
    QString m_path;
    std::unique_ptr<::archive, Closer> m_archive;
};

} // namespace pemo
