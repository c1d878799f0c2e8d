/*
 * Holds one mode in two forms, the nine bits and the octal text, while a sheet edits it. Ticking a
 * checkbox rewrites both; typing changes the text at once and the bits only when it parses, so the
 * two can differ in between. The item itself is never altered, and applied() compares against it
 * to decide whether there is a mode to send.
 */
#include "Panes/PermissionsEditor.hpp"

#include "L10n.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

namespace {

quint16 bit(PermissionsEditor::Row row, PermissionsEditor::Column column)
{
    // A row's value is its shift and a column's value its bit within the octal digit: read for
    // owner is 4 << 6 = 0400, execute for others 1 << 0 = 0001.
    return quint16(column << row);
}

} // namespace

// The members are initialised in their declared order, each from the one before. The mode must be
// read from m_item, as the parameter has been moved from by then.
PermissionsEditor::PermissionsEditor(FileItem item)
    : m_item(std::move(item)), m_mode(initialPermissions(m_item)), m_octal(Permissions::octal(m_mode))
{
}

bool PermissionsEditor::isSet(Row row, Column column) const
{
    return m_mode & bit(row, column);
}

void PermissionsEditor::set(Row row, Column column, bool on)
{
    m_mode = on ? quint16(m_mode | bit(row, column)) : quint16(m_mode & ~bit(row, column));
    m_octal = Permissions::octal(m_mode);
}

void PermissionsEditor::setOctal(const QString& text)
{
    m_octal = text;
    // Text that does not parse leaves the last good mode in place. "4755" sets 0755, while the
    // field keeps showing all four digits.
    if (const std::optional<quint16> parsed = Permissions::parseOctal(text))
        m_mode = quint16(*parsed & 0777);
}

std::optional<quint16> PermissionsEditor::applied() const
{
    // An item with 04755 and unchanged boxes gives 04755 again, so nothing is sent; with group and
    // others cleared it gives 04700.
    const quint16 mode = appliedPermissions(m_item, m_mode);
    // Only a known mode can be left as it is; the server's bits beyond 07777 are not ours.
    if (m_item.permissions && (*m_item.permissions & 07777) == mode)
        return std::nullopt;
    return mode;
}

quint16 PermissionsEditor::initialPermissions(const FileItem& item)
{
    if (item.permissions)
        return quint16(*item.permissions & 0777);
    return item.isDirectory ? quint16(0755) : quint16(0644);
}

quint16 PermissionsEditor::appliedPermissions(const FileItem& item, quint16 chosen)
{
    return quint16((item.permissions.value_or(0) & 07000) | (chosen & 0777));
}

QString PermissionsEditor::title() const
{
    return L(u"Berechtigungen für „%1“"_s, u"Permissions for “%1”"_s).arg(m_item.name);
}

QString PermissionsEditor::rowTitle(Row row)
{
    switch (row) {
    case owner: return L(u"Besitzer"_s, u"Owner"_s);
    case group: return L(u"Gruppe"_s, u"Group"_s);
    case others: break;
    }
    return L(u"Andere"_s, u"Others"_s);
}

QString PermissionsEditor::columnTitle(Column column)
{
    switch (column) {
    case read: return L(u"Lesen"_s, u"Read"_s);
    case write: return L(u"Schreiben"_s, u"Write"_s);
    case execute: break;
    }
    return L(u"Ausführen"_s, u"Execute"_s);
}

QString PermissionsEditor::checkboxLabel(Row row, Column column)
{
    const QString title = columnTitle(column);
    // German nouns keep their capital, so only the English title is lowered.
    return rowTitle(row) + u' ' + L(title, title.toLower());
}

} // namespace pemo
