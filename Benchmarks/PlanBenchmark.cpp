// Scaling of copy preparation: the planner over a local tree, and existing-file discovery
// over the in-memory backend with every target present. Both must stay linear, so the same
// work at a tenth of the size must cost at least half as much per file.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>

#include <cstdio>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "InMemoryFileSystem.hpp"
#include "RemotePath.hpp"
#include "TransferConflicts.hpp"
#include "TransferPlanner.hpp"

using namespace Qt::Literals::StringLiterals;
using namespace pemo;

namespace {

constexpr int filesPerFolder = 100;
// The fastest of several rounds: what a busy machine adds only ever slows a round down.
constexpr int rounds = 5;

// The in-memory backend answering listings from an index built once: its own listing scans
// every node, which would make the benchmark measure the backend instead of the discovery.
class IndexedMemoryFileSystem : public InMemoryFileSystem {
public:
    void index()
    {
        m_children.clear();
        const auto all = nodes();
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            if (it.key() == u"/"_s)
                continue;
            const QString name = RemotePath::lastComponent(it.key());
            m_children[RemotePath::parent(it.key())].append(FileItem{
                name, it.key(), it->isDirectory(), false, it->data ? qint64(it->data->size()) : 0, it->modified,
                it->permissions});
        }
    }
    QList<FileItem> list(const QString& path, std::stop_token stop) override
    {
        const auto found = m_children.constFind(RemotePath::normalize(path));
        if (found == m_children.cend())
            return InMemoryFileSystem::list(path, stop);
        return *found;
    }

private:
    QHash<QString, QList<FileItem>> m_children; // read-only once indexed
};

struct Timing {
    double planMs;
    double discoveryMs;
};

bool makeTree(const QString& root, int files)
{
    for (int i = 0; i < files; ++i) {
        const QString folder = root + u"/d%1"_s.arg(i / filesPerFolder);
        if (i % filesPerFolder == 0 && !QDir().mkpath(folder))
            return false;
        QFile file(folder + u"/f%1.txt"_s.arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
            return false;
    }
    return true;
}

std::optional<Timing> measure(int files)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(u"tree"_s);
    if (!dir.isValid() || !makeTree(root, files))
        return std::nullopt;
    const QUuid bookmark = QUuid::createUuid();

    std::vector<double> plans;
    TransferPlan plan;
    for (int r = 0; r < rounds; ++r)
        plans.push_back(bench::seconds([&] { plan = TransferPlanner::uploads({root}, u"/srv"_s, bookmark); }));
    if (plan.records.size() != files)
        return std::nullopt;

    IndexedMemoryFileSystem fs;
    const QDateTime date = QDateTime::currentDateTimeUtc();
    for (const TransferRecord& record : plan.records)
        fs.addFile(record.remotePath, "y", date);
    fs.index();
    std::vector<double> discoveries;
    qsizetype found = 0;
    for (int r = 0; r < rounds; ++r)
        discoveries.push_back(bench::seconds(
            [&] { found = TransferConflicts::find(plan.records, fs, {}, {}).size(); }));
    if (found != files)
        return std::nullopt;
    return Timing{*std::min_element(plans.begin(), plans.end()) * 1000,
                  *std::min_element(discoveries.begin(), discoveries.end()) * 1000};
}

void print(int files, const Timing& t)
{
    std::printf("plan: %d files %.0f ms, discovery: %d targets in %d folders %.0f ms\n", files, t.planMs, files,
                files / filesPerFolder, t.discoveryMs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto large = measure(100000);
    const auto small = measure(10000);
    if (!large || !small) {
        std::fprintf(stderr, "bench-plan: could not build or plan the test tree\n");
        return 1;
    }
    print(100000, *large);
    print(10000, *small);
    // Per-file cost at 10,000 over per-file cost at 100,000; 1 is perfectly linear.
    const double planRatio = (small->planMs / 10000) / (large->planMs / 100000);
    const double discoveryRatio = (small->discoveryMs / 10000) / (large->discoveryMs / 100000);
    std::printf("per-file cost ratio (10,000 / 100,000): plan %.2f, discovery %.2f (target >= 0.5)\n", planRatio,
                discoveryRatio);
    return planRatio >= 0.5 && discoveryRatio >= 0.5 ? 0 : 1;
}
