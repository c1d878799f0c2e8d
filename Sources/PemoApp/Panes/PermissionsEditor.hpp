#pragma once

// The permissions sheet's state without widgets: the nine permission bits being edited, the
// octal field's text that follows the checkboxes and sets them when it parses, and the mode
// Apply sends, which keeps the item's set-id and sticky bits.

#include <QString>

#include <optional>

#include "Models.hpp"

namespace pemo {

class PermissionsEditor {
public:
    enum Row { owner = 6, group = 3, others = 0 };
    enum Column { read = 4, write = 2, execute = 1 };

    explicit PermissionsEditor(FileItem item);

    const FileItem& item() const { return m_item; }
    // Only the nine bits 0777.
    quint16 mode() const { return m_mode; }
    const QString& octal() const { return m_octal; }
    QString symbolic() const { return Permissions::symbolic(m_mode); }

    bool isSet(Row row, Column column) const;
    // Sets or clears the bit and writes the octal field from the new mode.
    void set(Row row, Column column, bool on);
    // The field's text as typed; it sets the mode only when it parses (three or four octal
    // digits, blanks around them allowed), masked to the nine bits.
    void setOctal(const QString& text);

    // The mode to send on Apply: the edited bits with the item's special bits; none when that
    // is the mode the item has already.
    std::optional<quint16> applied() const;

    // The mode the sheet starts with: the nine permission bits; without any, 755 for a folder
    // and 644 for a file.
    static quint16 initialPermissions(const FileItem& item);
    // The mode sent for the chosen bits: the item's set-id and sticky bits are kept.
    static quint16 appliedPermissions(const FileItem& item, quint16 chosen);

    QString title() const;
    static QString rowTitle(Row row);
    static QString columnTitle(Column column);
    // "<row> <column>", the column in lower case in English ("Owner read").
    static QString checkboxLabel(Row row, Column column);

private:
    FileItem m_item;
    quint16 m_mode;
    QString m_octal;
};

} // namespace pemo
