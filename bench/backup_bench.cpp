// Recovery backups of one item in /dev/shm: to the synced folder (format 1), to a Drive server on 127.0.0.1 that
// reads and drops the upload (format 2, sealed while it is sent), and the recovery of a backup; beside them the
// container's own seal and open of the same size, the reference the backups are held to. Each reports its rate and the
// peak resident memory.
//
//   cmake --build <build> --target backup_bench && <build>/bench/backup_bench

#include "BenchSupport.h"
#include "engine/Container.h"
#include "engine/GoogleDriveManager.h"
#include "engine/ProtectedItem.h"
#include "engine/RecoveryBackupFormat.h"
#include "platform/fs/DurableFile.h"
#include "platform/fs/FolderTrees.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

#include <unistd.h>

using namespace BenchSupport;

namespace {

// Measures backup writing, upload and recovery against plain sealing and opening. Each benchmark
// first checks for room, prepares its input under benchRoot(), then resets the peak memory record
// and enters its timed loop. The inputs build on one another: sourceFile() writes the plaintext,
// containerOf() seals it with itemPassword, and the backup steps open that container and seal its
// content again under masterPassword. main() makes the folder before any benchmark runs, and
// removes it with all that is left in it.
const QString itemPassword = QStringLiteral("correct horse battery staple");
const QString masterPassword = QStringLiteral("master horse battery staple");

// The process id keeps the folders of two runs at the same time apart.
QString benchRoot() {
    static const QString root = QStringLiteral("/dev/shm/cobaltwren-backup-bench-%1").arg(::getpid());
    return root;
}

// A missing file has size 0 and one of another length does not match, so both are written afresh;
// a file of the right size is reused by later benchmarks.
QString sourceFile(qint64 size) {
    const QString path = benchRoot() + QStringLiteral("/item-%1").arg(size);
    if (QFile(path).size() != size)
        writeVariedFile(path, size);
    return path;
}

// Sealed once per size and then shared. Callers ask for it before resetPeakResident(), so that
// this sealing counts neither in their time nor in their peak.
QString containerOf(qint64 size) {
    const QString path = benchRoot() + QStringLiteral("/item-%1.secured").arg(size);
    if (!QFile::exists(path))
        Container::createEncryptedContainer(sourceFile(size), path, itemPassword);
    return path;
}

ProtectedItem benchItem() {
    ProtectedItem item;
    item.id = QStringLiteral("6F1D7E2A-0B3C-4D5E-8F90-A1B2C3D4E5F6");
    item.originalName = QStringLiteral("item.bin");
    return item;
}

// The backup writer's source, as the app's: the container's plaintext streamed straight from its pipeline.
void writeBackup(const QString& container, DurableFile& file, bool driveFormat) {
    // The writer calls this with its own sink and the container pushes plaintext into it, so no
    // decrypted copy is written to a file in between.
    const auto source = [&](const RecoveryBackupFormat::Sink& sink) {
        Container::decryptContainerToSink(container, itemPassword, sink);
    };
    const QByteArray metadata = RecoveryBackupFormat::metadataText(benchItem());
    if (driveFormat)
        RecoveryBackupFormat::writeV2(file, masterPassword, metadata, source);
    else
        RecoveryBackupFormat::writeV1(file, masterPassword, metadata, source);
}

// A Drive upload endpoint that reads the request, drops the body and answers 200 once all of it has come. It runs on
// a thread of its own, as a remote server would not share the client's event loop.
class SinkServer {
public:
    // The context moves to the thread before the first call is queued to it. The blocking call
    // returns only after listen() has set m_port, so baseUrl() can read the port from the client's
    // thread without a lock.
    SinkServer() {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context, [this] { listen(); }, Qt::BlockingQueuedConnection);
    }
    // The server is deleted on the thread that made it, while that thread's event loop still runs;
    // its sockets are its children and go with it. Only then is the thread stopped, and waited
    // for, as a QThread must not be destroyed while running.
    ~SinkServer() {
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

private:
    void listen() {
        m_server = new QTcpServer;
        // Without a port argument the system picks a free one, which serverPort() then tells.
        m_server->listen(QHostAddress::LocalHost);
        m_port = m_server->serverPort();
        QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] {
            QTcpSocket* socket = m_server->nextPendingConnection();
            // A remote server's buffers are not ours: this one holds little, so the peak stays the client's.
            socket->setReadBufferSize(256 << 10);
            // State of one connection, kept alive by the lambda below. A negative `left` means the
            // header is still being read; otherwise it is the number of body bytes still to come.
            auto header = std::make_shared<QByteArray>();
            auto left = std::make_shared<qint64>(-1);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, header, left] {
                while (socket->bytesAvailable() > 0) {
                    if (*left < 0) {
                        header->append(socket->read(4096));
                        const qsizetype end = header->indexOf("\r\n\r\n");
                        // The blank line may be split between two reads, so the search runs over
                        // all that has been collected.
                        if (end < 0)
                            continue;
                        const QByteArray lower = header->left(end).toLower();
                        const qsizetype at = lower.indexOf("content-length:");
                        // 15 is the length of "content-length:". From "content-length: 5000" this
                        // takes " 5000", trimmed to 5000.
                        const qint64 length =
                            lower.mid(at + 15, lower.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
                        *left = length - (header->size() - end - 4);
                        // Body bytes that came along with the header are already subtracted: with
                        // `end` at 200 and 1204 bytes collected, 1000 belong to the body, so a
                        // length of 5000 leaves 4000.
                        header->clear();
                    } else {
                        *left -= socket->skip(socket->bytesAvailable());
                    }
                    // Checked after the header too, since the whole body may have come with it.
                    // Going back to -1 readies the connection for another request.
                    if (*left == 0) {
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                        *left = -1;
                    }
                }
            });
        });
    }

    QThread m_thread;
    // Lives on m_thread, so that calls queued to it run there.
    QObject m_context;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
};

void ContainerSealAndOpen(benchmark::State& state) {
    const qint64 size = state.range(0) * MiB;
    if (!roomFor(state, 4 * size))
        return;
    const QString source = sourceFile(size);
    const QString container = benchRoot() + QStringLiteral("/reference.secured");
    resetPeakResident();
    for (auto _ : state) {
        Container::createEncryptedContainer(source, container, itemPassword);
        // The returned staging object is dropped at the end of this statement, so its destruction
        // is timed as well.
        Container::decryptContainerToStaging(container, itemPassword, benchRoot(), Container::Content::file);
        state.PauseTiming();
        QFile::remove(container);
        state.ResumeTiming();
    }
    // `size` is counted once although it is both sealed and opened, so the rate is that of the
    // pair.
    report(state, size);
}

void BackupToSyncedFolder(benchmark::State& state) {
    const qint64 size = state.range(0) * MiB;
    if (!roomFor(state, 4 * size))
        return;
    const QString container = containerOf(size);
    const QString backup = benchRoot() + QStringLiteral("/synced/") + benchItem().id + QStringLiteral(".backup");
    QDir().mkpath(benchRoot() + QStringLiteral("/synced"));
    resetPeakResident();
    for (auto _ : state) {
        DurableFile file(backup);
        writeBackup(container, file, false);
        file.commit();
    }
    report(state, size);
}

void BackupToDrive(benchmark::State& state) {
    const qint64 size = state.range(0) * MiB;
    if (!roomFor(state, 4 * size))
        return;
    const QString container = containerOf(size);
    SinkServer server;
    GoogleDriveManager::setEndpointsForTesting(
        {server.baseUrl(), server.baseUrl(), server.baseUrl(), server.baseUrl()});
    auto& drive = GoogleDriveManager::shared();
    drive.setAuthenticatedForTesting(true);
    const QByteArray metadata = RecoveryBackupFormat::metadataText(benchItem());
    // Needed before the upload starts, when nothing is sealed yet, so it is worked out from the
    // metadata and plaintext sizes. It must be the same metadata that `seal` writes.
    const qint64 length = RecoveryBackupFormat::backupLength(metadata.size(), size);
    // As the app does for an item in a container: sealed while it is sent.
    const auto seal = [&](const GoogleDriveManager::UploadSink& sink) {
        RecoveryBackupFormat::writeV2To(sink, masterPassword, metadata, [&](const RecoveryBackupFormat::Sink& plain) {
            Container::decryptContainerToSink(container, itemPassword, plain);
        });
    };
    resetPeakResident();
    for (auto _ : state) {
        // Runs an event loop until the upload ends, while the server reads on its own thread.
        QCoro::waitFor(drive.uploadStream(benchItem().id + QStringLiteral(".backup"),
                                          QStringLiteral("application/octet-stream"), length, seal));
    }
    report(state, size);
}

void RecoverBackup(benchmark::State& state) {
    const qint64 size = state.range(0) * MiB;
    if (!roomFor(state, 4 * size))
        return;
    const QString container = containerOf(size);
    const QString backup = benchRoot() + QStringLiteral("/recover.backup");
    {
        // The scope ends the writer before the loop reads the backup.
        DurableFile file(backup);
        writeBackup(container, file, false);
        file.commit();
    }
    const QString folder = benchRoot() + QStringLiteral("/recovered");
    QDir().mkpath(folder);
    resetPeakResident();
    for (auto _ : state) {
        // Declared before `file`, so it is destroyed after it.
        FolderTrees::StagingFolder staging(folder);
        DurableFile file(staging.path() + QStringLiteral("/recovered"));
        file.open();
        // Decryption sees only the callback, so opening and syncing the output are left to this
        // loop.
        RecoveryBackupFormat::decryptBackupFile(backup, masterPassword,
                                                [&](const char* data, qint64 n) { file.write(data, n); });
        file.sync();
        state.PauseTiming();
        file.abort();
        state.ResumeTiming();
    }
    report(state, size);
}

// 1024 MiB per iteration, so roomFor() asks for more than 4096 + 64 = 4160 MiB free. Real time is
// used because work on other threads and waiting would be missing from the main thread's CPU time.
BENCHMARK(ContainerSealAndOpen)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BackupToSyncedFolder)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BackupToDrive)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(RecoverBackup)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Has to exist before the benchmarks run, as the Drive upload depends on Qt's event loop.
    QCoreApplication app(argc, argv);
    QDir().mkpath(benchRoot());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir(benchRoot()).removeRecursively();
    return 0;
}
