/*
 * Composes paths below the user's cache folder; only freshFile touches the disk.
 */
#include "Session/CacheFolders.hpp"

#include <QStandardPaths>
#include <QUuid>

#include "LocalFiles.hpp"
#include "LocalPaths.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo::CacheFolders {

QString folder(const QString& relative)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u"/ftp-pemo/"_s + relative;
}

QString freshFile(const QString& name, const QString& purpose)
{
    // Checked before any folder is made, so a refused name leaves nothing behind.
    requireLocalName(name, name);
    const QString made = folder(purpose + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    createLocalFolders(made);
    return made + u'/' + name;
}

QString safeComponent(const QString& name, const QString& fallback)
{
    QString safe = name;
    safe.replace(u'/', u'-').replace(QChar(0), u'-');
    // The recursion ends after one step, since the second call's fallback is "_": name ".." with
    // fallback "." gives "_".
    if (safe.isEmpty() || safe == u"."_s || safe == u".."_s)
        return fallback == u"_"_s ? fallback : safeComponent(fallback, u"_"_s);
    return safe;
}

} // namespace pemo::CacheFolders
