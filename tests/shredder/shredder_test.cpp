#include "platform/AppError.h"
#include "platform/FaultPoints.h"
#include "shredder/OstrevelShredder.h"
#include "shredder/ShredError.h"
#include "support/Await.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Report {
    QString message;
    double fraction;
};

// Every report, with the published flag as it read at that moment.
struct Recorder {
    QList<Report> reports;
    QList<bool> shredding;
    OstrevelShredder::ProgressCallback callback() {
        return [this](const QString& message, double fraction) {
            reports.append({message, fraction});
            shredding.append(OstrevelShredder::shared().isShredding());
        };
    }
};

void expectReports(const QList<Report>& actual, const QList<Report>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].message, expected[i].message) << "report " << i;
        EXPECT_NEAR(actual[i].fraction, expected[i].fraction, 1e-9)
            << "report " << i << ": " << actual[i].message.toStdString();
    }
}

// The passes the hook saw: the file's whole content after each one.
struct PassLog {
    QMutex mutex;
    QList<std::tuple<int, QString, QByteArray>> passes;
    PassLog() {
        OstrevelShredder::passHook = [this](int pass, const QString& path) {
            const QMutexLocker lock(&mutex);
            passes.append({pass, path, TestEnvironment::readFile(path)});
        };
    }
    ~PassLog() { OstrevelShredder::passHook = nullptr; }
    QStringList pathsOfPass(int pass) {
        QStringList paths;
        for (const auto& [p, path, content] : passes)
            if (p == pass)
                paths.append(path);
        return paths;
    }
};

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Runs a single-item shred and returns its error message (empty on success).
QString shred(const QString& path, Recorder& recorder) {
    try {
        await(OstrevelShredder::shared().shredItemWithoutAuth(path, recorder.callback()));
    } catch (const AppError& error) {
        return error.message();
    }
    return QString();
}

bool resetDone() {
    const OstrevelShredder& shredder = OstrevelShredder::shared();
    return eventually([&] {
        return !shredder.isShredding() && shredder.shredProgress() == 0 && shredder.currentOperation().isEmpty();
    });
}

} // namespace

TEST(Shredder, EachPassOverwritesTheWholeFileInPlaceThenTheFileIsRenamedAndRemoved) {
    const QString folder = TestEnvironment::scratch("single");
    const QString path = folder + "/report.pdf";
    // Longer than one write call (several chunks each), so the last call is a partial one.
    const QByteArray original = randomBytes(150 * OstrevelShredder::chunkSize + 5);
    TestEnvironment::writeFile(path, original);
    PassLog log;
    Recorder recorder;

    EXPECT_EQ(shred(path, recorder), QString());

    ASSERT_EQ(log.passes.size(), 3);
    for (int pass = 1; pass <= 3; ++pass) {
        const auto& [number, seenPath, content] = log.passes[pass - 1];
        EXPECT_EQ(number, pass);
        EXPECT_EQ(seenPath, path);
        ASSERT_EQ(content.size(), original.size());
        const char expected = pass == 1 ? char(0x00) : pass == 2 ? char(0xFF) : content[0];
        EXPECT_EQ(content, QByteArray(original.size(), expected)) << "pass " << pass;
    }
    // Nothing is left, not even under the random name.
    EXPECT_EQ(entries(folder), QStringList());
    EXPECT_TRUE(resetDone());
}

TEST(Shredder, FileReportsOnePassStartAndOneReportPerChunk) {
    // Per pass: the part of the pass done after each chunk.
    struct Case {
        qint64 size;
        QList<double> chunks;
    };
    std::vector<Case> cases = {
        {0, {}},
        {65536, {1.0}},
        {65537, {0.5, 1.0}},
    };
    // Chunks are written several per call and still reported one by one, in order, across the calls.
    Case many{130 * OstrevelShredder::chunkSize + 1, {}};
    for (int chunk = 1; chunk <= 131; ++chunk)
        many.chunks.append(chunk / 131.0);
    cases.push_back(many);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const QString path = TestEnvironment::scratch("sizes") + QString("/f%1").arg(c.size);
        TestEnvironment::writeFile(path, randomBytes(c.size));
        const QString name = QFileInfo(path).fileName();
        Recorder recorder;

        EXPECT_EQ(shred(path, recorder), QString());

        QList<Report> expected{{"Analyzing file: " + name, 0.1}};
        for (int pass = 1; pass <= 3; ++pass) {
            const QString text = QString("Pass %1/3: %2").arg(pass).arg(name);
            const double start = (pass - 1) / 3.0 * 0.8 + 0.1;
            expected.append({text, start});
            for (double done : c.chunks)
                expected.append({text, start + done / 3 * 0.8});
        }
        expected.append({"Removing file metadata: " + name, 0.95});
        expected.append({"File shredded successfully: " + name, 1.0});
        expected.append({"Shredding completed successfully", 1.0});
        expectReports(recorder.reports, expected);
        EXPECT_FALSE(recorder.shredding.contains(false));
        EXPECT_FALSE(exists(path));
        EXPECT_EQ(entries(QFileInfo(path).path()), QStringList());
        EXPECT_TRUE(resetDone());
    }
}

TEST(Shredder, MissingPathFailsWithOneReport) {
    Recorder recorder;
    try {
        await(
            OstrevelShredder::shared().shredItemWithoutAuth(TestEnvironment::home() + "/nothing", recorder.callback()));
        FAIL() << "no error";
    } catch (const ShredError& error) {
        EXPECT_EQ(error.kind(), ShredError::Kind::itemNotFound);
        EXPECT_EQ(error.message(), "The selected file or folder could not be found.");
    }
    expectReports(recorder.reports, {{"Shredding failed: The selected file or folder could not be found.", 0.0}});
    EXPECT_EQ(recorder.shredding, QList<bool>{true});
    EXPECT_TRUE(resetDone());
}

TEST(Shredder, FolderProgressIsWeightedByBytes) {
    const struct {
        const char* name;
        QList<std::pair<QString, QByteArray>> files;
        QList<Report> passReports; // between "Found" and "Removing directory structure"
    } cases[] = {
        {"empty", {}, {}},
        {"two",
         {{"a", "1"}, {"b", "333"}},
         {{"Pass 1/3: a", 0.1},
          {"Pass 2/3: a", 0.1},
          {"Pass 3/3: a", 0.1},
          {"Pass 1/3: b", 0.3},
          {"Pass 2/3: b", 0.3},
          {"Pass 3/3: b", 0.3}}},
        {"all-empty",
         {{"a", ""}, {"b", ""}},
         {{"Pass 1/3: a", 0.1},
          {"Pass 2/3: a", 0.1},
          {"Pass 3/3: a", 0.1},
          {"Pass 1/3: b", 0.1},
          {"Pass 2/3: b", 0.1},
          {"Pass 3/3: b", 0.1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = TestEnvironment::scratch(QString("folders/") + c.name);
        for (const auto& [name, content] : c.files)
            TestEnvironment::writeFile(folder + "/" + name, content);
        Recorder recorder;

        EXPECT_EQ(shred(folder, recorder), QString());

        QList<Report> expected{{QString("Analyzing directory: ") + c.name, 0.05},
                               {QString("Found %1 files to shred").arg(c.files.size()), 0.1}};
        expected.append(c.passReports);
        expected.append({"Removing directory structure", 0.95});
        expected.append({QString("Directory shredded successfully: ") + c.name, 1.0});
        expected.append({"Shredding completed successfully", 1.0});
        expectReports(recorder.reports, expected);
        EXPECT_FALSE(exists(folder));
        EXPECT_TRUE(resetDone());
    }
}

TEST(Shredder, FolderShredReachesHiddenAndNestedFilesAndNeverFollowsLinks) {
    const QString outside = TestEnvironment::scratch("outside");
    const QByteArray secret = randomBytes(70000);
    TestEnvironment::writeFile(outside + "/secret", secret);
    TestEnvironment::writeFile(outside + "/dir/inner", "inner");

    const QString folder = TestEnvironment::scratch("tree");
    TestEnvironment::writeFile(folder + "/.hidden", "hidden");
    TestEnvironment::writeFile(folder + "/sub/deep/nested.txt", randomBytes(100000));
    TestEnvironment::writeFile(folder + "/App.app/Contents/Info.plist", "plist");
    ASSERT_EQ(::symlink(native(outside + "/secret"), native(folder + "/to-file")), 0);
    ASSERT_EQ(::symlink(native(outside + "/dir"), native(folder + "/sub/to-dir")), 0);
    ASSERT_EQ(::symlink(native(folder + "/.hidden"), native(folder + "/to-inside")), 0);
    // Opening a FIFO for writing would block: it must be removed without being opened.
    ASSERT_EQ(::mkfifo(native(folder + "/pipe"), 0600), 0);
    PassLog log;
    Recorder recorder;

    EXPECT_EQ(shred(folder, recorder), QString());

    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(TestEnvironment::readFile(outside + "/secret"), secret);
    EXPECT_EQ(TestEnvironment::readFile(outside + "/dir/inner"), "inner");
    EXPECT_EQ(log.pathsOfPass(3), QStringList({folder + "/.hidden", folder + "/App.app/Contents/Info.plist",
                                               folder + "/sub/deep/nested.txt"}));
    EXPECT_EQ(recorder.reports[1].message, "Found 3 files to shred");
}

TEST(Shredder, TopLevelLinksAreRemovedAloneAndSpecialFilesRefused) {
    const QString outside = TestEnvironment::scratch("targets");
    const QByteArray content = randomBytes(1000);
    TestEnvironment::writeFile(outside + "/file", content);
    TestEnvironment::writeFile(outside + "/dir/inner", content);
    const QString folder = TestEnvironment::scratch("top");
    ASSERT_EQ(::symlink(native(outside + "/file"), native(folder + "/file-link")), 0);
    ASSERT_EQ(::symlink(native(outside + "/dir"), native(folder + "/dir-link")), 0);
    ASSERT_EQ(::mkfifo(native(folder + "/pipe"), 0600), 0);
    PassLog log;

    for (const char* link : {"file-link", "dir-link"}) {
        Recorder recorder;
        EXPECT_EQ(shred(folder + "/" + link, recorder), QString());
        expectReports(recorder.reports, {{QString("Analyzing file: ") + link, 0.1},
                                         {QString("Removing file metadata: ") + link, 0.95},
                                         {QString("File shredded successfully: ") + link, 1.0},
                                         {"Shredding completed successfully", 1.0}});
    }
    EXPECT_EQ(TestEnvironment::readFile(outside + "/file"), content);
    EXPECT_EQ(TestEnvironment::readFile(outside + "/dir/inner"), content);

    Recorder recorder;
    const QString refusal = "Only files and folders can be shredded: pipe";
    EXPECT_EQ(shred(folder + "/pipe", recorder), refusal);
    expectReports(recorder.reports, {{"Shredding failed: " + refusal, 0.0}});
    EXPECT_EQ(entries(folder), QStringList{"pipe"});
    EXPECT_TRUE(log.passes.isEmpty());
}

TEST(Shredder, FailuresLeaveWhatWasAlreadyDone) {
    // a is shredded first (two chunks a pass), then sub/b.
    const QByteArray a = randomBytes(OstrevelShredder::chunkSize + 100);
    const QByteArray b = randomBytes(10);
    const auto sameByte = [](const QByteArray& bytes) { return bytes == QByteArray(bytes.size(), bytes[0]); };
    const struct {
        const char* point;
        int hit;
        // a's content afterwards (under its name or, when renamed, under the random one), and whether it was renamed.
        std::function<bool(const QByteArray&)> aAfter;
        bool renamed;
    } cases[] = {
        {"shred.enumerate", 1, [&](const QByteArray& now) { return now == a; }, false},
        // A failing subfolder fails the listing too, before anything is written.
        {"shred.enumerate", 2, [&](const QByteArray& now) { return now == a; }, false},
        {"shred.open", 1, [&](const QByteArray& now) { return now == a; }, false},
        // Pass 1 stopped after its first chunk.
        {"shred.write", 2,
         [&](const QByteArray& now) {
             return now == QByteArray(OstrevelShredder::chunkSize, 0) + a.mid(OstrevelShredder::chunkSize);
         },
         false},
        {"shred.sync", 2, [&](const QByteArray& now) { return now == QByteArray(a.size(), char(0xFF)); }, false},
        {"shred.rename", 1, sameByte, false},
        {"shred.unlink", 1, sameByte, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " " + std::to_string(c.hit));
        const QString folder = TestEnvironment::scratch(QString("faults/%1-%2").arg(c.point).arg(c.hit));
        TestEnvironment::writeFile(folder + "/a", a);
        TestEnvironment::writeFile(folder + "/sub/b", b);
        FaultPoints::arm(c.point, c.hit);
        Recorder recorder;

        const QString message = shred(folder, recorder);
        FaultPoints::disarmAll();

        ASSERT_FALSE(message.isEmpty());
        ASSERT_FALSE(recorder.reports.isEmpty());
        EXPECT_EQ(recorder.reports.last().message, "Shredding failed: " + message);
        EXPECT_EQ(recorder.reports.last().fraction, 0.0);
        const QStringList names = entries(folder);
        ASSERT_EQ(names.size(), 2) << names.join(", ").toStdString();
        EXPECT_TRUE(names.contains("sub"));
        const QString aName = c.renamed ? names[0] == "sub" ? names[1] : names[0] : QString("a");
        EXPECT_EQ(aName.size(), c.renamed ? 36 : 1);
        EXPECT_TRUE(c.aAfter(TestEnvironment::readFile(folder + "/" + aName)));
        EXPECT_EQ(TestEnvironment::readFile(folder + "/sub/b"), b);
        EXPECT_TRUE(resetDone());
    }
}

namespace {

struct Gate {
    QList<bool> answers; // one per ask; true once they run out
    int asked = 0;
    int resets = 0;
    std::function<QCoro::Task<bool>()> ask() {
        return [this]() -> QCoro::Task<bool> {
            const int index = asked++;
            co_return index < answers.size() ? answers[index] : true;
        };
    }
    std::function<void()> reset() {
        return [this] { ++resets; };
    }
};

QString bulkShred(const QStringList& paths, Recorder& recorder, Gate& gate) {
    try {
        await(OstrevelShredder::shared().bulkShredItems(paths, recorder.callback(), gate.ask(), gate.reset()));
    } catch (const ShredError& error) {
        EXPECT_EQ(error.kind(), ShredError::Kind::bulkOperationFailed);
        return error.message();
    }
    return QString();
}

// The reports of one item within a bulk run: those whose label is `label`.
QList<Report> labelled(const QList<Report>& reports, const QString& label) {
    QList<Report> found;
    for (const Report& report : reports)
        if (report.message.endsWith(label))
            found.append(report);
    return found;
}

} // namespace

TEST(BulkShredder, FailedItemsAreListedAndLabelsCountShreddedItems) {
    const QString notFound = "The selected file or folder could not be found.";
    const struct {
        const char* name;
        QStringList files; // created
        QStringList paths; // shredded, in order
        QList<bool> gate;  // answers of the gate (the first is the one before the list)
        QString finalReport;
        QString error;
        int resets;
    } cases[] = {
        {"missing-second",
         {"one", "three"},
         {"one", "two", "three"},
         {},
         "Completed 2 of 3 items. Errors:\ntwo: " + notFound,
         "Some items failed to shred:\ntwo: " + notFound,
         2},
        {"cancelled-second",
         {"one", "two", "three"},
         {"one", "two", "three"},
         {true, true, false, true},
         "Successfully shredded 2 items",
         QString(),
         3},
        {"twice",
         {"one"},
         {"one", "one"},
         {},
         "Completed 1 of 2 items. Errors:\none: " + notFound,
         "Some items failed to shred:\none: " + notFound,
         1},
        {"empty", {}, {}, {}, "Successfully shredded 0 items", QString(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = TestEnvironment::scratch(QString("bulk/") + c.name);
        for (const QString& file : c.files)
            TestEnvironment::writeFile(folder + "/" + file, "data");
        QStringList paths;
        for (const QString& path : c.paths)
            paths.append(folder + "/" + path);
        Gate gate{c.gate};
        Recorder recorder;

        EXPECT_EQ(bulkShred(paths, recorder, gate), c.error);

        ASSERT_FALSE(recorder.reports.isEmpty());
        EXPECT_EQ(recorder.reports.last().message, c.finalReport);
        EXPECT_EQ(recorder.reports.last().fraction, 1.0);
        EXPECT_EQ(gate.asked, paths.size() + 1);
        EXPECT_EQ(gate.resets, c.resets);
        EXPECT_TRUE(resetDone());
        if (QString(c.name) == "cancelled-second")
            EXPECT_EQ(TestEnvironment::readFile(folder + "/two"), "data");
        else
            EXPECT_EQ(entries(folder), QStringList());
    }
}

TEST(BulkShredder, ItemReportsAreMappedIntoTheItemsShareOfTheRun) {
    const QString folder = TestEnvironment::scratch("bulk-map");
    TestEnvironment::writeFile(folder + "/one", "1");
    TestEnvironment::writeFile(folder + "/three", "3");
    Gate gate;
    Recorder recorder;

    bulkShred({folder + "/one", folder + "/two", folder + "/three"}, recorder, gate);

    const QList<Report> first = labelled(recorder.reports, " (1/3)");
    // Analyzing, three pass starts and three chunks, removing, removed, completed.
    ASSERT_EQ(first.size(), 10);
    EXPECT_EQ(first.first().message, "Analyzing file: one (1/3)");
    EXPECT_NEAR(first.first().fraction, 0.1 / 3, 1e-9);
    EXPECT_NEAR(first.last().fraction, 1.0 / 3, 1e-9);
    // The failed item and the one after it both read (2/3).
    const QList<Report> rest = labelled(recorder.reports, " (2/3)");
    ASSERT_EQ(rest.size(), 11);
    EXPECT_EQ(rest[0].message, "Shredding failed: The selected file or folder could not be found. (2/3)");
    EXPECT_NEAR(rest[0].fraction, 1.0 / 3, 1e-9);
    EXPECT_EQ(rest[1].message, "Analyzing file: three (2/3)");
    EXPECT_NEAR(rest[1].fraction, 2.0 / 3 + 0.1 / 3, 1e-9);
    EXPECT_NEAR(rest.last().fraction, 1.0, 1e-9);
    EXPECT_EQ(recorder.reports.size(), first.size() + rest.size() + 1);
}

TEST(BulkShredder, CancellingTheFirstGateDoesNothing) {
    const QString path = TestEnvironment::scratch("bulk-cancel") + "/one";
    TestEnvironment::writeFile(path, "data");
    Gate gate{{false}};
    Recorder recorder;
    bool becameBusy = false;
    QObject::connect(&OstrevelShredder::shared(), &OstrevelShredder::isShreddingChanged, [&] { becameBusy = true; });

    EXPECT_EQ(bulkShred({path}, recorder, gate), QString());

    EXPECT_TRUE(recorder.reports.isEmpty());
    EXPECT_EQ(gate.asked, 1);
    EXPECT_EQ(gate.resets, 0);
    EXPECT_FALSE(becameBusy);
    EXPECT_EQ(TestEnvironment::readFile(path), "data");
}
