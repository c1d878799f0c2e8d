#include <QtTest>

#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QMenu>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStyleOptionViewItem>

#include "IconTheme.hpp"
#include "Panes/FileTableModel.hpp"
#include "Panes/FileTableView.hpp"
#include "Parts/WindowSettings.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

namespace {

const QUuid session = QUuid::fromString(u"{6f1c2a3e-1b2c-4d5e-8f90-0a1b2c3d4e5f}"_s);

FileItem entry(const QString& folderPath, const QString& name, bool isDirectory, qint64 size,
               std::optional<quint16> mode = {})
{
    return {name, folderPath + u'/' + name, isDirectory, false, size,
            QDateTime(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC), mode};
}

QList<FileItem> listing(const QString& folder)
{
    return {entry(folder, u"Documents"_s, true, 4096, 0755),
            entry(folder, u"photos"_s, true, 4096, 0700),
            entry(folder, u"archive.zip"_s, false, 52'428'800, 0644),
            entry(folder, u"notes.txt"_s, false, 1200, 0600),
            entry(folder, u".profile"_s, false, 807, 0644),
            entry(folder, u"report\nfinal.pdf"_s, false, 340'000, 0640),
            entry(folder, u"a rather long file name that does not fit into its column.tar.gz"_s, false, 9'000, 0644),
            entry(folder, u"picture.png"_s, false, 2'100'000, 0644)};
}

// One table on screen with its pane's listing.
struct Table {
    explicit Table(PaneSide side)
        : model(side, session), view(&model, side == PaneSide::local ? u"Local files"_s : u"Files on the server"_s)
    {
        model.setItems(listing(side == PaneSide::local ? u"/home/user"_s : u"/srv/www"_s));
        view.resize(720, 320);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view, waitMs))
            qFatal("the table was not shown");
    }

    int rowOf(const QString& name) const
    {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.itemAt(row)->name == name)
                return row;
        }
        qFatal("no row %s", qPrintable(name));
    }
    QPoint centre(const QString& name) const { return view.visualRect(model.index(rowOf(name), 0)).center(); }
    void click(const QString& name, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, modifiers, centre(name));
    }
    std::unique_ptr<QMimeData> dragOf(const QStringList& names) const
    {
        QModelIndexList indexes;
        for (const QString& name : names)
            indexes.append(model.index(rowOf(name), 0));
        return std::unique_ptr<QMimeData>(model.mimeData(indexes));
    }
    // A drop as the platform delivers it: enter, move, drop at one point. Returns the
    // operation the table accepted, or IgnoreAction when it refused.
    Qt::DropAction drop(const QMimeData& data, const QPoint& at)
    {
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, {});
        QApplication::sendEvent(view.viewport(), &enter);
        if (!enter.isAccepted())
            return Qt::IgnoreAction;
        QDragMoveEvent move(at, offered, &data, Qt::LeftButton, {});
        QApplication::sendEvent(view.viewport(), &move);
        if (!move.isAccepted())
            return Qt::IgnoreAction;
        QDropEvent drop(QPointF(at), offered, &data, Qt::LeftButton, {});
        QApplication::sendEvent(view.viewport(), &drop);
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }
    QPoint belowLastRow() const { return QPoint(40, view.viewport()->height() - 5); }

    FileTableModel model;
    FileTableView view;
};

// The text of each cell as the style draws it, shortened to its column as the style shortens it.
class DrawnCells final : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
            element == CE_ItemViewItem && item) {
            const int margin = pixelMetric(PM_FocusFrameHMargin, option, widget) + 1;
            const int width = subElementRect(SE_ItemViewItemText, item, widget).width() - 2 * margin;
            drawn[{item->index.row(), item->index.column()}] =
                item->fontMetrics.elidedText(item->text, item->textElideMode, width);
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    mutable QMap<std::pair<int, int>, QString> drawn;
};

QStringList names(const QList<FileItem>& items)
{
    QStringList result;
    for (const FileItem& item : items)
        result.append(item.name);
    return result;
}

} // namespace

class FileTableViewTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void clicksSelectRows();
    void keys();
    void doubleClick();
    void headerSorts();
    void dropsOntoServerTable();
    void dropsOntoLocalTable();
    void dragsOfferWhatOtherApplicationsMayDo_data();
    void dragsOfferWhatOtherApplicationsMayDo();
    void contextMenuFollowsClickedRow();
    void columnsRemembered();
    void aNewListingKeepsTheTopAndCurrentRow();
    void columnsGiveWayToANarrowTable();
    void narrowColumnsShowSizesWholeAndDatesFromTheirStart();
    void screenshot();
};

void FileTableViewTests::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    WindowSettings::shared().clear();
    setUpIconTheme();
}

void FileTableViewTests::clicksSelectRows()
{
    Table table(PaneSide::remote);
    QSignalSpy edited(&table.model, &FileTableModel::selectionEdited);
    QSignalSpy focus(&table.model, &FileTableModel::focusWanted);

    table.click(u"notes.txt"_s);
    QCOMPARE(table.model.selection(), QSet<QString>{u"/srv/www/notes.txt"_s});
    QCOMPARE(edited.size(), 1);
    QVERIFY(focus.size() >= 1);

    table.click(u"Documents"_s, Qt::ControlModifier);
    QCOMPARE(names(table.model.selectedItems()), (QStringList{u"Documents"_s, u"notes.txt"_s}));
    table.click(u"picture.png"_s, Qt::ShiftModifier);
    QCOMPARE(table.model.selectedItems().size(), table.rowOf(u"picture.png"_s) - table.rowOf(u"Documents"_s) + 1);

    // Pushing a selection from the pane selects the rows without echoing it back.
    const qsizetype before = edited.size();
    table.model.setSelection({u"/srv/www/photos"_s, u"/srv/www/gone"_s});
    QCOMPARE(names(table.model.selectedItems()), QStringList{u"photos"_s});
    QCOMPARE(edited.size(), before);
}

void FileTableViewTests::keys()
{
    Table table(PaneSide::local);
    QSignalSpy rename(&table.view, &FileTableView::renameRequested);
    QSignalSpy preview(&table.view, &FileTableView::previewRequested);
    QSignalSpy open(&table.view, &FileTableView::openRequested);
    QSignalSpy up(&table.view, &FileTableView::goUpRequested);
    table.view.setFocus();

    // With nothing selected only going up is the table's own; the standard handling of the
    // others may select the current row, so each starts from no selection.
    QTest::keyClick(&table.view, Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(open.size(), 0);
    table.view.clearSelection();
    QTest::keyClick(&table.view, Qt::Key_Space);
    QCOMPARE(preview.size(), 0);
    table.view.clearSelection();
    QTest::keyClick(&table.view, Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(up.size(), 1);

    table.click(u"notes.txt"_s);
    QTest::keyClick(&table.view, Qt::Key_Return);
    QCOMPARE(rename.size(), 1);
    QCOMPARE(rename.at(0).at(0).value<FileItem>().name, u"notes.txt"_s);

    table.click(u"photos"_s, Qt::ControlModifier);
    QTest::keyClick(&table.view, Qt::Key_Enter);
    QCOMPARE(rename.size(), 1); // two selected: the table's standard handling
    QTest::keyClick(&table.view, Qt::Key_Space);
    QCOMPARE(preview.at(0).at(0).value<FileItem>().name, u"photos"_s);
    QTest::keyClick(&table.view, Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(open.at(0).at(0).value<FileItem>().name, u"photos"_s);

    // Without Alt the arrows keep moving the selection.
    table.click(u"Documents"_s);
    QTest::keyClick(&table.view, Qt::Key_Down);
    QCOMPARE(names(table.model.selectedItems()), QStringList{u"photos"_s});
}

void FileTableViewTests::doubleClick()
{
    Table table(PaneSide::remote);
    QSignalSpy open(&table.view, &FileTableView::openRequested);
    QTest::mouseDClick(table.view.viewport(), Qt::LeftButton, {}, table.centre(u"photos"_s));
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.at(0).at(0).value<FileItem>().path, u"/srv/www/photos"_s);

    QTest::mouseDClick(table.view.viewport(), Qt::LeftButton, {}, table.belowLastRow());
    QCOMPARE(open.size(), 1);
}

void FileTableViewTests::headerSorts()
{
    Table table(PaneSide::remote);
    QHeaderView* header = table.view.horizontalHeader();
    QCOMPARE(header->sortIndicatorSection(), int(FileTableColumn::name));
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    table.click(u"notes.txt"_s);

    const QPoint sizeHeader(header->sectionViewportPosition(int(FileTableColumn::size)) + 20, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sizeHeader);
    QCOMPARE(table.model.sortKey(), std::optional(FileTableColumn::size));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sizeHeader);
    QCOMPARE(table.model.sortOrder(), Qt::DescendingOrder);

    QStringList shown;
    for (int row = 0; row < table.model.rowCount(); ++row)
        shown.append(table.model.itemAt(row)->name);
    QCOMPARE(shown.mid(0, 4), (QStringList{u"Documents"_s, u"photos"_s, u"archive.zip"_s, u"picture.png"_s}));
    // The selected path moved with its row.
    QCOMPARE(names(table.model.selectedItems()), QStringList{u"notes.txt"_s});
    QVERIFY(table.view.selectionModel()->isRowSelected(table.rowOf(u"notes.txt"_s)));
}

void FileTableViewTests::dropsOntoServerTable()
{
    Table table(PaneSide::remote);
    QSignalSpy remote(&table.model, &FileTableModel::remoteItemsDropped);
    QSignalSpy files(&table.model, &FileTableModel::filesDropped);

    // The path with a line feed arrives whole.
    const auto rows = table.dragOf({u"report\nfinal.pdf"_s, u"notes.txt"_s});
    QCOMPARE(table.drop(*rows, table.centre(u"photos"_s)), Qt::MoveAction);
    QCOMPARE(remote.size(), 1);
    QCOMPARE(remote.at(0).at(0).toStringList(), (QStringList{u"/srv/www/notes.txt"_s, u"/srv/www/report\nfinal.pdf"_s}));
    QCOMPARE(remote.at(0).at(1).value<std::optional<FileItem>>()->path, u"/srv/www/photos"_s);

    // Onto a file row or the empty area: the folder shown, where server rows are refused.
    QCOMPARE(table.drop(*rows, table.centre(u"archive.zip"_s)), Qt::IgnoreAction);
    QCOMPARE(table.drop(*rows, table.belowLastRow()), Qt::IgnoreAction);
    // A folder onto itself.
    QCOMPARE(table.drop(*table.dragOf({u"photos"_s}), table.centre(u"photos"_s)), Qt::IgnoreAction);

    // Rows of another window's session.
    FileTableModel other(PaneSide::remote, QUuid::createUuid());
    other.setItems(listing(u"/srv/www"_s));
    QModelIndexList theirs{other.index(0, 0)};
    const std::unique_ptr<QMimeData> foreign(other.mimeData(theirs));
    QCOMPARE(table.drop(*foreign, table.centre(u"Documents"_s)), Qt::IgnoreAction);
    QCOMPARE(remote.size(), 1);

    // Local files upload anywhere.
    QMimeData local;
    local.setUrls({QUrl::fromLocalFile(u"/home/user/up.bin"_s)});
    QCOMPARE(table.drop(local, table.belowLastRow()), Qt::CopyAction);
    QCOMPARE(files.size(), 1);
    QVERIFY(!files.at(0).at(1).value<std::optional<FileItem>>());
}

void FileTableViewTests::dropsOntoLocalTable()
{
    Table table(PaneSide::local);
    QSignalSpy files(&table.model, &FileTableModel::filesDropped);
    QSignalSpy remote(&table.model, &FileTableModel::remoteItemsDropped);

    // Files from another application onto a local folder are copied, and the drop says so.
    QMimeData outside;
    outside.setUrls({QUrl::fromLocalFile(u"/tmp/download.iso"_s)});
    QCOMPARE(table.drop(outside, table.centre(u"Documents"_s)), Qt::CopyAction);
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.at(0).at(0).toStringList(), QStringList{u"/tmp/download.iso"_s});
    QCOMPARE(files.at(0).at(1).value<std::optional<FileItem>>()->name, u"Documents"_s);
    QCOMPARE(files.at(0).at(2).value<Qt::DropAction>(), Qt::CopyAction);

    // A local folder onto its own row.
    QCOMPARE(table.drop(*table.dragOf({u"photos"_s}), table.centre(u"photos"_s)), Qt::IgnoreAction);

    // Server rows of this session download into the folder shown.
    Table server(PaneSide::remote);
    QCOMPARE(table.drop(*server.dragOf({u"notes.txt"_s}), table.belowLastRow()), Qt::CopyAction);
    QCOMPARE(remote.size(), 1);
    QVERIFY(!remote.at(0).at(1).value<std::optional<FileItem>>());
}

void FileTableViewTests::dragsOfferWhatOtherApplicationsMayDo_data()
{
    QTest::addColumn<PaneSide>("side");
    QTest::addColumn<Qt::DropActions>("offered");
    // A file manager given Move would take the user's file away; server rows mean nothing
    // outside, and only this window moves them.
    QTest::newRow("local rows") << PaneSide::local << Qt::DropActions(Qt::CopyAction);
    QTest::newRow("server rows") << PaneSide::remote << (Qt::CopyAction | Qt::MoveAction);
}

void FileTableViewTests::dragsOfferWhatOtherApplicationsMayDo()
{
    QFETCH(PaneSide, side);
    QFETCH(Qt::DropActions, offered);
    Table table(side);
    const QPoint from = table.centre(u"notes.txt"_s);
    QTest::mousePress(table.view.viewport(), Qt::LeftButton, {}, from);
    // The first move with the button held begins the drag, the next one past the distance starts it.
    for (int step = 1; step <= 3; ++step)
        QTest::mouseMove(table.view.viewport(), from + QPoint(step * QApplication::startDragDistance(), 0));
    // The platform's drag has ended; its object waits for deletion.
    QDrag* drag = table.view.findChild<QDrag*>();
    QVERIFY(drag);
    QCOMPARE(drag->supportedActions(), offered);
    QTest::mouseRelease(table.view.viewport(), Qt::LeftButton, {}, from);
}

void FileTableViewTests::contextMenuFollowsClickedRow()
{
    Table table(PaneSide::remote);
    int chosen = 0;
    QList<MenuEntry> entries{MenuEntry::action(u"Download"_s, u"arrow.down.circle"_s, true, [&] { ++chosen; }),
                             MenuEntry::separator(),
                             MenuEntry::action(u"Quick Look"_s, u"eye"_s, false, [&] { chosen += 10; })};
    table.view.setMenuProvider([&] { return entries; });
    const auto rightClick = [&](const QPoint& at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, table.view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(table.view.viewport(), &event);
    };

    table.click(u"notes.txt"_s);
    table.click(u"photos"_s, Qt::ControlModifier);
    rightClick(table.centre(u"notes.txt"_s)); // selected: the whole selection stays
    QCOMPARE(table.model.selectedItems().size(), 2);
    QMenu* menu = table.view.openMenu();
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 3);
    QVERIFY(menu->actions().at(1)->isSeparator());
    QVERIFY(!menu->actions().at(2)->isEnabled());
    QVERIFY(!menu->actions().at(0)->icon().isNull());
    menu->actions().at(0)->trigger();
    QCOMPARE(chosen, 1);
    menu->close();

    rightClick(table.centre(u"archive.zip"_s)); // not selected: it alone
    QCOMPARE(names(table.model.selectedItems()), QStringList{u"archive.zip"_s});
    table.view.openMenu()->close();
    rightClick(table.belowLastRow()); // the empty area clears the selection, the menu still opens
    QVERIFY(table.model.selectedItems().isEmpty());
    QVERIFY(table.view.openMenu());
    table.view.openMenu()->close();

    entries.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!table.view.openMenu(), waitMs);
    rightClick(table.centre(u"notes.txt"_s));
    QVERIFY(!table.view.openMenu());
}

void FileTableViewTests::columnsRemembered()
{
    {
        Table table(PaneSide::local);
        QCOMPARE(table.view.horizontalHeader()->sectionSize(int(FileTableColumn::size)), 80);
        table.view.horizontalHeader()->resizeSection(int(FileTableColumn::size), 130);
        table.view.horizontalHeader()->resizeSection(int(FileTableColumn::permissions), 10); // below its minimum
        QCOMPARE(table.view.horizontalHeader()->sectionSize(int(FileTableColumn::permissions)), 70);
    }
    Table again(PaneSide::local);
    QCOMPARE(again.view.horizontalHeader()->sectionSize(int(FileTableColumn::size)), 130);
    Table server(PaneSide::remote); // the other side keeps its own
    QCOMPARE(server.view.horizontalHeader()->sectionSize(int(FileTableColumn::size)), 80);
}

// A listing read again, a filter or an order replaces every row; the table neither jumps to
// its top nor loses the row the keyboard is on, while the rows still show them.
void FileTableViewTests::aNewListingKeepsTheTopAndCurrentRow()
{
    FileTableModel model(PaneSide::local, session);
    FileTableView view(&model, u"Local files"_s);
    QList<FileItem> items;
    for (int i = 0; i < 500; ++i)
        items.append(entry(u"/home/user"_s, u"file %1.txt"_s.arg(i, 3, 10, QChar(u'0')), false, i));
    model.setItems(items);
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, waitMs));
    view.scrollTo(model.index(200, 0), QAbstractItemView::PositionAtTop);
    view.setCurrentIndex(model.index(210, 0));
    const QString top = model.itemAt(view.rowAt(0))->name;
    QCOMPARE(top, u"file 200.txt"_s);

    items.append(entry(u"/home/user"_s, u"file 000 new.txt"_s, false, 1));
    model.setItems(items);
    QCOMPARE(model.itemAt(view.rowAt(0))->name, top);
    QCOMPARE(model.itemAt(view.currentIndex().row())->name, u"file 210.txt"_s);

    model.sort(int(FileTableColumn::name), Qt::DescendingOrder);
    QCOMPARE(model.itemAt(view.rowAt(0))->name, top);
    QCOMPARE(model.itemAt(view.currentIndex().row())->name, u"file 210.txt"_s);

    // Another folder starts at its top.
    model.setItems({entry(u"/srv"_s, u"elsewhere.txt"_s, false, 1)});
    QCOMPARE(view.rowAt(0), 0);
}

void FileTableViewTests::columnsGiveWayToANarrowTable()
{
    WindowSettings::shared().clear();
    const auto width = [](const Table& table, FileTableColumn column) {
        return table.view.horizontalHeader()->sectionSize(int(column));
    };
    const auto fits = [](const Table& table) {
        return table.view.horizontalHeader()->length() <= table.view.viewport()->width();
    };
    {
        Table table(PaneSide::remote);
        QVERIFY(fits(table));
        // The name column gives way first, then the others.
        table.view.resize(400, 320);
        QTRY_VERIFY_WITH_TIMEOUT(fits(table), waitMs);
        QCOMPARE(width(table, FileTableColumn::name), 120);
        QCOMPARE(width(table, FileTableColumn::permissions), 70);
        QVERIFY(width(table, FileTableColumn::size) < 80);
        // Width gained gives back what they gave, then goes to the name column.
        table.view.resize(720, 320);
        QTRY_COMPARE_WITH_TIMEOUT(table.view.horizontalHeader()->length(), table.view.viewport()->width(), waitMs);
        QCOMPARE(width(table, FileTableColumn::size), 80);
        QCOMPARE(width(table, FileTableColumn::modified), 150);
        QCOMPARE(width(table, FileTableColumn::permissions), 90);
        table.view.resize(400, 320);
        QTRY_VERIFY_WITH_TIMEOUT(fits(table), waitMs);
    }
    // Widths the table chose for itself are not remembered.
    Table again(PaneSide::remote);
    QCOMPARE(width(again, FileTableColumn::permissions), 90);
    QCOMPARE(width(again, FileTableColumn::size), 80);
}

// Squeezed to their smallest widths, the size column still shows sizes up to "999.9 MB" whole and
// the date column shortens a date at its end, never in its middle.
void FileTableViewTests::narrowColumnsShowSizesWholeAndDatesFromTheirStart()
{
    WindowSettings::shared().clear();
    Table table(PaneSide::remote);
    auto* style = new DrawnCells;
    style->setParent(&table.view);
    table.view.setStyle(style);
    const QDateTime longDate(QDate(2025, 9, 28), QTime(23, 59, 58), Qt::UTC);
    QList<FileItem> items;
    for (const qint64 size : {qint64(999'900'000), qint64(314'600'000), qint64(1'230'000'000)})
        items.append({u"file%1.bin"_s.arg(size), u"/srv/www/file%1.bin"_s.arg(size), false, false, size, longDate,
                      quint16(0644)});
    table.model.setItems(items);
    table.view.resize(300, 320);
    QTRY_COMPARE_WITH_TIMEOUT(table.view.horizontalHeader()->sectionSize(int(FileTableColumn::modified)), 100, waitMs);
    style->drawn.clear();
    table.view.viewport()->repaint();
    int elidedDates = 0;
    for (int row = 0; row < table.model.rowCount(); ++row) {
        const QString size = table.model.index(row, int(FileTableColumn::size)).data().toString();
        QCOMPARE(style->drawn.value({row, int(FileTableColumn::size)}), size);
        const QString date = table.model.index(row, int(FileTableColumn::modified)).data().toString();
        const QString drawn = style->drawn.value({row, int(FileTableColumn::modified)});
        QVERIFY2(!drawn.isEmpty(), qPrintable(date));
        if (drawn == date)
            continue;
        ++elidedDates;
        QVERIFY2(drawn.endsWith(u'…') && date.startsWith(drawn.chopped(1)), qPrintable(drawn + u" of "_s + date));
    }
    // The long date does not fit the smallest date column, so its shortening is seen.
    QCOMPARE(elidedDates, table.model.rowCount());
}

void FileTableViewTests::screenshot()
{
    Table table(PaneSide::remote);
    table.view.resize(640, 240);
    table.click(u"notes.txt"_s);
    for (int row = 0; row < table.model.rowCount(); ++row) {
        const QString type = table.model.index(row, 0).data(FileTableModel::ContentTypeRole).toString();
        QVERIFY2(!QIcon::fromTheme(u"folder"_s).isNull(), "the icon theme is not found");
        QVERIFY2(!type.isEmpty(), qPrintable(table.model.itemAt(row)->name));
    }
    const QString path = QStringLiteral(PEMO_BINARY_DIR) + u"/file-table.png"_s;
    QVERIFY(table.view.grab().save(path));
    qInfo("screenshot: %s", qPrintable(path));
}

QTEST_MAIN(FileTableViewTests)
#include "FileTableViewTests.moc"
