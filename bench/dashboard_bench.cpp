// The dashboard's list with 10,000 locked items, offscreen: the first show of the list, a keystroke in the search
// field, a change of the sort order, clearing the search, one item locked or unlocked, and the list's memory.
// Each timed step includes the queued redraw and a synchronous repaint of the whole window (one frame).
// ModelKeystroke/* is what one search or filter change costs the dashboard's model alone (no row widgets), over
// 10,000 items of every state and kind with mixed-case, accented and equal names: the derived list, whether filters
// are on, the four counts over it and the caption; ModelFullRecompute/* is the same list sorted afresh each time.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCOBALTWREN_BUILD_TESTS=OFF
//   cmake --build build-bench --target dashboard_bench
//   dbus-run-session -- tests/support/with-keyring.sh build-bench/bench/dashboard_bench

#include "engine/OstrevelManager.h"
#include "engine/StorageLayout.h"
#include "platform/store/PlatformPaths.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/dashboard/ItemFiltering.h"
#include "ui/dashboard/ItemListModel.h"
#include "ui/dashboard/ItemListView.h"
#include "ui/dialogs/SheetHost.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kItems = 10'000;

// The engine publishes every change of its list through this one setter; the bench changes the list the same way.
struct EngineList : OstrevelManager {
    static void set(QList<ProtectedItem> items) {
        (OstrevelManager::shared().*(&EngineList::setProtectedItems))(std::move(items));
    }
};

double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Varied names, so that a letter keeps some of the items and the name order is not the engine's order.
QList<ProtectedItem> lockedItems(const QString& home) {
    static const char* const stems[] = {"Budget", "Report", "Invoice", "Photo", "notes", "Contract", "scan", "Backup"};
    static const char* const endings[] = {".pdf", ".txt", ".xlsx", ".png", "", ".docx"};
    QList<ProtectedItem> items;
    items.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        ProtectedItem item;
        item.id = newItemId();
        const int spread = (i * 7919) % kItems;
        item.originalName =
            QStringLiteral("%1 %2%3").arg(QLatin1String(stems[i % 8])).arg(spread).arg(QLatin1String(endings[i % 6]));
        item.isFolder = i % 6 == 4;
        item.useTouchID = i % 5 == 0;
        const QString folder = home + QStringLiteral("/Documents/Projects/%1").arg(i % 50);
        item.originalPath = folder + QLatin1Char('/') + item.originalName;
        item.containerPath = PlatformPaths::documentsDirectory() + QStringLiteral("/%1.cwc").arg(item.id);
        item.originalBackupPath = item.containerPath;
        // What a locked item leaves at its path.
        QDir().mkpath(folder);
        QFile placeholder(item.originalPath);
        if (placeholder.open(QIODevice::WriteOnly))
            placeholder.write(StorageLayout::placeholderText());
        items << item;
    }
    return items;
}

struct Window {
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
    DashboardView* dashboard = new DashboardView;

    Window() {
        window->setCentralWidget(dashboard);
        window->resize(1200, 900);
        window->show();
    }
    // The queued redraw, then the frame it asks for (the parts of the window that changed are painted).
    void settle() const {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
    QLineEdit* searchField() const { return dashboard->findChild<QLineEdit*>(QStringLiteral("searchField")); }
};

Window* shown = nullptr;

// Names of every kind the model meets: mixed case, accents, and names that compare equal.
QList<ProtectedItem> variedItems() {
    static const char* const stems[] = {"Résumé", "resume", "RÉSUMÉ", "Report", "report", "Über",  "uber", "Ärger",
                                        "notes",  "Notes",  "Zebra",  "éclair", "Eclair", "Photo", "scan", "Budget"};
    QList<ProtectedItem> items;
    items.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        ProtectedItem item;
        item.id = newItemId();
        // Every 16th name repeats exactly; the others carry a number spread over the list.
        item.originalName = i % 16 == 0
                                ? QString::fromUtf8(stems[(i / 16) % 16])
                                : QString::fromUtf8(stems[i % 16]) + QStringLiteral(" %1").arg((i * 7919) % kItems);
        item.isMounted = i % 3 == 0;
        item.useTouchID = i % 5 == 0;
        item.isFolder = i % 7 == 0;
        items << item;
    }
    return items;
}

struct ModelCounts {
    qsizetype total = 0, unlocked = 0, touchID = 0;
    QString caption;
};

// What the dashboard computes per change besides its rows: the four counts over L and the caption.
ModelCounts countsAndCaption(const QList<ProtectedItem>& all, const QList<qsizetype>& rows, bool filtered) {
    ModelCounts counts;
    counts.total = filtered ? rows.size() : all.size();
    for (qsizetype i = 0; i < counts.total; ++i) {
        const ProtectedItem& item = filtered ? all.at(rows.at(i)) : all.at(i);
        counts.unlocked += item.isMounted;
        counts.touchID += item.useTouchID;
    }
    counts.caption = filtered ? QStringLiteral("Showing filtered results from %1 total items.").arg(all.size())
                              : QStringLiteral("Includes both locked and unlocked items currently managed by "
                                               "Cobaltwren.");
    return counts;
}

struct ModelCase {
    const char* name;
    ItemFilterState state;
};

QList<ModelCase> modelCases() {
    using namespace FilterOptions;
    QList<ModelCase> cases;
    const auto with = [](auto change) {
        ItemFilterState state;
        change(state);
        return state;
    };
    cases.append({"typing_r", with([](ItemFilterState& s) { s.searchText = QStringLiteral("r"); })});
    cases.append({"typing_re", with([](ItemFilterState& s) { s.searchText = QStringLiteral("re"); })});
    cases.append({"typing_rep", with([](ItemFilterState& s) { s.searchText = QStringLiteral("rep"); })});
    cases.append({"status_locked", with([](ItemFilterState& s) { s.statusFilter = StatusFilter::locked; })});
    cases.append({"status_unlocked", with([](ItemFilterState& s) { s.statusFilter = StatusFilter::unlocked; })});
    cases.append({"auth_password", with([](ItemFilterState& s) { s.authFilter = AuthFilter::password; })});
    cases.append({"auth_touchID", with([](ItemFilterState& s) { s.authFilter = AuthFilter::touchID; })});
    cases.append({"type_files", with([](ItemFilterState& s) { s.typeFilter = TypeFilter::files; })});
    cases.append({"type_folders", with([](ItemFilterState& s) { s.typeFilter = TypeFilter::folders; })});
    cases.append({"sort_name", with([](ItemFilterState& s) { s.sortOption = SortOption::name; })});
    cases.append({"sort_status", with([](ItemFilterState& s) { s.sortOption = SortOption::status; })});
    cases.append({"cleared", ItemFilterState{}});
    return cases;
}

// The dashboard's way: the list kept in name order while it stays the same, filtered at each change.
void ModelKeystroke(benchmark::State& state, ItemFilterState filter) {
    static const QList<ProtectedItem> items = variedItems();
    static ItemOrder order;
    order.update(items);
    for (auto _ : state) {
        order.update(items); // unchanged list: a walk over ids and names
        const QList<qsizetype> rows = order.filteredRows(items, filter);
        const bool filtered = ItemFiltering::hasActiveFilters(filter);
        benchmark::DoNotOptimize(countsAndCaption(items, rows, filtered));
    }
    state.counters["shown"] = double(order.filteredRows(items, filter).size());
}

// The same result computed from scratch (filter, then a stable sort by collated names).
void ModelFullRecompute(benchmark::State& state, ItemFilterState filter) {
    static const QList<ProtectedItem> items = variedItems();
    for (auto _ : state) {
        const QList<ProtectedItem> shown = ItemFiltering::filteredAndSortedItems(items, filter);
        benchmark::DoNotOptimize(shown);
    }
}

void FirstShow(benchmark::State& state) {
    for (auto _ : state) {
        Window window;
        window.settle();
        if (window.dashboard->itemList()->boundRows().isEmpty()) {
            state.SkipWithError("no rows shown");
            break;
        }
        state.PauseTiming();
        window.window.reset();
        state.ResumeTiming();
    }
}

void SearchKeystroke(benchmark::State& state) {
    QLineEdit* field = shown->searchField();
    for (auto _ : state) {
        QTest::keyClick(field, 'r');
        shown->settle();
        state.PauseTiming();
        QTest::keyClick(field, Qt::Key_Backspace);
        shown->settle();
        state.ResumeTiming();
    }
    state.counters["shown"] = double(shown->dashboard->itemListModel()->rowCount());
}

void SortChange(benchmark::State& state) {
    bool byStatus = false;
    for (auto _ : state) {
        byStatus = !byStatus;
        shown->dashboard->setSortOption(byStatus ? FilterOptions::SortOption::status : FilterOptions::SortOption::name);
        shown->settle();
    }
    shown->dashboard->setSortOption(FilterOptions::SortOption::name);
    shown->settle();
}

void ClearSearch(benchmark::State& state) {
    auto* clear = shown->dashboard->findChild<QPushButton*>(QStringLiteral("clearButton"));
    for (auto _ : state) {
        state.PauseTiming();
        QTest::keyClicks(shown->searchField(), QStringLiteral("rt 7"));
        shown->settle();
        state.ResumeTiming();
        QTest::mouseClick(clear, Qt::LeftButton);
        shown->settle();
    }
    state.counters["shown"] = double(shown->dashboard->itemListModel()->rowCount());
}

// One item in view changes state, as the engine's lock and unlock publish it.
void LockOrUnlockOneItem(benchmark::State& state) {
    const QString id = shown->dashboard->itemListModel()->itemAt(2).id;
    for (auto _ : state) {
        QList<ProtectedItem> items = OstrevelManager::shared().protectedItems();
        state.PauseTiming();
        for (auto& item : items) {
            if (item.id == id)
                item.isMounted = !item.isMounted;
        }
        state.ResumeTiming();
        EngineList::set(std::move(items));
        shown->settle();
    }
    if (!shown->dashboard->rowFor(id))
        state.SkipWithError("the changed row is not in view");
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/cobaltwren-dashboard-bench-XXXXXX"));
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString path = home.path() + QLatin1Char('/') + QString::fromLatin1(name).toLower();
        QDir().mkpath(path);
        qputenv(name, QFile::encodeName(QByteArray(name) == "HOME" ? home.path() : path));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    // The window as it is with no items, then the list of 10,000.
    Window window;
    SheetHost::setMainWindow(window.window.get());
    // The engine's start-up work on its (empty) list ends before the bench's list comes in.
    QElapsedTimer waited;
    waited.start();
    while (OstrevelManager::shared().hasBackgroundWork() && waited.elapsed() < 30'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    window.settle();
    const double empty = residentMiB();
    EngineList::set(lockedItems(home.path()));
    window.settle();
    const double full = residentMiB();
    std::printf("resident memory: empty window %.1f MiB, with %d items listed %.1f MiB (+%.1f MiB, rows in view %d)\n",
                empty, kItems, full, full - empty, int(window.dashboard->itemList()->boundRows().size()));
    shown = &window;

    benchmark::RegisterBenchmark("FirstShow", FirstShow)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SearchKeystroke", SearchKeystroke)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SortChange", SortChange)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ClearSearch", ClearSearch)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LockOrUnlockOneItem", LockOrUnlockOneItem)->Unit(benchmark::kMillisecond);
    for (const ModelCase& c : modelCases()) {
        benchmark::RegisterBenchmark((std::string("ModelKeystroke/") + c.name).c_str(), ModelKeystroke, c.state)
            ->Unit(benchmark::kMillisecond);
    }
    for (const char* name : {"typing_r", "cleared"}) {
        for (const ModelCase& c : modelCases()) {
            if (std::string(c.name) == name)
                benchmark::RegisterBenchmark((std::string("ModelFullRecompute/") + c.name).c_str(), ModelFullRecompute,
                                             c.state)
                    ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shown = nullptr;
    return 0;
}
