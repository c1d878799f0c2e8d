#include "Session/ZipReader.hpp"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include "L10n.hpp"
#include "PemoError.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

QString text(const char* utf8, const char* raw)
{
    return utf8 ? QString::fromUtf8(utf8) : QString::fromUtf8(raw ? raw : "");
}

} // namespace

void ZipReader::Closer::operator()(::archive* handle) const
{
    archive_read_free(handle);
}

ZipReader::ZipReader(const QString& path) : m_path(path), m_archive(archive_read_new())
{
    if (!m_archive)
        throw PemoError::localFile(path, L(u"Kein Speicher zum Lesen des Archivs"_s, u"No memory to read the archive"_s));
    archive_read_support_format_zip_seekable(m_archive.get());
    if (archive_read_open_filename(m_archive.get(), QFile::encodeName(path).constData(), 64 * 1024) != ARCHIVE_OK)
        fail();
}

ZipReader::~ZipReader() = default;

void ZipReader::fail() const
{
    const char* reason = archive_error_string(m_archive.get());
    throw PemoError::localFile(m_path, reason ? QString::fromUtf8(reason)
                                              : L(u"Das Archiv ist beschädigt"_s, u"The archive is damaged"_s));
}

std::optional<ZipEntry> ZipReader::next()
{
    archive_entry* header = nullptr;
    const int status = archive_read_next_header(m_archive.get(), &header);
    if (status == ARCHIVE_EOF)
        return std::nullopt;
    if (status < ARCHIVE_WARN)
        fail();
    ZipEntry entry;
    entry.name = text(archive_entry_pathname_utf8(header), archive_entry_pathname(header));
    switch (archive_entry_filetype(header)) {
    case AE_IFREG:
        entry.kind = ZipEntry::Kind::file;
        break;
    case AE_IFDIR:
        entry.kind = ZipEntry::Kind::folder;
        break;
    case AE_IFLNK:
        entry.kind = ZipEntry::Kind::link;
        entry.linkTarget = text(archive_entry_symlink_utf8(header), archive_entry_symlink(header));
        break;
    default:
        entry.kind = ZipEntry::Kind::other;
        break;
    }
    entry.hardLink = archive_entry_hardlink(header) != nullptr;
    if (archive_entry_size_is_set(header))
        entry.size = archive_entry_size(header);
    if (archive_entry_mtime_is_set(header))
        entry.modified = QDateTime::fromSecsSinceEpoch(archive_entry_mtime(header), Qt::UTC);
    entry.permissions = archive_entry_perm(header) & 0777;
    return entry;
}

qsizetype ZipReader::read(char* buffer, qsizetype size)
{
    const la_ssize_t got = archive_read_data(m_archive.get(), buffer, size_t(size));
    if (got < 0)
        fail();
    return got;
}

} // namespace pemo
