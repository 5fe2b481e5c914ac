// Protects, unlocks, locks, removes the protection of and shreds folders of many small entries through the engine,
// beside the command-line tools that do the same work, in the same rounds:
//
//   protect, lock      `tar -c | age` then `sync -f`; and by hand, the plain tree removed too: `rm -rf`, `sync -f`
//   unlock             `age -d | tar -x` then `sync -f`
//   remove protection  (the unlock's peer: the same work ends with the plaintext in place)
//   shred              `find -type f -exec shred -n 3 -u {} +`, and `rm -rf` then `sync -f`
//
// The trees hold nested folders (a hundred files to a folder, a hundred folders to a folder), files of 0-8 KiB and
// three files of 8 MiB. Each step starts alike (`sync`, a pause; each step of a protect, a lock or an unlock and each
// of their peers reads its input from the disk); in odd rounds the peer runs before our step. The warm steps seal a
// tree still in the page cache, as after the user worked in it (each read whole just before): a protect of a tree
// just copied, a lock of the tree the unlock just placed, and by hand on a tree just copied. Prints each step's median,
// fastest and slowest run, the ratio of its median to the peer's and our peak resident memory, then where the time of a
// protect, a lock and an unlock (and of the warm protect and lock) went, phase by phase (OperationPhases). A step that
// removes files returns once their names are gone; the file system frees their space in the background (see
// DeferredRelease), and the next step starts after that: the table says how much later.
//
//   COBALTWREN_BENCH_ENTRIES   sizes, comma-separated (10000,100000); COBALTWREN_BENCH_MILLION=1 adds 1000000
//   COBALTWREN_BENCH_ROUNDS    rounds (3)
//   COBALTWREN_BENCH_DISK      a folder on the disk: the runs there follow those in /dev/shm
//   COBALTWREN_BENCH_WHERE     tmpfs or disk: only there
//   COBALTWREN_BENCH_LARGE_FILE=0  leaves out the file of 1 GiB locked and unlocked beside dd (on the disk only)
//   COBALTWREN_BENCH_SHRED=0   leaves out the shred and its peers
//   COBALTWREN_BENCH_SHRED_PEER_FILES  GNU shred syncs every pass of every file and renames each file several times:
//                              past this many files (10000) it shreds that many and its time is scaled to the tree
//
// Needs a Secret Service, age and age-keygen:
//
//   cmake --build <build> --target folders_bench
//   COBALTWREN_BENCH_DISK=/var/tmp dbus-run-session -- tests/support/with-keyring.sh <build>/bench/folders_bench

#include "BenchSupport.h"
#include "EngineRun.h"
#include "engine/OstrevelManager.h"
#include "platform/base/OperationPhases.h"
#include "platform/fs/DeferredRelease.h"
#include "presenters/PasswordInputDialogManager.h"
#include "shredder/OstrevelShredder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace BenchSupport;

namespace {

const QString password = QStringLiteral("Bench-password-1");
constexpr qint64 largeFileSize = 8 * MiB;
constexpr int largeFiles = 3;

using EngineRun::fail;

void await(QCoro::Task<> task) {
    EngineRun::await(std::move(task), password);
}

// Runs `script` with sh; a failure ends the bench.
void shell(const QString& script) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(QStringLiteral("failed: ") + script);
}

QString q(const QString& path) {
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

void writeFile(const QString& path, const QByteArray& data) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, data.constData(), size_t(data.size())) != data.size())
        fail(QStringLiteral("cannot write ") + path);
    ::close(fd);
}

// A tree of `entries` entries (files and folders) at `path`: <path>/aN/bN/fN, files of 0-8 KiB, and a few large ones.
// Returns the number of files.
qint64 makeTree(const QString& path, int entries) {
    QByteArray bytes(8192, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 2654435761u) >> 13);
    QDir().mkpath(path);
    int made = 1;
    qint64 files = 0;
    QString leaf;
    for (int i = 0; made < entries; ++i) {
        if (i % 100 == 0) {
            const QString upper = path + QStringLiteral("/a%1").arg(i / 10000);
            if (i % 10000 == 0) {
                QDir().mkpath(upper);
                ++made;
            }
            leaf = upper + QStringLiteral("/b%1").arg(i / 100);
            QDir().mkpath(leaf);
            ++made;
        }
        const QString file = leaf + QStringLiteral("/f%1.txt").arg(i);
        if (i < largeFiles) {
            QByteArray large(largeFileSize, Qt::Uninitialized);
            for (qsizetype b = 0; b < large.size(); ++b)
                large[b] = char((b * 131 + i) >> 3);
            writeFile(file, large);
        } else {
            writeFile(file, bytes.left(qsizetype((quint64(i) * 7919u) % 8193u)));
        }
        ++made;
        ++files;
    }
    return files;
}

struct Step {
    explicit Step(std::string name)
        : name(std::move(name)) {}
    std::string name;
    std::vector<double> seconds;
    double peakMiB = 0;
    double scale = 1;            // a peer timed on part of the tree
    std::vector<double> freeing; // after our step returned: until the space of what it removed was freed
    // Our step's phases (OperationPhases), in the order first met: each run's seconds.
    std::vector<std::pair<std::string, std::vector<double>>> phases;

    void notePhases() {
        for (const auto& [phase, seconds] : OperationPhases::take()) {
            auto found = std::find_if(phases.begin(), phases.end(), [&](const auto& p) { return p.first == phase; });
            if (found == phases.end())
                found = phases.insert(phases.end(), {phase, {}});
            found->second.push_back(seconds);
        }
    }
    double phaseMedian(const std::string& phase) const {
        for (const auto& [name, seconds] : phases) {
            if (name == phase)
                return median(seconds);
        }
        return 0;
    }
};

// The machine's load averages over 1, 5 and 15 minutes: printed with every figure, since on a busy machine the wall
// times say little.
std::string loadAverage() {
    double load[3] = {};
    if (::getloadavg(load, 3) != 3)
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// Drops the clean data pages of every file under `path` from the page cache (after a sync, so that none is dirty).
void dropTreeCache(const QString& path) {
    ::sync();
    const auto drop = [](const char* file, const struct stat* status, int type, FTW*) {
        if (type == FTW_F && S_ISREG(status->st_mode)) {
            const int fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0) {
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            }
        }
        return 0;
    };
    if (::nftw(QFile::encodeName(path).constData(), drop, 64, FTW_PHYS) != 0)
        fail(QStringLiteral("cannot walk ") + path);
}

// Times `run` after `prepare` (untimed: what an earlier run left), a sync and a pause; `ours` also takes our peak
// resident memory. The tree `reads` (when given) is dropped from the page cache first: a step reads its input from
// the disk, whatever the steps before it left there.
void timeStep(Step& step, const std::function<void()>& run, bool ours, const std::function<void()>& prepare = {},
              const QString& reads = {}) {
    if (prepare)
        prepare();
    if (!reads.isEmpty())
        dropTreeCache(reads);
    ::sync();
    ::usleep(300 * 1000);
    if (ours) {
        resetPeakResident();
        OperationPhases::take();
    }
    QElapsedTimer timer;
    timer.start();
    run();
    if (ours)
        step.notePhases();
    step.seconds.push_back(double(timer.nsecsElapsed()) / 1e9 * step.scale);
    if (ours)
        step.peakMiB = qMax(step.peakMiB, peakResidentMiB());
    // Each run as it ends, so that a long run stopped early still tells what it measured.
    std::fprintf(stderr, "    %-24s %9.2f s  (load %s)", step.name.c_str(), step.seconds.back(), loadAverage().c_str());
    if (ours) {
        std::fprintf(stderr, "  (peak %.1f MiB)", peakResidentMiB());
        for (const auto& [phase, seconds] : step.phases)
            std::fprintf(stderr, "  %s %.2f", phase.c_str(), seconds.back());
    }
    std::fprintf(stderr, "\n");
    // The names are gone; the file system frees their space in the background. The next step starts after that.
    timer.restart();
    DeferredRelease::waitUntilReleased();
    if (ours)
        step.freeing.push_back(double(timer.nsecsElapsed()) / 1e9);
}

// Reads every file under `path` whole, so that a step finds the tree in the page cache as a tree the user just worked
// in is.
void warmTree(const QString& path) {
    const auto read = [](const char* file, const struct stat* status, int type, FTW*) {
        if (type == FTW_F && S_ISREG(status->st_mode))
            BenchSupport::warm(QFile::decodeName(file));
        return 0;
    };
    if (::nftw(QFile::encodeName(path).constData(), read, 64, FTW_PHYS) != 0)
        fail(QStringLiteral("cannot walk ") + path);
}

// Drops the clean pages of the file at `path` from the page cache, so that the next read comes from the disk.
void dropCache(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(QStringLiteral("cannot open ") + path);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void runSize(OstrevelManager& engine, const QString& root, const QString& where, int entries, int rounds) {
    const QString work = root + QStringLiteral("/n%1").arg(entries);
    const QString templ = work + QStringLiteral("/template/tree");
    const QString item = root + QStringLiteral("/home/tree");
    const QString peer = work + QStringLiteral("/peer");
    QDir(work).removeRecursively();
    const qint64 files = makeTree(templ, entries);
    QDir().mkpath(peer);
    const QString age = QStandardPaths::findExecutable(QStringLiteral("age"));
    const QString keygen = QStandardPaths::findExecutable(QStringLiteral("age-keygen"));
    if (age.isEmpty() || keygen.isEmpty())
        fail(QStringLiteral("age and age-keygen are needed"));
    const QString identity = work + QStringLiteral("/identity");
    shell(QStringLiteral("%1 -o %2 2>/dev/null").arg(q(keygen), q(identity)));
    const QString recipient = QStringLiteral("$(%1 -y %2)").arg(q(keygen), q(identity));
    const QString sealedByAge = work + QStringLiteral("/tree.age");
    shell(QStringLiteral("tar -cf - -C %1 tree | %2 -r \"%3\" > %4")
              .arg(q(QFileInfo(templ).path()), q(age), recipient, q(sealedByAge)));

    const int shredLimit = qEnvironmentVariableIsSet("COBALTWREN_BENCH_SHRED_PEER_FILES")
                               ? qEnvironmentVariableIntValue("COBALTWREN_BENCH_SHRED_PEER_FILES")
                               : 10000;
    Step protect{"protect"}, tarAge{"tar|age+sync"}, byHand{"tar|age+rm -rf+sync"}, unlock{"unlock"},
        ageTar{"age -d|tar+sync"}, lock{"lock"}, remove{"remove protection"}, shred{"shred"},
        findShred{"find -exec shred -n3 -u"}, rm{"rm -rf+sync"}, protectWarm{"protect warm"}, lockWarm{"lock warm"},
        byHandWarm{"by hand warm"};
    const bool withShred = qEnvironmentVariable("COBALTWREN_BENCH_SHRED", QStringLiteral("1")) != QStringLiteral("0");
    if (shredLimit > 0 && files > shredLimit)
        findShred.scale = double(files) / shredLimit;

    const auto copyTemplate = [&](const QString& to) {
        QDir(to).removeRecursively();
        shell(QStringLiteral("cp -a %1 %2").arg(q(templ), q(to)));
    };
    const auto lastItem = [&] { return engine.protectedItems().last(); };
    for (int round = 0; round < rounds; ++round) {
        const bool peerFirst = round % 2 == 1;
        // What a peer's earlier run left goes before it is timed again, as our steps start from a clean disk too.
        const auto clearPeer = [&] {
            QFile::remove(peer + QStringLiteral("/out.age"));
            QDir(peer + QStringLiteral("/untarred")).removeRecursively();
        };
        // By hand: the tree sealed as the peer seals it, then removed (a copy made untimed beforehand).
        const QString plain = peer + QStringLiteral("/tree");
        const auto byHandRun = [&] {
            shell(QStringLiteral("tar -cf - -C %1 tree | %2 -r \"%3\" > %1/out.age && sync -f %1/out.age && rm -rf %4 "
                                 "&& sync -f %1")
                      .arg(q(peer), q(age), recipient, q(plain)));
        };
        const auto prepareByHand = [&] {
            clearPeer();
            copyTemplate(plain);
        };
        // `oursReads` and `theirsReads`: the trees the two sides read, each dropped from the page cache before its
        // run (at a million entries the trees outgrow the cache, and what is left of each depends on the order).
        const auto pair = [&](Step& ours, const std::function<void()>& runOurs, Step& theirs,
                              const std::function<void()>& runTheirs, bool alsoByHand = false,
                              const QString& oursReads = {}, const QString& theirsReads = {}) {
            const auto peers = [&] {
                timeStep(theirs, runTheirs, false, clearPeer, theirsReads);
                if (alsoByHand)
                    timeStep(byHand, byHandRun, false, prepareByHand, plain);
            };
            if (peerFirst)
                peers();
            timeStep(ours, runOurs, true, {}, oursReads);
            if (!peerFirst)
                peers();
        };
        copyTemplate(item);
        const auto tarAgeOf = [&](const QString& folder) {
            return [&, folder] {
                shell(
                    QStringLiteral("tar -cf - -C %1 %2 | %3 -r \"%4\" > %5/out.age && sync -f %5/out.age")
                        .arg(q(QFileInfo(folder).path()), q(QFileInfo(folder).fileName()), q(age), recipient, q(peer)));
            };
        };
        pair(
            protect, [&] { await(engine.protectItem(item, password, false)); }, tarAge, tarAgeOf(templ), true, item,
            templ);
        const auto ageTarRun = [&] {
            const QString out = peer + QStringLiteral("/untarred");
            QDir().mkpath(out);
            shell(QStringLiteral("%1 -d -i %2 %3 | tar -xf - -C %4 && sync -f %4")
                      .arg(q(age), q(identity), q(sealedByAge), q(out)));
        };
        // Both read their sealed tree from the disk: a container leaves the page cache as it is written, and the
        // peer's would otherwise stay there from one round to the next.
        dropCache(lastItem().containerPath);
        dropCache(sealedByAge);
        pair(
            unlock, [&] { await(engine.unlockItem(lastItem())); }, ageTar, ageTarRun);
        // The peer of lock seals the same tree the lock seals (the unlocked item).
        pair(
            lock, [&] { await(engine.lockItem(lastItem())); }, tarAge, tarAgeOf(templ), true, item, templ);
        timeStep(
            remove, [&] { await(engine.removeProtection(lastItem())); }, true);
        // Warm: the tree the user just worked in, its pages still in the page cache (after a sync). The protect seals
        // a tree just copied, the lock the tree the unlock just placed, and by hand seals and removes a tree just
        // copied.
        // Each side's tree is read whole just before its run: a peer run in between (in odd rounds) or another
        // program may have pushed it out of the page cache, and a warm step that reads from the disk is no warm step.
        const auto warmPair = [&](Step& ours, const std::function<void()>& runOurs) {
            const auto peers = [&] {
                timeStep(byHandWarm, byHandRun, false, [&] {
                    prepareByHand();
                    warmTree(plain);
                });
            };
            if (peerFirst)
                peers();
            timeStep(ours, runOurs, true, [&] { warmTree(item); });
            if (!peerFirst)
                peers();
        };
        copyTemplate(item);
        warmPair(protectWarm, [&] { await(engine.protectItem(item, password, false)); });
        await(engine.unlockItem(lastItem()));
        warmPair(lockWarm, [&] { await(engine.lockItem(lastItem())); });
        // The plaintext back in place, for the shred.
        await(engine.removeProtection(lastItem()));
        DeferredRelease::waitUntilReleased();
        const QString doomed = peer + QStringLiteral("/doomed");
        if (!withShred) {
            // The item's plaintext, left by the removal of its protection.
            QDir(item).removeRecursively();
            std::fprintf(stderr, "  %s, %d entries: round %d of %d done\n", qPrintable(where), entries, round + 1,
                         rounds);
            continue;
        }
        copyTemplate(doomed);
        pair(
            shred, [&] { await(OstrevelShredder::shared().shredItemWithoutAuth(item, {})); }, rm,
            [&] { shell(QStringLiteral("rm -rf %1 && sync -f %2").arg(q(doomed), q(peer))); });
        copyTemplate(doomed);
        timeStep(
            findShred,
            [&] {
                if (findShred.scale > 1)
                    shell(QStringLiteral("find %1 -type f -print0 | head -z -n %2 | xargs -0 shred -n 3 -u")
                              .arg(q(doomed))
                              .arg(shredLimit));
                else
                    shell(QStringLiteral("find %1 -type f -exec shred -n 3 -u {} +").arg(q(doomed)));
            },
            false);
        QDir(doomed).removeRecursively();
        std::fprintf(stderr, "  %s, %d entries: round %d of %d done\n", qPrintable(where), entries, round + 1, rounds);
    }

    std::printf("\n%s, %d entries (%lld files), %d rounds, load average now %s\n", qPrintable(where), entries,
                static_cast<long long>(files), rounds, loadAverage().c_str());
    std::printf("%-24s %9s %9s %9s %8s  %s\n", "step", "median s", "fastest", "slowest", "peak MiB", "ratio to peer");
    const auto row = [](const Step& step, const Step* peerStep, const char* peerName) {
        const auto [fastest, slowest] = std::minmax_element(step.seconds.begin(), step.seconds.end());
        std::printf("%-24s %9.2f %9.2f %9.2f ", step.name.c_str(), median(step.seconds), *fastest, *slowest);
        if (step.peakMiB > 0)
            std::printf("%8.1f", step.peakMiB);
        else
            std::printf("%8s", "");
        if (peerStep)
            std::printf("  %.2f x %s", median(step.seconds) / median(peerStep->seconds), peerName);
        if (step.scale > 1)
            std::printf("  (timed on part of the tree, scaled x%.1f)", step.scale);
        if (!step.freeing.empty() && median(step.freeing) >= 0.01)
            std::printf("  (space freed %.2f s later)", median(step.freeing));
        std::printf("\n");
    };
    row(protect, &tarAge, "tar|age");
    row(lock, &tarAge, "tar|age");
    row(tarAge, nullptr, nullptr);
    row(protect, &byHand, "by hand");
    row(lock, &byHand, "by hand");
    row(byHand, nullptr, nullptr);
    row(protectWarm, &byHandWarm, "by hand warm");
    row(lockWarm, &byHandWarm, "by hand warm");
    row(byHandWarm, nullptr, nullptr);
    std::printf("%-24s %9.2f  (target <= 0.9)\n", "lock warm / by hand warm",
                median(lockWarm.seconds) / median(byHandWarm.seconds));
    std::printf("%-24s %9.2f  (target <= 1.2)\n", "lock / protect warm",
                median(lockWarm.seconds) / median(protectWarm.seconds));
    row(unlock, &ageTar, "age -d|tar");
    row(remove, &ageTar, "age -d|tar");
    row(ageTar, nullptr, nullptr);
    std::printf("%-24s %9.2f  (target < 0.9)\n", "unlock / age -d|tar",
                median(unlock.seconds) / median(ageTar.seconds));
    if (withShred) {
        row(shred, &findShred, "find -exec shred");
        row(findShred, nullptr, nullptr);
        row(rm, nullptr, nullptr);
    }
    std::printf("%-24s %9.2f  (target <= 1.3)\n", "lock / unlock", median(lock.seconds) / median(unlock.seconds));
    std::printf("%-24s %5.1f / %.1f / %.1f MiB  (protect / lock / unlock, target < 64 whatever the entries)\n",
                "peak memory", std::max(protect.peakMiB, protectWarm.peakMiB), std::max(lock.peakMiB, lockWarm.peakMiB),
                unlock.peakMiB);
    // Where the time of a protect, a lock and an unlock went, phase by phase (medians; what is left is the engine's own
    // steps: the list, the keyring, the records).
    const std::vector<const Step*> phased{&protect, &lock, &unlock, &protectWarm, &lockWarm};
    std::printf("%-24s", "phase (median s)");
    for (const Step* step : phased)
        std::printf(" %12s", step->name.c_str());
    std::printf("\n");
    std::vector<std::string> phaseNames;
    for (const Step* step : phased) {
        for (const auto& phase : step->phases) {
            if (std::find(phaseNames.begin(), phaseNames.end(), phase.first) == phaseNames.end())
                phaseNames.push_back(phase.first);
        }
    }
    for (const std::string& phase : phaseNames) {
        std::printf("  %-22s", phase.c_str());
        for (const Step* step : phased)
            std::printf(" %12.2f", step->phaseMedian(phase));
        std::printf("\n");
    }
    std::printf("  %-22s", "(whole step)");
    for (const Step* step : phased)
        std::printf(" %12.2f", median(step->seconds));
    std::printf("\n");
    if (withShred)
        std::printf("%-24s %9.2f  (target <= 3 per pass)\n", "shred / rm -rf",
                    median(shred.seconds) / median(rm.seconds));
    std::fflush(stdout);
    QDir(work).removeRecursively();
}

// A file of 1 GiB, locked (sealed) and unlocked (opened) through the engine against `dd bs=1M conv=fsync` of the same
// bytes; every input comes from the disk, as for a file saved or sealed long ago.
void runLargeFile(OstrevelManager& engine, const QString& root, const QString& where, int rounds) {
    const QString work = root + QStringLiteral("/large");
    const QString templ = work + QStringLiteral("/template.bin");
    const QString item = root + QStringLiteral("/home/large.bin");
    QDir().mkpath(work);
    {
        QFile file(templ);
        if (!file.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write ") + templ);
        QByteArray block(MiB, Qt::Uninitialized);
        for (int m = 0; m < 1024; ++m) {
            for (qsizetype b = 0; b < block.size(); b += 8) {
                const quint64 value = (quint64(m) << 32 | quint64(b)) * 0x9E3779B97F4A7C15ull;
                std::memcpy(block.data() + b, &value, 8);
            }
            file.write(block);
        }
    }
    shell(QStringLiteral("cp %1 %2").arg(q(templ), q(item)));
    await(engine.protectItem(item, password, false));
    Step lock{"lock 1 GiB file"}, unlock{"unlock 1 GiB file"}, dd{"dd conv=fsync"};
    const auto ddRun = [&] {
        shell(QStringLiteral("dd if=%1 of=%2 bs=1M conv=fsync status=none").arg(q(templ), q(work + "/dd.out")));
    };
    const auto lastItem = [&] { return engine.protectedItems().last(); };
    for (int round = 0; round < rounds; ++round) {
        const bool peerFirst = round % 2 == 1;
        const auto pair = [&](Step& ours, const QString& ourInput, const std::function<void()>& runOurs) {
            const auto peer = [&] {
                dropCache(templ);
                timeStep(dd, ddRun, false, [&] { QFile::remove(work + QStringLiteral("/dd.out")); });
            };
            if (peerFirst)
                peer();
            dropCache(ourInput);
            timeStep(ours, runOurs, true);
            if (!peerFirst)
                peer();
        };
        pair(unlock, lastItem().containerPath, [&] { await(engine.unlockItem(lastItem())); });
        pair(lock, item, [&] { await(engine.lockItem(lastItem())); });
    }
    await(engine.removeProtection(lastItem()));
    QFile::remove(item);
    std::printf("\n%s, one file of 1 GiB, %d rounds (inputs read from the disk)\n", qPrintable(where), rounds);
    std::printf("%-24s %9s %9s %9s %8s  %s\n", "step", "median s", "fastest", "slowest", "peak MiB", "ratio to peer");
    for (const Step* step : {&lock, &unlock, &dd}) {
        const auto [fastest, slowest] = std::minmax_element(step->seconds.begin(), step->seconds.end());
        std::printf("%-24s %9.2f %9.2f %9.2f ", step->name.c_str(), median(step->seconds), *fastest, *slowest);
        if (step != &dd)
            std::printf("%8.1f  %.2f x dd (its pace %.2f x dd's)\n", step->peakMiB,
                        median(step->seconds) / median(dd.seconds), median(dd.seconds) / median(step->seconds));
        else
            std::printf("\n");
    }
    std::fflush(stdout);
    QDir(work).removeRecursively();
}

} // namespace

int main(int argc, char** argv) {
    const QString disk = qEnvironmentVariable("COBALTWREN_BENCH_DISK");
    const QString where = qEnvironmentVariable("COBALTWREN_BENCH_WHERE");
    if (where.isEmpty() && !disk.isEmpty()) {
        // One process per place: the engine's home (and so its Documents) lies where the items do.
        for (const char* place : {"tmpfs", "disk"}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("COBALTWREN_BENCH_WHERE"), QString::fromLatin1(place));
            child.setProcessEnvironment(environment);
            child.start(QString::fromLocal8Bit(argv[0]), {});
            if (!child.waitForFinished(-1) || child.exitCode() != 0)
                return 1;
        }
        return 0;
    }
    const bool onDisk = where == QStringLiteral("disk");
    if (onDisk && disk.isEmpty())
        fail(QStringLiteral("COBALTWREN_BENCH_DISK is not set"));
    const QString base = onDisk ? disk : QStringLiteral("/dev/shm");
    const QString root = base + QStringLiteral("/cobaltwren-folders-bench-%1").arg(::getpid());
    EngineRun::prepareHome(root);
    QApplication app(argc, argv);
    auto& engine = OstrevelManager::shared();

    QList<int> sizes;
    for (const QString& size : qEnvironmentVariable("COBALTWREN_BENCH_ENTRIES", QStringLiteral("10000,100000"))
                                   .split(u',', Qt::SkipEmptyParts))
        sizes.append(size.toInt());
    if (qEnvironmentVariableIntValue("COBALTWREN_BENCH_MILLION") == 1)
        sizes.append(1000000);
    const int rounds = qMax(1, qEnvironmentVariableIntValue("COBALTWREN_BENCH_ROUNDS") ?: 3);
    for (const int entries : std::as_const(sizes))
        runSize(engine, root, onDisk ? disk : QStringLiteral("tmpfs"), entries, rounds);
    if (onDisk && qEnvironmentVariable("COBALTWREN_BENCH_LARGE_FILE", QStringLiteral("1")) != QStringLiteral("0"))
        runLargeFile(engine, root, disk, rounds);
    QDir(root).removeRecursively();
    return 0;
}
