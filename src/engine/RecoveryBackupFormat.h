#pragma once

#include "platform/fs/ObjectIdentity.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <sys/types.h>

class DurableFile;
struct ProtectedItem;

// Recovery backups: one item's content sealed under a key derived (HKDF-SHA256, 32-byte salt) from the master
// password, so that only the master password and the backup are needed to open it.
//
// Format 1, written to the synced folder: "RECOVERY", salt, M (32-bit little-endian), the metadata text in clear
// (M bytes), then the AES-256-GCM box (nonce, ciphertext of the content, tag).
// Format 2, uploaded to Google Drive: "RECOV2  ", salt, then the box of the payload M (32-bit big-endian), the
// metadata text, the content.
// Both are 72 + M + N bytes long. The metadata text is "<id>:<originalName>" in UTF-8.
//
// Everything streams in bounded chunks. Readers: OstrevelError::encryptionFailed with the format's texts, CryptoError
// (a box too short, authentication failure); readers of files and writers pass platform errors on unchanged.
namespace RecoveryBackupFormat {

constexpr qint64 saltSize = 32;
constexpr qint64 overhead = 72;
// Metadata texts longer than this are not kept in memory: a backup carrying one is opened without its name.
constexpr qint64 maximumMetadataSize = 1 << 20;

QByteArray v1Magic();
QByteArray v2Magic();
QByteArray metadataText(const ProtectedItem& item);

// Receives content in bounded chunks.
using Sink = std::function<void(const char* data, qint64 size)>;
// Hands the whole content to the sink, in order.
using Source = std::function<void(const Sink& sink)>;

// Writes a format-1 backup of what `source` gives into `file` (opened if needed, synced, not committed). Returns the
// content length.
qint64 writeV1(DurableFile& file, const QString& masterPassword, const QByteArray& metadata, const Source& source);
// Writes a format-2 backup the same way.
qint64 writeV2(DurableFile& file, const QString& masterPassword, const QByteArray& metadata, const Source& source);

// Hands a format-2 backup's bytes to `out` as they are sealed (an upload). Returns the content length.
qint64 writeV2To(const Sink& out, const QString& masterPassword, const QByteArray& metadata, const Source& source);
// The length of either format for these lengths of metadata text and content.
constexpr qint64 backupLength(qint64 metadataLength, qint64 contentLength) {
    return overhead + metadataLength + contentLength;
}

// The same, in memory (small contents and tests).
QByteArray createRecoveryBackupV1Data(const QByteArray& content, const QString& masterPassword,
                                      const ProtectedItem& item);
QByteArray createRecoveryBackupData(const QByteArray& content, const QString& masterPassword,
                                    const ProtectedItem& item);

struct Payload {
    QByteArray fileData;
    std::optional<QString> metadata;
};
// decryptBackupPayload: opens either format held in memory.
Payload decryptBackupPayload(const QByteArray& backup, const QString& masterPassword);

// A backup file opened once, without following a link, and read only through that descriptor, so that what is
// read is the file that was listed even when its name is swapped meanwhile.
class BackupFile {
public:
    enum class Kind { notBackup, v1, v2 };

    // Opens the regular file at `path`; when `listed` is given, only that very file. PlatformError otherwise (a link
    // gives ELOOP).
    explicit BackupFile(const QString& path, std::optional<ObjectIdentity> listed = std::nullopt);
    ~BackupFile();
    BackupFile(const BackupFile&) = delete;
    BackupFile& operator=(const BackupFile&) = delete;

    qint64 size() const { return m_size; }
    // What its first eight bytes say it is.
    Kind kind() const;
    // The clear metadata of format 1, read without a key: absent when the file is not format 1, its metadata runs
    // past its end or is not UTF-8.
    std::optional<QString> clearMetadata() const;
    // Opens either format, handing the content to `sink` as it is decrypted. What the sink got is authentic only
    // once this returns; on a throw the caller discards it. Returns the metadata text (absent when not UTF-8).
    std::optional<QString> decrypt(const QString& masterPassword, const Sink& sink) const;
    // The file's bytes as they are, in bounded chunks.
    void read(const Sink& sink) const;

private:
    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;
};

// BackupFile(path).decrypt(...).
std::optional<QString> decryptBackupFile(const QString& path, const QString& masterPassword, const Sink& sink);

// BackupFile(path).clearMetadata(), absent too when the file cannot be opened.
std::optional<QString> clearMetadata(const QString& path);

} // namespace RecoveryBackupFormat
