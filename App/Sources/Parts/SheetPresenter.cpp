/*
 * Each look compares the sheet's condition and key with the dialog on show, first closing one that
 * no longer fits, then making a missing one.
 */
#include "Parts/SheetPresenter.hpp"

namespace pemo {

SheetPresenter::SheetPresenter(QWidget* window, Sheet sheet) : QObject(window), m_sheet(std::move(sheet)) {}

void SheetPresenter::present()
{
    const bool wanted = m_sheet.wanted();
    const QVariant key = wanted && m_sheet.key ? m_sheet.key() : QVariant();
    if (m_dialog && (!wanted || key != m_key)) {
        QDialog* closing = m_dialog;
        m_dialog = nullptr;
        // Cut before close(), whose finished signal would otherwise run clear() and reset the
        // state that may just have asked for another dialog.
        closing->disconnect(this);
        closing->close();
    }
    if (!wanted)
        return;
    const bool made = !m_dialog;
    if (made) {
        QDialog* dialog = m_sheet.make();
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::finished, this, [this] {
            m_dialog = nullptr;
            m_sheet.clear();
        });
        m_dialog = dialog;
        m_key = key;
    }
    if (m_sheet.show)
        m_sheet.show(*m_dialog);
    else if (made)
        m_dialog->open();
}

} // namespace pemo
