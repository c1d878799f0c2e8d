/*
 * Finds icons in steps, going on to the next when one gives a null icon. The lookups by symbol and
 * by MIME type ask Icons for a picture first, then let Icons name a standard icon that styleIcon()
 * fetches from the widget style. applicationIcon() stands apart, with a built-in picture as its
 * fallback.
 */
#include "Parts/Icons.hpp"

#include <QApplication>
#include <QStyle>

#include "IconNames.hpp"

namespace pemo {

namespace {

// Asks the application's current style at each call, so an icon fetched after a change of style
// comes from the new one. none gives a null icon, which the caller then gets.
QIcon styleIcon(Icons::StandardIcon icon)
{
    using enum Icons::StandardIcon;
    const auto standard = [](QStyle::StandardPixmap pixmap) { return QApplication::style()->standardIcon(pixmap); };
    switch (icon) {
    case none: return {};
    case file: return standard(QStyle::SP_FileIcon);
    case folder: return standard(QStyle::SP_DirIcon);
    case newFolder: return standard(QStyle::SP_FileDialogNewFolder);
    case goUp: return standard(QStyle::SP_ArrowUp);
    case goDown: return standard(QStyle::SP_ArrowDown);
    case goForward: return standard(QStyle::SP_ArrowForward);
    case reload: return standard(QStyle::SP_BrowserReload);
    case trash: return standard(QStyle::SP_TrashIcon);
    case computer: return standard(QStyle::SP_ComputerIcon);
    case network: return standard(QStyle::SP_DriveNetIcon);
    case drive: return standard(QStyle::SP_DriveHDIcon);
    case home: return standard(QStyle::SP_DirHomeIcon);
    case information: return standard(QStyle::SP_MessageBoxInformation);
    case question: return standard(QStyle::SP_MessageBoxQuestion);
    case warning: return standard(QStyle::SP_MessageBoxWarning);
    case critical: return standard(QStyle::SP_MessageBoxCritical);
    case apply: return standard(QStyle::SP_DialogApplyButton);
    case close: return standard(QStyle::SP_DialogCloseButton);
    case play: return standard(QStyle::SP_MediaPlay);
    case pause: return standard(QStyle::SP_MediaPause);
    case help: return standard(QStyle::SP_DialogHelpButton);
    }
    return {};
}

} // namespace

QIcon symbolIcon(const QString& symbol)
{
    const QIcon icon = Icons::themeIcon(symbol);
    return icon.isNull() ? styleIcon(Icons::standardIcon(symbol)) : icon;
}

// Differs from symbolIcon() in the first step only. The fallback is the same style icon, which
// need not be of one colour.
QIcon tintableSymbolIcon(const QString& symbol)
{
    const QIcon icon = Icons::tintableSymbolIcon(symbol);
    return icon.isNull() ? styleIcon(Icons::standardIcon(symbol)) : icon;
}

// Content types have a standard icon mapping of their own, apart from that of the symbols.
QIcon contentTypeIcon(const QString& mimeType)
{
    const QIcon icon = Icons::contentTypeIcon(mimeType);
    return icon.isNull() ? styleIcon(Icons::contentTypeStandardIcon(mimeType)) : icon;
}

QIcon applicationIcon()
{
    // The path must match the compiled-in resource: a wrong one gives an icon without a picture,
    // and no error.
    return QIcon::fromTheme(QStringLiteral("ftp-pemo"), QIcon(QStringLiteral(":/icons/ftp-pemo.svg")));
}

} // namespace pemo
