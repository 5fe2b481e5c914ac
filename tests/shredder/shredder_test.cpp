#include "platform/base/AppError.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/PathObjects.h"
#include "shredder/OstrevelShredder.h"
#include "shredder/ShredError.h"
#include "support/Await.h"
#include "support/ChildProcess.h"
#include "support/HeapBytes.h"
#include "support/Immutable.h"
#include "support/MountNamespace.h"
#include "support/OverlayMount.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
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

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

// Runs a single-item shred and returns its error message (empty on success); `tally` counts what it destroyed.
QString shred(const QString& path, const OstrevelShredder::ProgressCallback& progress,
              OstrevelShredder::Tally* tally = nullptr) {
    try {
        await(OstrevelShredder::shared().shredItemWithoutAuth(path, progress, tally));
    } catch (const AppError& error) {
        return error.message();
    }
    return QString();
}

QString shred(const QString& path, Recorder& recorder) {
    return shred(path, recorder.callback());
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
    EXPECT_EQ(entriesOf(folder), QStringList());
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
        // The name as every report shows names.
        const QString name = VisiblePath::shown(QFileInfo(path).fileName());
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
        EXPECT_EQ(entriesOf(QFileInfo(path).path()), QStringList());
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

TEST(Shredder, FolderProgressIsWeightedByBytesAndFiles) {
    // Each file weighs its bytes and 4096 more.
    const double afterOneByte = 0.1 + 0.8 * (1 + 4096) / (1 + 3 + 2 * 4096);
    const struct {
        const char* name;
        QList<std::pair<QString, QByteArray>> files;
        QList<Report> passReports; // between "Found" and "Removing directory structure"
    } cases[] = {
        {"empty", {}, {}},
        {"two",
         {{"a", "1"}, {"b", "333"}},
         {{"Pass 1/3: \u2068a\u2069", 0.1},
          {"Pass 2/3: \u2068a\u2069", 0.1},
          {"Pass 3/3: \u2068a\u2069", 0.1},
          {"Pass 1/3: \u2068b\u2069", afterOneByte},
          {"Pass 2/3: \u2068b\u2069", afterOneByte},
          {"Pass 3/3: \u2068b\u2069", afterOneByte}}},
        {"all-empty",
         {{"a", ""}, {"b", ""}},
         {{"Pass 1/3: \u2068a\u2069", 0.1},
          {"Pass 2/3: \u2068a\u2069", 0.1},
          {"Pass 3/3: \u2068a\u2069", 0.1},
          {"Pass 1/3: \u2068b\u2069", 0.5},
          {"Pass 2/3: \u2068b\u2069", 0.5},
          {"Pass 3/3: \u2068b\u2069", 0.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = TestEnvironment::scratch(QString("folders/") + c.name);
        for (const auto& [name, content] : c.files)
            TestEnvironment::writeFile(folder + "/" + name, content);
        Recorder recorder;

        EXPECT_EQ(shred(folder, recorder), QString());

        QList<Report> expected{{QString("Analyzing directory: ") + VisiblePath::shown(QString::fromUtf8(c.name)), 0.05},
                               {QString("Found %1 files to shred").arg(c.files.size()), 0.1}};
        expected.append(c.passReports);
        expected.append({"Removing directory structure", 0.95});
        expected.append(
            {QString("Directory shredded successfully: ") + VisiblePath::shown(QString::fromUtf8(c.name)), 1.0});
        expected.append({"Shredding completed successfully", 1.0});
        expectReports(recorder.reports, expected);
        EXPECT_FALSE(exists(folder));
        EXPECT_TRUE(resetDone());
    }
}

// A folder of many files reports its files shredded over all of them as it goes, and each file went through its
// three passes before anything was removed from its folder.
TEST(Shredder, FolderReportsItsFilesShreddedAndRemovesNoneBeforeItsPasses) {
    const QString folder = TestEnvironment::scratch("many");
    const int top = 300; // more than one run of files
    for (int i = 0; i < top; ++i)
        TestEnvironment::writeFile(folder + QString("/f%1").arg(i, 3, 10, QChar('0')), randomBytes(i % 5 * 100));
    TestEnvironment::writeFile(folder + "/sub/last", randomBytes(10));
    const qint64 files = top + 1;
    QMutex mutex;
    QHash<QString, int> passesSeen;
    bool removedEarly = false;
    OstrevelShredder::passHook = [&](int pass, const QString& path) {
        const QMutexLocker lock(&mutex);
        passesSeen[path] = pass;
        // Every file overwritten so far is still there under its name.
        for (auto it = passesSeen.cbegin(); it != passesSeen.cend(); ++it)
            if (it.value() < OstrevelShredder::passes && !QFileInfo::exists(it.key()))
                removedEarly = true;
    };
    const auto unhook = qScopeGuard([] { OstrevelShredder::passHook = nullptr; });
    QSignalSpy spy(&OstrevelShredder::shared(), &OstrevelShredder::filesShredded);
    Recorder recorder;

    EXPECT_EQ(shred(folder, recorder), QString());

    EXPECT_FALSE(exists(folder));
    EXPECT_FALSE(removedEarly);
    EXPECT_EQ(passesSeen.size(), files);
    for (const int pass : std::as_const(passesSeen))
        EXPECT_EQ(pass, OstrevelShredder::passes);
    ASSERT_GE(spy.size(), 3);
    EXPECT_EQ(spy.first(), (QList<QVariant>{qint64(0), files}));
    EXPECT_EQ(spy.last(), (QList<QVariant>{files, files}));
    for (qsizetype i = 1; i < spy.size(); ++i)
        EXPECT_GT(spy[i].value(0).toLongLong(), spy[i - 1].value(0).toLongLong());
}

// A folder of many empty files moves the bar file by file, in equal steps from 0.1 towards 0.9, across its runs
// and folders. Each file is reached by its own name: names that share long starts and ends with the one before,
// long and short names, a name that is not valid text, a read-only file among writable ones.
TEST(Shredder, FolderOfEmptyFilesProgressesFileByFile) {
    const QString folder = TestEnvironment::scratch("empties");
    QList<QByteArray> names;        // in the order they are shredded
    for (int i = 0; i < 300; ++i) { // more than one run of files
        names.append(QByteArray(70, 'p') + QByteArray::number(i).rightJustified(3, '0') +
                     (i % 7 == 0 ? QByteArray(16, 'm') : QByteArray()) + QByteArray(20, 's'));
    }
    for (int i = 0; i < 40; ++i)
        names.append("sub/g" + QByteArray::number(i).rightJustified(2, '0'));
    names.append("sub/g\xff\xfe");
    names.append("sub/h");
    for (const QByteArray& name : std::as_const(names)) {
        QDir().mkpath(QFileInfo(folder + "/" + name).path());
        const int fd = ::open(native(folder + "/").append(name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_EQ(::chmod(native(folder + "/sub/g20").constData(), 0444), 0);
    const qsizetype files = names.size();
    Recorder recorder;

    EXPECT_EQ(shred(folder, recorder), QString());

    QList<Report> passReports;
    for (const Report& report : std::as_const(recorder.reports)) {
        if (report.message.startsWith("Pass "))
            passReports.append(report);
    }
    ASSERT_EQ(passReports.size(), 3 * files);
    for (qsizetype file = 0; file < files; ++file) {
        for (int pass = 1; pass <= 3; ++pass) {
            const Report& report = passReports[3 * file + pass - 1];
            ASSERT_EQ(report.message,
                      QString("Pass %1/3: ").arg(pass) +
                          VisiblePath::shown(QFile::decodeName(names[file].mid(names[file].lastIndexOf('/') + 1))));
            ASSERT_NEAR(report.fraction, 0.1 + 0.8 * double(file) / double(files), 1e-9)
                << report.message.toStdString();
        }
    }
    EXPECT_EQ(recorder.reports.size(), passReports.size() + 5);
    EXPECT_EQ(recorder.reports[1].message, QString("Found %1 files to shred").arg(files));
    EXPECT_EQ(recorder.reports[1].fraction, 0.1);
    EXPECT_EQ(recorder.reports[recorder.reports.size() - 3].fraction, 0.95);
    EXPECT_FALSE(exists(folder));
}

// A large tree is planned in a few bytes a file: once the tree is inspected, at its first pass, the shred holds
// little more heap than before it began, where a record with a path per file would take hundreds of bytes a file.
TEST(Shredder, LargeTreeIsPlannedInAFewBytesAFile) {
    // In memory where there is a tmpfs: the test is about the heap, and its files are quicker made there.
    const QTemporaryDir shm("/dev/shm/cobaltwren-shred-XXXXXX");
    const QString folder = (shm.isValid() ? shm.path() : TestEnvironment::scratch("large")) + QStringLiteral("/tree");
    const int folders = 200;
    const int perFolder = 100;
    for (int d = 0; d < folders; ++d) {
        const QString sub = folder + QString("/folder%1").arg(d, 3, 10, QChar('0'));
        ASSERT_TRUE(QDir().mkpath(sub));
        for (int f = 0; f < perFolder; ++f) {
            const int fd = ::open(native(sub + QString("/file%1.txt").arg(f, 2, 10, QChar('0'))).constData(),
                                  O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    const auto cleanup = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    const qint64 files = qint64(folders) * perFolder;
    std::atomic<qint64> atFirstPass = -1;
    OstrevelShredder::passHook = [&](int, const QString&) {
        qint64 unset = -1;
        atFirstPass.compare_exchange_strong(unset, liveHeapBytes());
    };
    const auto unhook = qScopeGuard([] { OstrevelShredder::passHook = nullptr; });
    // Only the first run is written: the shred stops at its first rename.
    FaultPoints::arm("shred.rename", 1);
    const auto disarm = qScopeGuard([] { FaultPoints::disarmAll(); });
    Recorder recorder;
    const qint64 before = liveHeapBytes();

    const QString message = shred(folder, recorder);

    EXPECT_TRUE(message.startsWith("Could not rename")) << message.toStdString();
    ASSERT_GE(atFirstPass.load(), 0);
    EXPECT_LT((atFirstPass.load() - before) / files, 32) << "heap grew by " << atFirstPass.load() - before;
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
        expectReports(recorder.reports,
                      {{QString("Analyzing file: ") + VisiblePath::shown(QString::fromUtf8(link)), 0.1},
                       {QString("Removing file metadata: ") + VisiblePath::shown(QString::fromUtf8(link)), 0.95},
                       {QString("File shredded successfully: ") + VisiblePath::shown(QString::fromUtf8(link)), 1.0},
                       {"Shredding completed successfully", 1.0}});
    }
    EXPECT_EQ(TestEnvironment::readFile(outside + "/file"), content);
    EXPECT_EQ(TestEnvironment::readFile(outside + "/dir/inner"), content);

    Recorder recorder;
    const QString refusal = "Only files and folders can be shredded: \u2068pipe\u2069";
    EXPECT_EQ(shred(folder + "/pipe", recorder), refusal);
    expectReports(recorder.reports, {{"Shredding failed: " + refusal, 0.0}});
    EXPECT_EQ(entriesOf(folder), QStringList{"pipe"});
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
        const QStringList names = entriesOf(folder);
        ASSERT_EQ(names.size(), 2) << names.join(", ").toStdString();
        EXPECT_TRUE(names.contains("sub"));
        const QString aName = c.renamed ? names[0] == "sub" ? names[1] : names[0] : QString("a");
        EXPECT_EQ(aName.size(), c.renamed ? 36 : 1);
        EXPECT_TRUE(c.aAfter(TestEnvironment::readFile(folder + "/" + aName)));
        EXPECT_EQ(TestEnvironment::readFile(folder + "/sub/b"), b);
        EXPECT_TRUE(resetDone());
    }
}

// A file counts as destroyed only once the device took a pass over it: the sync of its first pass succeeded. A shred
// that stops before that sync (a failed sync, a failed write) names none of the files it wrote in that run; the runs
// before it stay named. A file written over without a flush that succeeded may be overwritten in part: the message says
// so whenever such a file is left. The tally a caller passes counts the same files.
TEST(Shredder, OnlyFilesWhosePassReachedTheDeviceCountAsDestroyed) {
    // Two runs of two files each, one run per folder; each file one chunk: one pass through "shred.write" and one
    // through "shred.sync" per file and pass, a's run first.
    const QStringList files{"a/1.txt", "a/2.txt", "b/1.txt", "b/2.txt"};
    struct Case {
        const char* point;
        int hit;
        qsizetype destroyed; // the first files of `files` named as destroyed (a file item: 0 or 1)
        qsizetype written;   // the files an overwrite was written over, flushed or not
        bool folder = true;
    };
    const Case cases[] = {
        {"shred.sync", 1, 0, 2},          // the first run's first pass, not on the device
        {"shred.write", 2, 0, 1},         // the first run's first pass stops in its second file
        {"shred.sync", 7, 2, 4},          // the second run's first pass, not on the device
        {"shred.write", 8, 2, 3},         // the second run's first pass stops in its second file
        {"shred.sync", 9, 4, 4},          // the second run's second pass: its first is on the device
        {"shred.sync", 1, 0, 1, false},   // a file's first pass, not on the device
        {"shred.write", 1, 0, 0, false},  // a file's first pass, not written
        {"shred.sync", 2, 1, 1, false},   // its second pass
        {"shred.unlink", 1, 1, 1, false}, // its removal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " " + std::to_string(c.hit) + (c.folder ? " of a folder" : " of a file"));
        const QString folder =
            TestEnvironment::scratch(QString("destroyed/%1-%2-%3").arg(c.point).arg(c.hit).arg(c.folder));
        const QString item = c.folder ? folder : folder + "/" + files[0];
        for (const QString& name : files)
            TestEnvironment::writeFile(folder + "/" + name, "plain " + name.toUtf8());
        FaultPoints::arm(c.point, c.hit);
        OstrevelShredder::Tally tally;
        const QString message = shred(item, {}, &tally);
        EXPECT_TRUE(FaultPoints::fired());
        FaultPoints::disarmAll();

        ASSERT_FALSE(message.isEmpty());
        EXPECT_EQ(tally.filesDestroyed, c.destroyed);
        EXPECT_EQ(tally.filesWritten, c.written);
        const bool maybeOverwritten = c.written > c.destroyed;
        EXPECT_EQ(message.contains("may already be overwritten"), maybeOverwritten) << message.toStdString();
        if (!c.folder) {
            EXPECT_FALSE(message.contains("Already destroyed")) << message.toStdString();
            if (maybeOverwritten)
                EXPECT_TRUE(message.endsWith("\nPart of \u201c\u20681.txt\u2069\u201d may already be overwritten."))
                    << message.toStdString();
            continue;
        }
        if (maybeOverwritten)
            EXPECT_TRUE(
                message.endsWith("\nFiles being overwritten when it stopped may already be overwritten in part."))
                << message.toStdString();
        if (c.destroyed == 0) {
            EXPECT_FALSE(message.contains("Already destroyed")) << message.toStdString();
            continue;
        }
        EXPECT_TRUE(message.contains(QString("\nAlready destroyed (%1 files): ").arg(c.destroyed)))
            << message.toStdString();
        const QString named = message.section("\nAlready destroyed", 1);
        for (qsizetype i = 0; i < files.size(); ++i)
            EXPECT_EQ(named.contains(folder + "/" + files[i]), i < c.destroyed)
                << files[i].toStdString() << ": " << message.toStdString();
    }
}

namespace {

constexpr const char* kDeviceFolder = "COBALTWREN_SHRED_DEVICE_FOLDER";

} // namespace

// A real device that refuses every write: ext4 on a loop device whose backing file, itself on ext4, is made immutable
// under it. The shred's passes land in the page cache and never on the device, so it names no file destroyed; read
// back from the device, every file still holds its plaintext.
TEST(ShredderDevice, AShredTheDeviceRefusesNamesNothingDestroyed) {
    const QString folder = TestEnvironment::scratch("refusing-device");
    MountNamespace::expectChildPasses("ShredderChild.AShredTheDeviceRefusesNamesNothingDestroyed",
                                      {{kDeviceFolder, folder}}, 240000, "a loop device and mounts need root",
                                      {"device refused"}, {"mount", "umount", "mkfs.ext4"});
}

// Runs only as the child of ShredderDevice.AShredTheDeviceRefusesNamesNothingDestroyed, in a mount namespace of its
// own: its mounts, and the loop device they hold, go with it.
CHILD_TEST(ShredderChild, AShredTheDeviceRefusesNamesNothingDestroyed) {
    const QString root = qEnvironmentVariable(kDeviceFolder);
    ASSERT_FALSE(root.isEmpty());
    const QString memory = root + "/memory";
    const QString backing = root + "/backing";
    const QString mounted = root + "/mounted";
    for (const QString& folder : {memory, backing, mounted})
        QDir().mkpath(folder);
    ASSERT_EQ(::mount("cobaltwren-test", native(memory).constData(), "tmpfs", 0, "size=160m"), 0)
        << "device refused: tmpfs " << std::strerror(errno);
    // An ext4 image on an ext4 image: ext4 refuses writes to an immutable file even through a descriptor opened
    // before (tmpfs does not), so the inner device's writes fail from the moment its file is made immutable.
    const auto makeImage = [](const QString& image, qint64 bytes) {
        QFile disk(image);
        return disk.open(QIODevice::WriteOnly) && disk.resize(bytes) &&
               QProcess::execute(
                   "mkfs.ext4", {"-q", "-F", "-b", "4096", "-E", "lazy_itable_init=0,lazy_journal_init=0", image}) == 0;
    };
    const auto mountImage = [](const QString& image, const QString& at) {
        return QProcess::execute("mount", {"-o", "loop", image, at}) == 0;
    };
    ASSERT_TRUE(makeImage(memory + "/outer.img", 144 << 20));
    if (!mountImage(memory + "/outer.img", backing))
        FAIL() << "device refused: mount -o loop";
    const QString image = backing + "/disk.img";
    ASSERT_TRUE(makeImage(image, 64 << 20));
    if (!mountImage(image, mounted))
        FAIL() << "device refused: mount -o loop";

    // Four folders of 50 files, on the device before it refuses.
    const QString item = mounted + "/item";
    QMap<QString, QByteArray> plain;
    for (int d = 0; d < 4; ++d) {
        for (int f = 0; f < 50; ++f) {
            const QString name = QString("d%1/f%2.txt").arg(d).arg(f, 2, 10, QChar('0'));
            plain.insert(name, QByteArray("plaintext of ") + name.toUtf8() + QByteArray(5000, 'p'));
            TestEnvironment::writeFile(item + "/" + name, plain.value(name));
        }
    }
    {
        const int fd = ::open(native(mounted).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::syncfs(fd), 0);
        ::close(fd);
    }
    if (!setImmutable(image, true))
        FAIL() << "device refused: the backing file cannot be made immutable here";

    OstrevelShredder::Tally tally;
    const QString message = shred(item, {}, &tally);
    std::printf("the shred said: %s\n", qPrintable(message));
    EXPECT_FALSE(message.isEmpty()) << "a shred on a device that refuses every write succeeded";
    EXPECT_FALSE(message.contains("Already destroyed")) << message.toStdString();
    EXPECT_EQ(tally.filesDestroyed, 0);

    // What the device holds, read past the page cache: the file system mounted again.
    ASSERT_EQ(QProcess::execute("umount", {mounted}), 0);
    ASSERT_TRUE(setImmutable(image, false));
    ASSERT_TRUE(mountImage(image, mounted));
    for (auto it = plain.cbegin(); it != plain.cend(); ++it)
        EXPECT_TRUE(TestEnvironment::readFile(item + "/" + it.key()) == it.value()) << it.key().toStdString();
    QProcess::execute("umount", {mounted});
    QProcess::execute("umount", {backing});
}

namespace {

// Every entry under `folder` by its path relative to it: a file's content, a link's target after "-> ", "/" for a
// folder, "<special>" for anything else (never opened). Links are not followed.
QMap<QString, QByteArray> contents(const QString& folder) {
    QMap<QString, QByteArray> found;
    for (const QString& name : entriesOf(folder)) {
        const QString path = folder + "/" + name;
        struct stat st {};
        if (::lstat(native(path).constData(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            found.insert(name, "-> " + QFile::symLinkTarget(path).toUtf8());
        } else if (S_ISDIR(st.st_mode)) {
            found.insert(name + "/", {});
            const auto inner = contents(path);
            for (auto it = inner.begin(); it != inner.end(); ++it)
                found.insert(name + "/" + it.key(), it.value());
        } else if (S_ISREG(st.st_mode)) {
            found.insert(name, TestEnvironment::readFile(path));
        } else {
            found.insert(name, "<special>");
        }
    }
    return found;
}

constexpr const char* kChildFolder = "COBALTWREN_SHRED_CHILD_FOLDER";

QString refusalOf(const QString& path, const QString& reason) {
    return QString("Cobaltwren will not shred %1: %2. Nothing was shredded.").arg(VisiblePath::quoted(path), reason);
}

} // namespace

TEST(ShredderInspection, RefusalsComeBeforeAnyByteIsWritten) {
    const bool root = ::geteuid() == 0;
    const QByteArray outsideContent = randomBytes(70000);
    // Files named to be listed before the one that refuses the shred: without the inspection they would be gone.
    struct Case {
        const char* name;
        bool needsRoot;
        // Arranges the tree in `folder` (the shredded item is `folder`/item); returns the refused path.
        std::function<QString(const QString& folder)> arrange;
        QString reason;
    };
    const std::vector<Case> cases = {
        {"hard link of an outside file", false,
         [&](const QString& folder) {
             TestEnvironment::writeFile(folder + "/outside", outsideContent);
             TestEnvironment::writeFile(folder + "/item/a-first", randomBytes(5000));
             TestEnvironment::writeFile(folder + "/item/sub/a-first", randomBytes(5000));
             EXPECT_EQ(::link(native(folder + "/outside"), native(folder + "/item/sub/linked")), 0);
             return folder + "/item/sub/linked";
         },
         "it has other names (hard links), which would lose their content too"},
        {"the item itself has another name", false,
         [&](const QString& folder) {
             TestEnvironment::writeFile(folder + "/outside", outsideContent);
             EXPECT_EQ(::link(native(folder + "/outside"), native(folder + "/item")), 0);
             return folder + "/item";
         },
         "it has other names (hard links), which would lose their content too"},
        {"a file of another user", true,
         [&](const QString& folder) {
             TestEnvironment::writeFile(folder + "/item/a-first", randomBytes(5000));
             TestEnvironment::writeFile(folder + "/item/theirs", randomBytes(300));
             EXPECT_EQ(::chown(native(folder + "/item/theirs"), 65534, 65534), 0);
             return folder + "/item/theirs";
         },
         "it belongs to another user"},
        {"a file that cannot be opened for writing", false,
         [&](const QString& folder) {
             // A read-only file of the user's own, made writable for the passes, is put back as it was.
             TestEnvironment::writeFile(folder + "/item/a-read-only", randomBytes(5000));
             EXPECT_EQ(::chmod(native(folder + "/item/a-read-only"), 0444), 0);
             // A running program cannot be written to (ETXTBSY), whoever runs the shred.
             const QString program = folder + "/item/b-running";
             EXPECT_TRUE(QFile::copy("/bin/sleep", program));
             EXPECT_EQ(::chmod(native(program), 0755), 0);
             return program;
         },
         QString("it cannot be opened for writing (%1)").arg(QString::fromLocal8Bit(std::strerror(ETXTBSY)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            std::cout << "[ SKIPPED  ] " << c.name << ": changing a file's owner needs root" << std::endl;
            continue;
        }
        const QString folder = TestEnvironment::scratch(QString("refused/%1").arg(c.name).replace(' ', '-'));
        const QString refused = c.arrange(folder);
        QProcess running;
        if (QString(c.name).contains("opened for writing")) {
            running.start(refused, {"30"});
            ASSERT_TRUE(running.waitForStarted());
        }
        const auto before = contents(folder);
        const auto modes = [&] {
            QMap<QString, mode_t> found;
            for (auto it = before.begin(); it != before.end(); ++it)
                found.insert(it.key(), modeOf(folder + "/" + it.key()));
            return found;
        };
        const auto modesBefore = modes();
        PassLog log;
        Recorder recorder;

        const QString message = shred(folder + "/item", recorder);

        running.kill();
        running.waitForFinished();
        EXPECT_EQ(message, refusalOf(refused, c.reason));
        ASSERT_FALSE(recorder.reports.isEmpty());
        EXPECT_EQ(recorder.reports.last().message, "Shredding failed: " + message);
        EXPECT_TRUE(log.passes.isEmpty());
        EXPECT_EQ(contents(folder), before);
        EXPECT_EQ(modes(), modesBefore);
        EXPECT_TRUE(resetDone());
    }
}

// The user's own read-only files and folders (a git object store, a module cache) are shredded whole. Run where
// permissions bind: in a child without the capability to override them when the tests run as root.
TEST(ShredderInspection, ReadOnlyFilesOfTheUserAreShreddedWhole) {
    const QString folder = TestEnvironment::scratch("read-only");
    TestEnvironment::writeFile(folder + "/tree/a-first", randomBytes(5000));
    TestEnvironment::writeFile(folder + "/tree/objects/ab/cdef", randomBytes(70000));
    TestEnvironment::writeFile(folder + "/tree/z-last", randomBytes(5000));
    TestEnvironment::writeFile(folder + "/single", randomBytes(100));
    for (const char* file : {"/tree/objects/ab/cdef", "/tree/z-last", "/single"})
        ASSERT_EQ(::chmod(native(folder + file), 0444), 0);
    ASSERT_EQ(::chmod(native(folder + "/tree/objects/ab"), 0555), 0);

    QStringList wrapper;
    if (::geteuid() == 0) {
        if (QStandardPaths::findExecutable("setpriv").isEmpty())
            GTEST_SKIP() << "setpriv is not installed: as root, permissions would not bind";
        const QString dropped = "-dac_override,-dac_read_search";
        wrapper = {"setpriv", "--inh-caps", dropped, "--bounding-set", dropped};
    } else {
        wrapper = {"env"};
    }
    const auto child =
        ChildProcess::run("ShredderChild.ReadOnlyFilesAreShreddedWhole", {{kChildFolder, folder}}, 120000, wrapper);

    ChildProcess::expectPassed(child);
    EXPECT_EQ(entriesOf(folder), QStringList());
}

// Runs only as the child of ShredderInspection.ReadOnlyFilesOfTheUserAreShreddedWhole.
CHILD_TEST(ShredderChild, ReadOnlyFilesAreShreddedWhole) {
    const QString folder = qEnvironmentVariable(kChildFolder);
    ASSERT_FALSE(folder.isEmpty());
    // Each pass sees the file writable by its owner, and overwritten.
    QList<std::pair<QString, mode_t>> seen;
    QMutex mutex;
    OstrevelShredder::passHook = [&](int pass, const QString& path) {
        const QMutexLocker lock(&mutex);
        if (pass == 1)
            seen.append({path, modeOf(path)});
    };
    const auto unhook = qScopeGuard([] { OstrevelShredder::passHook = nullptr; });
    for (const char* item : {"/tree", "/single"}) {
        Recorder recorder;
        EXPECT_EQ(shred(folder + item, recorder), QString()) << item;
        EXPECT_FALSE(exists(folder + item));
    }
    // Every file was writable by its owner when it was overwritten; the read-only ones had just that bit added.
    const QStringList order = {folder + "/tree/a-first", folder + "/tree/objects/ab/cdef", folder + "/tree/z-last",
                               folder + "/single"};
    ASSERT_EQ(seen.size(), order.size());
    for (qsizetype i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, order[i]);
        EXPECT_TRUE(seen[i].second & S_IWUSR) << qPrintable(seen[i].first);
        if (i > 0) {
            EXPECT_EQ(seen[i].second, mode_t(0644)) << qPrintable(seen[i].first);
        }
    }
}

// A folder of the item swapped for a link to an outside folder holding the same names, between passes (as another
// user who can write into the tree could time it): nothing outside is overwritten, renamed or removed.
TEST(ShredderInspection, FolderSwappedForALinkNeverLeadsOutside) {
    struct Case {
        const char* name;
        QString swapAfter;      // the file after whose last pass the swap is made
        QString swapped;        // the folder swapped, relative to `folder`; it is moved aside as "<name>-moved"
        QString error;          // empty: the shred ends well (it holds the folder open); "%1" is the item
        QStringList leftBehind; // what stands in `folder` afterwards, apart from the outside folder
    };
    const std::vector<Case> cases = {
        {"folder in use", "sub/b.txt", "item/sub", {}, {}},
        {"folder not yet reached",
         "a.txt",
         "item/t",
         QString("Could not open the folder \u201c\u2068%1/t\u2069\u201d: ") +
             QString::fromLocal8Bit(std::strerror(ENOTDIR)),
         {"item/", "item/sub/", "item/t", "item/t-moved/", "item/t-moved/d.txt"}},
        {"the item itself",
         "a.txt",
         "item",
         "The folder changed while it was being shredded: \u2068%1\u2069",
         {"item", "item-moved/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = TestEnvironment::scratch(QString("swapped/%1").arg(c.name).replace(' ', '-'));
        const QString item = folder + "/item";
        // The outside folder holds the item's names, so a path that follows the link finds them.
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "sub/b.txt", "sub/c.txt", "t/d.txt"})
            TestEnvironment::writeFile(folder + "/outside/" + name, randomBytes(3000));
        for (const char* name : {"a.txt", "sub/b.txt", "sub/c.txt", "t/d.txt"})
            TestEnvironment::writeFile(item + "/" + name, randomBytes(3000));
        const auto outside = contents(folder + "/outside");
        const QString swapped = folder + "/" + c.swapped;
        bool swappedDone = false;
        OstrevelShredder::passHook = [&](int pass, const QString& path) {
            if (pass != OstrevelShredder::passes || path != item + "/" + c.swapAfter || swappedDone)
                return;
            swappedDone = ::rename(native(swapped).constData(), native(swapped + "-moved").constData()) == 0 &&
                          ::symlink(native(folder + "/outside").constData(), native(swapped).constData()) == 0;
        };
        const auto unhook = qScopeGuard([] { OstrevelShredder::passHook = nullptr; });
        Recorder recorder;

        const QString message = shred(item, recorder);

        EXPECT_TRUE(swappedDone);
        // A stop after files were overwritten names them.
        const QString error = c.error.contains("%1") ? c.error.arg(item) : c.error;
        if (error.isEmpty())
            EXPECT_EQ(message, error);
        else
            EXPECT_EQ(message.section('\n', 0, 0), error);
        if (!error.isEmpty() && c.swapAfter.endsWith(".txt")) {
            EXPECT_TRUE(message.contains("\nAlready destroyed (")) << message.toStdString();
            EXPECT_TRUE(message.contains(item + "/" + c.swapAfter)) << message.toStdString();
        }
        EXPECT_EQ(contents(folder + "/outside"), outside);
        QStringList left = contents(folder).keys();
        left.removeIf([](const QString& key) { return key.startsWith("outside"); });
        EXPECT_EQ(left, c.leftBehind);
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

namespace {

// A mount made inside the child's private mount namespace, and what the shred must answer.
struct MountCase {
    const char* name; // also the case's folder under the test's scratch folder
    QString item;     // the shredded item, relative to the case's folder
    QString source;   // what is bind-mounted, relative to the case's folder; empty for a new file system (tmpfs)
    QString target;   // where it is mounted, relative to the case's folder
    bool refused;     // false: the item is shredded
};

const std::vector<MountCase>& mountCases() {
    static const std::vector<MountCase> cases = {
        {"file-system-inside", "item", QString(), "item/mnt", true},
        {"bind-mounted-folder-inside", "item", "outside", "item/mnt", true},
        {"bind-mounted-file-inside", "item", "outside/z-outside", "item/sub/z-file", true},
        {"item-is-a-bind-mounted-folder", "item", "outside", "item", true},
        {"item-is-a-bind-mounted-file", "item/a-first", "outside/z-outside", "item/a-first", true},
        // The item's own file system starts at its parent: compared with that, the item is no mount.
        {"item-in-the-root-of-a-mount", "item/mnt/inner", QString(), "item/mnt", false},
    };
    return cases;
}

// A tree of the user's files beside the item and the item's own; the files listed before the mount point would be
// overwritten first without the inspection.
void arrangeMountCase(const QString& folder) {
    TestEnvironment::writeFile(folder + "/outside/a-outside", randomBytes(5000));
    TestEnvironment::writeFile(folder + "/outside/z-outside", randomBytes(70000));
    TestEnvironment::writeFile(folder + "/item/a-first", randomBytes(5000));
    QDir().mkpath(folder + "/item/mnt");
    TestEnvironment::writeFile(folder + "/item/sub/b", randomBytes(300));
    TestEnvironment::writeFile(folder + "/item/sub/z-file", QByteArray());
    TestEnvironment::writeFile(folder + "/item/z-last", randomBytes(5000));
}

QString mountRefusalOf(const QString& item, const QString& mount) {
    const QString where = ", where a drive, a network share or a bind mount is mounted";
    return refusalOf(item, item == mount ? "it is a mount point" + where
                                         : "it holds a mount point (" + VisiblePath::shown(mount) + ")" + where);
}

// Mounts `c` under `folder` in this process's mount namespace: a new file system, or a bind mount of its source.
bool mountCase(const QString& folder, const MountCase& c) {
    const QByteArray target = native(folder + "/" + c.target);
    if (c.source.isEmpty())
        return ::mount("cobaltwren-test", target.constData(), "tmpfs", 0, "size=4m") == 0;
    return ::mount(native(folder + "/" + c.source).constData(), target.constData(), nullptr, MS_BIND, nullptr) == 0;
}

} // namespace

// Run as root in a private mount namespace: a mount anywhere in the item, or the item itself a mount point, refuses
// the shred before any byte is written, naming the mount; a bind mount of the same file system too, whose device is
// the item's. Outside the namespace nothing on either side has changed.
// The item goes as it was shown: reached through the folder held since then, never by its path again. The item's
// folder and a link to another folder holding the same names trade names in one step after the item was shown: the
// shown file or folder is shredded where it now stands and the other folder keeps every byte. Another object put in
// the item's place instead refuses the shred with both left whole.
TEST(ShredderInspection, TheItemShownIsTheItemShredded) {
    struct Case {
        const char* name;
        bool folderItem;
        bool itemReplaced; // the item itself replaced by another of its name, in its own folder
    };
    const std::vector<Case> cases = {
        {"file, its folder swapped", false, false},
        {"folder, its folder swapped", true, false},
        {"file replaced", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = TestEnvironment::scratch(QString("shown/%1").arg(c.name).replace(' ', '-'));
        const QString project = folder + "/proj";
        const QString item = project + "/plan";
        const QString elsewhere = folder + "/elsewhere";
        const QByteArray secret = randomBytes(5000);
        const QString file = c.folderItem ? item + "/inner.txt" : item;
        TestEnvironment::writeFile(file, secret);
        TestEnvironment::writeFile(elsewhere + (c.folderItem ? "/plan/inner.txt" : "/plan"), randomBytes(5000));
        const auto other = contents(elsewhere);
        const PathObjects shown = PathObjects::at(item);
        if (c.itemReplaced) {
            ASSERT_TRUE(QFile::rename(item, folder + "/kept"));
            TestEnvironment::writeFile(item, "a newer plan");
        } else {
            ASSERT_EQ(::symlink(native(elsewhere).constData(), native(folder + "/link").constData()), 0);
            ASSERT_EQ(::renameat2(AT_FDCWD, native(project).constData(), AT_FDCWD, native(folder + "/link").constData(),
                                  RENAME_EXCHANGE),
                      0);
        }
        Recorder recorder;
        QString error;
        try {
            await(OstrevelShredder::shared().shredItemWithoutAuth(shown, recorder.callback()));
        } catch (const ShredError& refused) {
            error = refused.message();
        }
        EXPECT_EQ(contents(elsewhere), other);
        if (c.itemReplaced) {
            EXPECT_EQ(error, "“\u2068plan\u2069” changed after you were asked. Nothing was done.");
            EXPECT_EQ(TestEnvironment::readFile(item), "a newer plan");
            EXPECT_EQ(TestEnvironment::readFile(folder + "/kept"), secret);
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(entriesOf(folder + "/link"), QStringList());
        }
    }
}

ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A file of a folder removed between two passes and another made at its name, which ext4 gives the freed inode number
// (tmpfs never does): the next pass refuses it by its birth time, and the new file keeps every byte. (The item itself
// is held open since it was shown: its number cannot be freed meanwhile.)
TEST(ShredderInspection, AFileMadeInAFreedInodeBetweenPassesIsNotOverwritten) {
    const QString folder = TestEnvironment::scratch("freed");
    const QString file = folder + "/b.txt";
    TestEnvironment::writeFile(folder + "/a.txt", randomBytes(3000));
    TestEnvironment::writeFile(file, randomBytes(3000));
    const ino_t freed = inodeOf(file);
    std::atomic<bool> reused = false;
    OstrevelShredder::passHook = [&](int pass, const QString& path) {
        if (pass != 1 || path != file)
            return;
        // The lowest free number of the folder's group goes first: files are made (and kept) until one takes it.
        QFile::remove(file);
        for (int attempt = 0; attempt < 200 && !reused; ++attempt) {
            const QString made = folder + QStringLiteral("/.made-%1").arg(attempt);
            TestEnvironment::writeFile(made, "a newer file");
            reused = inodeOf(made) == freed && QFile::rename(made, file);
        }
    };
    const auto unhook = qScopeGuard([] { OstrevelShredder::passHook = nullptr; });
    Recorder recorder;

    const QString message = shred(folder, recorder);

    if (!reused)
        GTEST_SKIP() << "the file system did not give the freed inode number to a new file";
    EXPECT_TRUE(message.contains("changed while it was being shredded")) << message.toStdString();
    EXPECT_EQ(TestEnvironment::readFile(file), "a newer file");
}

// Where the file system keeps no birth time, the shred's own acts (a read-only file made writable, each pass) move the
// change time that tells its files apart: they do not make a file look replaced.
TEST(ShredderInspection, WithoutBirthTimesTheShredsOwnChangesAreNoReplacement) {
    FaultPoints::refuse(QStringLiteral("statx.btime"), ENOSYS);
    const auto restore = qScopeGuard([] { FaultPoints::disarmAll(); });
    const QString folder = TestEnvironment::scratch("no-birth");
    TestEnvironment::writeFile(folder + "/tree/writable", randomBytes(5000));
    TestEnvironment::writeFile(folder + "/tree/sub/read-only", randomBytes(5000));
    TestEnvironment::writeFile(folder + "/single", randomBytes(100));
    for (const char* file : {"/tree/sub/read-only", "/single"})
        ASSERT_EQ(::chmod(native(folder + file), 0444), 0);
    PassLog log;

    for (const char* item : {"/tree", "/single"}) {
        Recorder recorder;
        EXPECT_EQ(shred(folder + item, recorder), QString()) << item;
    }

    EXPECT_EQ(log.passes.size(), 9);
    EXPECT_EQ(entriesOf(folder), QStringList());
}

TEST(ShredderInspection, MountPointsRefuseTheShred) {
    const QString folder = TestEnvironment::scratch("mounted");
    for (const MountCase& c : mountCases())
        arrangeMountCase(folder + "/" + c.name);
    TestEnvironment::writeFile(folder + "/bulk/one", randomBytes(5000));
    arrangeMountCase(folder + "/bulk");
    const auto before = contents(folder);

    MountNamespace::expectChildPasses("ShredderChild.MountPointsRefuseTheShred", {{kChildFolder, folder}}, 120000,
                                      "mounting a file system inside the item needs root");
    // The one item shredded lay on a mount that is gone with the namespace; everything else is as it was.
    EXPECT_EQ(contents(folder), before);
}

// Runs only as the child of ShredderInspection.MountPointsRefuseTheShred.
CHILD_TEST(ShredderChild, MountPointsRefuseTheShred) {
    const QString root = qEnvironmentVariable(kChildFolder);
    ASSERT_FALSE(root.isEmpty());
    for (const MountCase& c : mountCases()) {
        SCOPED_TRACE(c.name);
        const QString folder = root + "/" + c.name;
        const QString mountPoint = folder + "/" + c.target;
        ASSERT_TRUE(mountCase(folder, c)) << std::strerror(errno);
        const auto unmount = qScopeGuard([&] { EXPECT_EQ(::umount(native(mountPoint).constData()), 0); });
        if (c.source.isEmpty())
            TestEnvironment::writeFile(mountPoint + "/on-the-mount", randomBytes(9000));
        if (!c.refused)
            TestEnvironment::writeFile(folder + "/" + c.item + "/file", randomBytes(9000));
        // Seen through the mount: what the mount shows is compared byte for byte too.
        const auto before = contents(folder);
        PassLog log;
        Recorder recorder;

        const QString message = shred(folder + "/" + c.item, recorder);

        if (!c.refused) {
            EXPECT_EQ(message, QString());
            EXPECT_FALSE(exists(folder + "/" + c.item));
            EXPECT_EQ(entriesOf(mountPoint), QStringList{"on-the-mount"});
            continue;
        }
        EXPECT_EQ(message, mountRefusalOf(folder + "/" + c.item, mountPoint));
        ASSERT_FALSE(recorder.reports.isEmpty());
        EXPECT_EQ(recorder.reports.last().message, "Shredding failed: " + message);
        EXPECT_TRUE(log.passes.isEmpty());
        EXPECT_EQ(contents(folder), before);
        EXPECT_TRUE(resetDone());
    }

    // A bulk shred refuses as a whole, before its first item, when any item holds a mount.
    SCOPED_TRACE("bulk");
    const QString folder = root + "/bulk";
    const QString mountPoint = folder + "/item/mnt";
    ASSERT_EQ(
        ::mount(native(folder + "/outside").constData(), native(mountPoint).constData(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    const auto unmount = qScopeGuard([&] { EXPECT_EQ(::umount(native(mountPoint).constData()), 0); });
    const auto before = contents(folder);
    PassLog log;
    Recorder recorder;
    Gate gate;
    QString message;
    try {
        await(OstrevelShredder::shared().bulkShredItems({folder + "/one", folder + "/item"}, recorder.callback(),
                                                        gate.ask(), gate.reset()));
    } catch (const ShredError& error) {
        EXPECT_EQ(error.kind(), ShredError::Kind::accessDenied);
        message = error.message();
    }

    EXPECT_EQ(message, mountRefusalOf(folder + "/item", mountPoint));
    ASSERT_EQ(recorder.reports.size(), 1);
    EXPECT_EQ(recorder.reports[0].message, "Shredding failed: " + message);
    EXPECT_EQ(recorder.reports[0].fraction, 0.0);
    EXPECT_EQ(gate.asked, 1);
    EXPECT_EQ(gate.resets, 0);
    EXPECT_TRUE(log.passes.isEmpty());
    EXPECT_EQ(contents(folder), before);
    EXPECT_TRUE(resetDone());
}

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
         "Completed 2 of 3 items. Errors:\n\u2068two\u2069: " + notFound,
         "Some items failed to shred:\n\u2068two\u2069: " + notFound,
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
         "Completed 1 of 2 items. Errors:\n\u2068one\u2069: " + notFound,
         "Some items failed to shred:\n\u2068one\u2069: " + notFound,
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
            EXPECT_EQ(entriesOf(folder), QStringList());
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
    EXPECT_EQ(first.first().message, "Analyzing file: \u2068one\u2069 (1/3)");
    EXPECT_NEAR(first.first().fraction, 0.1 / 3, 1e-9);
    EXPECT_NEAR(first.last().fraction, 1.0 / 3, 1e-9);
    // The failed item and the one after it both read (2/3).
    const QList<Report> rest = labelled(recorder.reports, " (2/3)");
    ASSERT_EQ(rest.size(), 11);
    EXPECT_EQ(rest[0].message, "Shredding failed: The selected file or folder could not be found. (2/3)");
    EXPECT_NEAR(rest[0].fraction, 1.0 / 3, 1e-9);
    EXPECT_EQ(rest[1].message, "Analyzing file: \u2068three\u2069 (2/3)");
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

// On an overlay whose layers lie on two file systems, folders report the overlay's device and files their layer's:
// the inspection tells mounts by the kernel's mount id, so a folder there is shredded, not refused as a mount.
TEST(ShredderInspection, AFolderOnAnOverlayIsNoMountPoint) {
    const QString folder = TestEnvironment::scratch("overlay");
    TestEnvironment::writeFile(folder + "/lower/kept", randomBytes(5000));
    const QByteArray lower = TestEnvironment::readFile(folder + "/lower/kept");

    OverlayMount::expectChildPasses("ShredderChild.AFolderOnAnOverlayIsNoMountPoint", folder);
    // The lower layer is never written through the overlay.
    EXPECT_EQ(TestEnvironment::readFile(folder + "/lower/kept"), lower);
}

// Runs only as the child of ShredderInspection.AFolderOnAnOverlayIsNoMountPoint.
CHILD_TEST(ShredderChild, AFolderOnAnOverlayIsNoMountPoint) {
    const OverlayMount overlay(OverlayMount::childFolder());
    ASSERT_TRUE(overlay.error().isEmpty()) << qPrintable(overlay.error());
    const QString& merged = overlay.merged();
    // Made through the overlay: its files lie on the upper layer's file system, its folders report the overlay's.
    TestEnvironment::writeFile(merged + "/item/a", randomBytes(5000));
    TestEnvironment::writeFile(merged + "/item/sub/b", randomBytes(300));
    struct stat folderStat {};
    struct stat fileStat {};
    ASSERT_EQ(::lstat(native(merged + "/item").constData(), &folderStat), 0);
    ASSERT_EQ(::lstat(native(merged + "/item/a").constData(), &fileStat), 0);
    EXPECT_NE(folderStat.st_dev, fileStat.st_dev) << "the case this test is about";

    Recorder recorder;
    EXPECT_EQ(shred(merged + "/item", recorder), QString());
    EXPECT_FALSE(QFileInfo::exists(merged + "/item"));
}
