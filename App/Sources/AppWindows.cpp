/*
 * Opens the settings, help and licences windows and the about box, at most one of each at a time.
 * Each function keeps a static QPointer and hands it to raised(), which builds the window if there
 * is none and otherwise brings the open one forward. The arguments therefore count only when a
 * window is built.
 */
#include "AppWindows.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include "HelpWindow.hpp"
#include "LicenseEntry.hpp"
#include "LicensesWindow.hpp"

namespace pemo {

namespace {

template <typename Window> Window* raised(QPointer<Window>& window, const std::function<Window*()>& make)
{
    if (!window) {
        window = make();
        // Closing deletes the window and the QPointer then turns null by itself, so the next call
        // builds a fresh one.
        window->setAttribute(Qt::WA_DeleteOnClose);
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
    static QPointer<QMessageBox> box;
    return raised<QMessageBox>(box, [&] {
        const AboutTexts texts = aboutTexts();
        auto* about = new QMessageBox(parent);
        about->setWindowTitle(texts.title);
        about->setTextFormat(Qt::PlainText);
        about->setText(QApplication::applicationName());
        about->setInformativeText(texts.credits);
        about->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
        about->setStandardButtons(QMessageBox::Ok);
        // Leaves the parent usable while the box is open.
        about->setWindowModality(Qt::NonModal);
        return about;
    });
}

} // namespace pemo
