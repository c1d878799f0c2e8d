#pragma once

// One dialog of a window that follows a condition of the window's state: made and opened
// while wanted() holds, closed when it stops holding, and the condition reset through
// clear() when the person closes the dialog (never when the state closes it). With a key,
// the state asks for one dialog in particular: when the key changes, the dialog shown
// closes without clearing anything and one for the new key opens. present() looks again;
// the owner calls it whenever the condition may have changed.
//
// The dialog deletes itself later, but counts as gone once it finished, so that a
// condition set again in the same turn opens a new one.

#include <QDialog>
#include <QPointer>
#include <QVariant>

#include <functional>

namespace pemo {

class SheetPresenter final : public QObject {
    Q_OBJECT

public:
    struct Sheet {
        std::function<bool()> wanted;
        // A new dialog over the window, not yet shown.
        std::function<QDialog*()> make;
        std::function<void()> clear;
        // Which dialog the state asks for, read while wanted() holds.
        std::function<QVariant()> key = {};
        // Shows the dialog at every look while wanted() holds (a window brought to the
        // front); without it a new dialog is opened window-modal, once.
        std::function<void(QDialog&)> show = {};
    };

    // Owned by window; looks first when present() is called.
    SheetPresenter(QWidget* window, Sheet sheet);

    void present();
    // The dialog shown, until it finished.
    QDialog* dialog() const { return m_dialog; }

private:
    Sheet m_sheet;
    QPointer<QDialog> m_dialog;
    QVariant m_key;
};

} // namespace pemo
