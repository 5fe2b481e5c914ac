#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Writes a file so that a crash at any moment leaves either the old file or the complete new one:
// a temporary file in the destination's folder, fsync, rename over the destination, fsync of the folder.
// Fault points: "durable.open", "durable.write", "durable.fsync", "durable.rename", "durable.syncdir".
class DurableFile {
public:
    explicit DurableFile(QString destination, mode_t mode = 0600);
    ~DurableFile(); // removes the temporary file unless committed
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    void open();
    void write(const char* data, qint64 size);
    void write(const QByteArray& data) { write(data.constData(), data.size()); }
    // Flushes the data to the device; the file stays under its temporary name.
    void sync();
    // sync(), then renames over the destination and syncs the folder.
    void commit();
    // Like commit(), but fails with EEXIST instead of replacing an existing destination.
    void commitNoReplace();
    // Commits under `destination` unless that name is taken: returns false (and stays uncommitted) when it is,
    // so the caller can try another name. Other failures throw.
    bool tryCommitAs(const QString& destination);
    // Removes the temporary file.
    void abort();

    qint64 bytesWritten() const { return m_written; }
    const QString& temporaryPath() const { return m_tempPath; }
    const QString& destination() const { return m_destination; }

private:
    void finish(bool replace);
    void closeSynced();

    QString m_destination;
    QString m_tempPath;
    mode_t m_mode;
    int m_fd = -1;
    qint64 m_written = 0;
    bool m_synced = false;
    bool m_committed = false;
};

namespace Durable {
// Writes `data` to `path` through a DurableFile.
void writeFile(const QString& path, const QByteArray& data, mode_t mode = 0600);
// fsyncs a directory so that a rename or creation inside it survives a crash.
void syncDirectory(const QString& directory);
// Renames and syncs the folder (fault points "durable.rename", "durable.syncdir").
void rename(const QString& from, const QString& to);
// Swaps two names in one step (both must exist, in one file system), then syncs their folders.
// Fault point "durable.exchange".
void exchange(const QString& first, const QString& second);
} // namespace Durable
