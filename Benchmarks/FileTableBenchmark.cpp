// The file table with 100,000 rows on the real view, drawn offscreen, its rows prepared in the
// background as a window's are: sorting by name and by size, a glob filter, a new listing,
// and a selection of 50,000 paths pushed into the table and read back. Each step is timed up
// to the first paint of its rows.

#include <QApplication>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

#include "BenchmarkSupport.hpp"
#include "Panes/FileTableModel.hpp"
#include "Panes/FileTableView.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;

namespace {

constexpr int rowCount = 100'000;
// Exactly half of the rows, which is what taking every other row of the full table yields.
constexpr int selectedCount = 50'000;
// The fastest of several rounds: what a busy machine adds only ever slows a round down.
constexpr int rounds = 5;

// Upper limits in milliseconds, compared with the fastest round of each step.
constexpr double sortNameLimit = 150;
constexpr double sortSizeLimit = 50;
constexpr double filterLimit = 50;
constexpr double resetLimit = 50;
constexpr double selectLimit = 300;

// Builds a made-up folder listing. The fixed seed gives the same rows on each run, so that times
// can be compared between runs.
QList<FileItem> listing(quint32 seed)
{
    QRandomGenerator random(seed);
    const QStringList words{u"report"_s, u"Photo"_s, u"backup"_s, u"Invoice"_s, u"notes"_s, u"draft"_s, u"IMG"_s};
    const QStringList extensions{u"txt"_s, u"jpg"_s, u"pdf"_s, u"tar.gz"_s, u"html"_s, u"md"_s};
    QList<FileItem> items;
    items.reserve(rowCount);
    for (int i = 0; i < rowCount; ++i) {
        const bool folder = random.bounded(10) == 0;
        // Names may repeat, but the row index is part of the path, as in /srv/data/17/notes
        // 512.txt. So every path is unique, which the selection below relies on to reach its exact
        // count.
        const QString name = u"%1 %2"_s.arg(words[random.bounded(qsizetype(words.size()))]).arg(random.bounded(1'000'000))
                             + (folder ? QString() : u"."_s + extensions[random.bounded(qsizetype(extensions.size()))]);
        std::optional<QDateTime> modified;
        // About one row in twenty has no date, so the sort by date meets missing values too.
        if (random.bounded(20) != 0)
            modified = QDateTime::fromSecsSinceEpoch(1'500'000'000 + random.bounded(200'000'000), Qt::UTC);
        items.append({name, u"/srv/data/%1/"_s.arg(i) + name, folder, false,
                      folder ? 4096 : qint64(random.bounded(5'000'000)), modified, quint16(0644)});
    }
    return items;
}

double milliseconds(const std::function<void()>& step) { return bench::seconds(step) * 1000; }

int benchmark(int argc, char** argv)
{
    // QApplication picks its platform when it is constructed, so this has to come first. A
    // platform set from outside is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    FileTableModel model(PaneSide::remote, QUuid::createUuid());
    model.setPreparation(FileTableModel::Preparation::inBackground);
    FileTableView view(&model, u"Files on the server"_s);
    view.resize(1000, 700);
    view.show();
    // Ends every timed step: it keeps the event loop going until the model has its rows ready,
    // then draws them. Without the wait, a step would be timed while its rows were still being
    // prepared.
    const auto paint = [&] {
        while (model.isPreparing())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::processEvents();
        // repaint draws at once, where update would only ask for a paint later, outside the
        // measured time.
        view.viewport()->repaint();
    };

    const QList<FileItem> listings[2] = {listing(1), listing(2)};
    // Starts on the second listing because the first timed round sets the first one. Every reset
    // then brings in rows that differ from those shown.
    model.setItems(listings[1]);
    paint();

    int next = 0;
    // Larger than any real time, so the first round always replaces it.
    double reset = 1e9;
    for (int round = 0; round < rounds; ++round) {
        reset = std::min(reset, milliseconds([&] {
                             model.setItems(listings[next]);
                             paint();
                         }));
        next = 1 - next;
    }
    // Each sort starts from another order, as a click on a header does.
    double sortName = 1e9;
    double sortSize = 1e9;
    for (int round = 0; round < rounds; ++round) {
        // Not timed. It undoes the order left by the round before, so the sort by name has real
        // work to do; the sort by size then starts from the order by name.
        view.sortByColumn(int(FileTableColumn::modified), Qt::AscendingOrder);
        paint();
        sortName = std::min(sortName, milliseconds([&] {
                                view.sortByColumn(int(FileTableColumn::name), Qt::AscendingOrder);
                                paint();
                            }));
        sortSize = std::min(sortSize, milliseconds([&] {
                                view.sortByColumn(int(FileTableColumn::size), Qt::DescendingOrder);
                                paint();
                            }));
    }

    double filter = 1e9;
    for (int round = 0; round < rounds; ++round) {
        // Clearing the filter is left out of the time, so each round filters all 100,000 rows
        // again.
        model.setFilter(QString());
        paint();
        filter = std::min(filter, milliseconds([&] {
                              model.setFilter(u"*7*.txt"_s);
                              paint();
                          }));
    }
    // All rows must be back before the selection is built, since it asks for rows up to 99,998.
    model.setFilter(QString());
    paint();

    // Every other row, so that each path is a range of its own.
    QSet<QString> wanted;
    // Rows 0, 2, 4 and so on to 99,998 give 50,000 distinct paths, so both loop conditions are met
    // at the same point.
    for (int row = 0; row < rowCount && wanted.size() < selectedCount; row += 2)
        wanted.insert(model.itemAt(row)->path);
    qsizetype readBack = 0;
    double select = 1e9;
    for (int round = 0; round < rounds; ++round) {
        // Cleared outside the timing, so that each round selects from nothing instead of setting
        // what is already selected.
        model.setSelection({});
        select = std::min(select, milliseconds([&] {
                              model.setSelection(wanted);
                              // Reading the selection back is part of the measured time.
                              readBack = model.selectedItems().size();
                              paint();
                          }));
    }
    // Comes before any result is printed: a time for a selection that came back incomplete would
    // mean nothing.
    if (readBack != selectedCount) {
        std::fprintf(stderr, "bench-file-table: %lld rows selected instead of %d\n", qlonglong(readBack), selectedCount);
        return 1;
    }

    std::printf("file table: %d rows sort name %.0f ms, sort size %.0f ms, filter %.0f ms, reset %.0f ms, select %d "
                "%.0f ms\n",
                rowCount, sortName, sortSize, filter, reset, selectedCount, select);
    const bool within = sortName <= sortNameLimit && sortSize <= sortSizeLimit && filter <= filterLimit
                        && reset <= resetLimit && select <= selectLimit;
    if (!within)
        std::fprintf(stderr, "bench-file-table: above a target (sort name %.0f, sort size %.0f, filter %.0f, reset "
                             "%.0f, select %.0f ms)\n",
                     sortNameLimit, sortSizeLimit, filterLimit, resetLimit, selectLimit);
    return within ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmark("bench-file-table", [&] { return benchmark(argc, argv); });
}
