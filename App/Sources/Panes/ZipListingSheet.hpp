#pragma once

// The contents of a ZIP archive as the listing gives them, read-only, under the archive's
// name; Close (Return) ends the sheet.

#include <QDialog>

#include "Session/SessionModel.hpp"

class QPlainTextEdit;
class QPushButton;

namespace pemo {

class ZipListingSheet final : public QDialog {
    Q_OBJECT

public:
    ZipListingSheet(const SessionModel::ZipListing& listing, QWidget* window);

    const QUuid& listingID() const { return m_id; }
    QPlainTextEdit* textView() const { return m_text; }
    QPushButton* closeButton() const { return m_close; }

private:
    QUuid m_id;
    QPlainTextEdit* m_text = nullptr;
    QPushButton* m_close = nullptr;
};

// "Contents of “<name>”".
QString zipListingTitle(const QString& name);

} // namespace pemo
