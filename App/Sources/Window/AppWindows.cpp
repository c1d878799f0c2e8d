/*
 * Shows the settings, help, licences and About windows so that at most one of each exists. Every
 * function keeps a static QPointer and hands it to raised() with a lambda that builds the window.
 * raised() builds only when the pointer is null, then shows, raises and activates the window in
 * either case. Closing deletes the window, which clears the pointer, so the next call starts with
 * a fresh one.
 */
#include "Window/AppWindows.hpp"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

#include "Parts/FormParts.hpp"
#include "Parts/Icons.hpp"
#include "Parts/StandaloneWindow.hpp"
#include "Settings/HelpWindow.hpp"
#include "Settings/LicenseEntry.hpp"
#include "Settings/LicensesWindow.hpp"

namespace pemo {

namespace {

// Callers name the window type because it cannot be deduced from a lambda passed as a
// std::function.
template <typename Window> Window* raised(QPointer<Window>& window, const std::function<Window*()>& make)
{
    if (!window) {
        // Read before make() runs, so it is the window that was active when the request came. It
        // may be null when no window of the application is active.
        const QWidget* asking = QApplication::activeWindow();
        window = make();
        window->setAttribute(Qt::WA_DeleteOnClose);
        // Over the window it was asked from, unless it has a remembered frame.
        if (!window->testAttribute(Qt::WA_Moved))
            placeOver(window, asking);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace

SettingsWindow* showSettingsWindow(const std::shared_ptr<AppState>& app, SettingsWindow::Hooks hooks)
{
    static QPointer<SettingsWindow> window;
    // app and hooks are used only when the window is built; while one is open, a further call just
    // brings it forward.
    return raised<SettingsWindow>(window, [&] { return new SettingsWindow(app, std::move(hooks)); });
}

HelpWindow* showHelpWindow(bool updatesConfigured)
{
    static QPointer<HelpWindow> window;
    return raised<HelpWindow>(window, [&] { return new HelpWindow(updatesConfigured); });
}

LicensesWindow* showLicensesWindow()
{
    static QPointer<LicensesWindow> window;
    return raised<LicensesWindow>(window, [] { return new LicensesWindow; });
}

QWidget* showAboutPanel(QWidget* parent)
{
    static QPointer<QDialog> box;
    return raised<QDialog>(box, [&] {
        const AboutTexts texts = aboutTexts();
        // parent likewise counts only for the call that builds the box.
        auto* about = new QDialog(parent);
        about->setWindowTitle(texts.title);
        about->setObjectName(QStringLiteral("about"));
        about->setAccessibleName(texts.title);

        auto* icon = new QLabel;
        icon->setPixmap(applicationIcon().pixmap(64, 64));
        icon->setAlignment(Qt::AlignCenter);
        icon->setAccessibleName(QApplication::applicationName());
        auto* name = new QLabel(QApplication::applicationName());
        name->setTextFormat(Qt::PlainText);
        name->setAlignment(Qt::AlignCenter);
        QFont nameFont = textFont(TextStyle::title2, name->font());
        nameFont.setBold(true);
        name->setFont(nameFont);
        auto* version = new QLabel(texts.version);
        version->setTextFormat(Qt::PlainText);
        version->setAlignment(Qt::AlignCenter);
        version->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* credits = new QLabel(texts.credits.trimmed());
        credits->setTextFormat(Qt::PlainText);
        credits->setAlignment(Qt::AlignCenter);
        credits->setWordWrap(true);
        credits->setFont(captionFont());
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
        // accept() ends the dialog through done(), which honours WA_DeleteOnClose, so OK deletes
        // the box just as closing its frame does.
        QObject::connect(buttons, &QDialogButtonBox::accepted, about, &QDialog::accept);

        auto* column = new QVBoxLayout(about);
        column->setContentsMargins(24, 20, 24, 16);
        column->setSpacing(8);
        column->addWidget(icon);
        column->addWidget(name);
        column->addWidget(version);
        column->addSpacing(6);
        column->addWidget(credits);
        column->addWidget(buttons);
        // Wide enough for the title in the frame and the credits in a few lines.
        about->setMinimumWidth(std::max(380, about->fontMetrics().horizontalAdvance(texts.title) + 160));
        // Leaves the other windows usable while the box is open, even when it has a parent.
        about->setWindowModality(Qt::NonModal);
        return about;
    });
}

} // namespace pemo
