// Locks and protects a file of 1 GiB through the engine (keychain, list saves, placeholder and all) beside the
// container road's seal of the same bytes (Container::createEncryptedContainer, fsync included), in the same rounds
// on the disk, the three steps in a rotated order. Every step's input was just written and is in the page cache, as a
// file just saved or just unlocked is, and each starts alike (`sync`, a pause). Prints each step's median, fastest and
// slowest wall time, the process's processor time (all threads, user and system) during the step, and for the engine's
// steps how often the main thread woke (its voluntary context switches) and the processor time it used itself.
//
//   COBALTWREN_BENCH_DISK      the folder on the disk to work in (needed)
//   COBALTWREN_BENCH_ROUNDS    rounds (5)
//   COBALTWREN_BENCH_SIZE_MIB  the file's size (1024)
//   COBALTWREN_BENCH_STEPS     a comma-separated choice of steps (seal,lock,protect), for a profiler's run
//
// Needs a Secret Service:
//
//   cmake --build <build> --target lock_bench
//   COBALTWREN_BENCH_DISK=/var/tmp dbus-run-session -- tests/support/with-keyring.sh <build>/bench/lock_bench

#include "BenchSupport.h"
#include "EngineRun.h"
#include "engine/Container.h"
#include "engine/OstrevelManager.h"
#include "platform/fs/DeferredRelease.h"
#include "presenters/PasswordInputDialogManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

using namespace BenchSupport;

namespace {

const QString password = QStringLiteral("Bench-password-1");

using EngineRun::fail;

void await(QCoro::Task<> task) {
    EngineRun::await(std::move(task), password);
}

// The voluntary context switches of the calling thread: how often it went to sleep, so how often it woke.
long ownWakeUps() {
    std::ifstream status("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(24));
    }
    return 0;
}

double secondsOf(const struct timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Processor time, user and system, of the process (RUSAGE_SELF) or the calling thread (RUSAGE_THREAD).
double cpuSeconds(int who) {
    struct rusage usage {};
    ::getrusage(who, &usage);
    return secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
}

struct Step {
    Step(QString key, std::string name, bool engine)
        : key(std::move(key))
        , name(std::move(name))
        , engine(engine) {}
    QString key; // as COBALTWREN_BENCH_STEPS names it
    std::string name;
    bool engine;
    std::vector<double> seconds, cpu, mainCpu, wakeUps;
};

// Writes `size` bytes of varied content to `path`, flushed.
void writeSource(const QString& path, qint64 size) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(QStringLiteral("cannot write ") + path);
    RandomBlocks blocks;
    for (qint64 done = 0; done < size; done += MiB) {
        if (::write(fd, blocks.next(), MiB) != MiB)
            fail(QStringLiteral("cannot write ") + path);
    }
    ::fsync(fd);
    ::close(fd);
}

void copyFile(const QString& from, const QString& to) {
    QFile::remove(to);
    QProcess process;
    process.start(QStringLiteral("cp"), {from, to});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        fail(QStringLiteral("cannot copy to ") + to);
}

} // namespace

int main(int argc, char** argv) {
    const QString disk = qEnvironmentVariable("COBALTWREN_BENCH_DISK");
    if (disk.isEmpty())
        fail(QStringLiteral("COBALTWREN_BENCH_DISK is not set"));
    const QString root = disk + QStringLiteral("/cobaltwren-lock-bench-%1").arg(::getpid());
    EngineRun::prepareHome(root);
    QApplication app(argc, argv);
    auto& engine = OstrevelManager::shared();
    const int rounds = qMax(1, qEnvironmentVariableIntValue("COBALTWREN_BENCH_ROUNDS") ?: 5);
    const qint64 size = qint64(qMax(1, qEnvironmentVariableIntValue("COBALTWREN_BENCH_SIZE_MIB") ?: 1024)) * MiB;

    const QString source = root + QStringLiteral("/source.bin");
    const QString sealed = root + QStringLiteral("/sealed.secured");
    const QString sealInput = root + QStringLiteral("/seal-input.bin");
    const QString lockItemPath = root + QStringLiteral("/home/locked.bin");
    const QString protectItemPath = root + QStringLiteral("/home/protected.bin");
    writeSource(source, size);
    // The item that is locked: protected once, then unlocked (untimed) before each lock.
    copyFile(source, lockItemPath);
    await(engine.protectItem(lockItemPath, password, false));
    const auto itemAt = [&](const QString& path) {
        for (const ProtectedItem& item : engine.protectedItems()) {
            if (item.originalPath == path)
                return item;
        }
        fail(QStringLiteral("no item at ") + path);
    };

    Step seal{QStringLiteral("seal"), "seal (container road)", false}, lock{QStringLiteral("lock"), "lockItem", true},
        protect{QStringLiteral("protect"), "protectItem", true};
    struct Plan {
        Step* step;
        std::function<void()> prepare; // untimed
        std::function<void()> run;
        std::function<void()> after; // untimed
    };
    const std::vector<Plan> plans{
        // Each step's input was just written, as a file just saved or unlocked is: the seal's a fresh copy, as the
        // protect's, the lock's the plaintext its unlock wrote. So each starts with the same memory taken.
        {&seal,
         [&] {
             copyFile(source, sealInput);
             warm(sealInput);
         },
         [&] { Container::createEncryptedContainer(sealInput, sealed, password); },
         [&] {
             QFile::remove(sealed);
             QFile::remove(sealInput);
         }},
        {&lock,
         [&] {
             await(engine.unlockItem(itemAt(lockItemPath)));
             warm(lockItemPath);
         },
         [&] { await(engine.lockItem(itemAt(lockItemPath))); },
         {}},
        {&protect,
         [&] {
             copyFile(source, protectItemPath);
             warm(protectItemPath);
         },
         [&] { await(engine.protectItem(protectItemPath, password, false)); },
         // Back to an unprotected file: the content returns to its place.
         [&] { await(engine.removeProtection(itemAt(protectItemPath))); }},
    };
    const QStringList chosen =
        qEnvironmentVariable("COBALTWREN_BENCH_STEPS", QStringLiteral("seal,lock,protect")).split(u',');
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < plans.size(); ++i) {
            const Plan& plan = plans[(i + size_t(round)) % plans.size()];
            if (!chosen.contains(plan.step->key))
                continue;
            plan.prepare();
            ::sync();
            DeferredRelease::waitUntilReleased();
            ::usleep(300 * 1000);
            const double cpuBefore = cpuSeconds(RUSAGE_SELF);
            const double mainBefore = cpuSeconds(RUSAGE_THREAD);
            const long wakeUpsBefore = ownWakeUps();
            QElapsedTimer timer;
            timer.start();
            plan.run();
            plan.step->seconds.push_back(double(timer.nsecsElapsed()) / 1e9);
            plan.step->wakeUps.push_back(double(ownWakeUps() - wakeUpsBefore));
            plan.step->mainCpu.push_back(cpuSeconds(RUSAGE_THREAD) - mainBefore);
            plan.step->cpu.push_back(cpuSeconds(RUSAGE_SELF) - cpuBefore);
            std::fprintf(stderr, "  %s: %.2f s\n", plan.step->name.c_str(), plan.step->seconds.back());
            // What the step released is freed before the next one starts, as the unlink of its input is.
            DeferredRelease::waitUntilReleased();
            if (plan.after)
                plan.after();
        }
        std::fprintf(stderr, "  round %d of %d done\n", round + 1, rounds);
    }

    double loadAverage[3] = {};
    ::getloadavg(loadAverage, 3);
    std::printf("\n%s, one file of %lld MiB, %d rounds, load average %.2f %.2f %.2f\n", qPrintable(disk),
                static_cast<long long>(size / MiB), rounds, loadAverage[0], loadAverage[1], loadAverage[2]);
    std::printf("%-22s %8s %8s %8s %8s %8s %9s %9s  %s\n", "step", "median s", "fastest", "slowest", "cpu s",
                "cpu/wall", "main cpu", "main wake", "ratio to seal (wall, cpu)");
    for (const Step* step : {&seal, &lock, &protect}) {
        if (step->seconds.empty())
            continue;
        const auto [fastest, slowest] = std::minmax_element(step->seconds.begin(), step->seconds.end());
        const double wall = median(step->seconds);
        const double cpu = median(step->cpu);
        std::printf("%-22s %8.2f %8.2f %8.2f %8.2f %8.2f", step->name.c_str(), wall, *fastest, *slowest, cpu,
                    cpu / wall);
        if (step->engine)
            std::printf(" %9.3f %9.0f  %.2f x, %.2f x", median(step->mainCpu), median(step->wakeUps),
                        seal.seconds.empty() ? 0 : wall / median(seal.seconds),
                        seal.seconds.empty() ? 0 : cpu / median(seal.cpu));
        std::printf("\n");
    }
    std::printf("(main wake: the main thread's voluntary context switches during the step; goals: lock and protect "
                "<= 1.3 x the seal, a lock < 1000 wake-ups and <= 1.2 x the seal's cpu)\n");
    std::fflush(stdout);
    await(engine.removeProtection(itemAt(lockItemPath)));
    DeferredRelease::waitUntilReleased();
    QDir(root).removeRecursively();
    return 0;
}
