#pragma once

#include "platform/base/UniqueFd.h"
#include "platform/fs/FolderTrees.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class DurableFile;

// The encrypted container of a protected item.
//
// Current format: "OSTRV2", version 0x02, key derivation 0x02 (PBKDF2-HMAC-SHA256), the iteration count as a
// big-endian 32-bit number, a 32-byte salt, then the AES-256-GCM box in combined form (12-byte nonce,
// ciphertext, 16-byte tag), no additional data. Older format (read only): "OSTREVELIX", a 32-byte salt, the box;
// key = HKDF-SHA256 of the password with empty info.
//
// Containers are written and read as a pipeline: reading, the cipher (one GCM context) and writing each on a thread
// of their own, handing round a few blocks, so memory stays bounded whatever the size and the disk works while the
// cipher does. The bytes are the same as those of a one-shot seal. Failures: OstrevelError (weakPassword,
// encryptionFailed with the format's texts), CryptoError (a box too short, authentication failure), and platform
// errors unchanged. A failure in any stage stops all of them; the call returns once every thread has ended.
// Fault points: "container.read" (each block read), "crypto.update", and those of DurableFile and FolderTrees.
namespace Container {

constexpr quint32 writerIterations = 150000;
// Stored counts above this are refused: a damaged or hostile header must not buy hours of key derivation.
constexpr quint32 maximumIterations = 10'000'000;
constexpr qint64 currentHeaderSize = 44;
// A current-format container is this much longer than its plaintext.
constexpr qint64 overhead = 72;
// The pipeline's blocks: enough that a stage held up for a moment (by the disk, or by other programs on the CPU)
// does not stall the others, and small enough to stay in the processor's cache (8 x 2 MiB measured faster than
// 3 or 4 x 4 MiB). Blocks start at multiples of blockSize in the container (a seal's first block carries the
// header), so writes and writeback stay aligned.
constexpr qint64 blockSize = 2 << 20;
constexpr int blockCount = 8;

// Writes a container of the file or folder at `sourcePath` (a folder as its tar archive) into `file`, which is
// opened if needed and synced but not committed: the caller chooses how it takes its place. Verifies that the
// file holds exactly header, box and tag for the plaintext read, and returns the plaintext length.
// An empty password fails with weakPassword before anything is written.
// `progress`, when given, hears the plaintext bytes sealed so far after each block is written (on the calling
// thread, which does the writing).
using Progress = std::function<void(qint64 sealed)>;
// `entries`, when given, hears how many entries of a folder's archive have gone by so far (on the thread that reads
// the archive), so that a tree of many small files shows its progress as one large file does.
using EntryProgress = std::function<void(qint64 entries)>;
// `written`, when given, receives the seal of the container written (see sealOf()).
qint64 writeEncryptedContainer(const QString& sourcePath, DurableFile& file, const QString& password,
                               const Progress& progress = {}, const EntryProgress& entries = {},
                               QByteArray* written = nullptr);
// The same of the file or folder `name` in the folder open as `folder`, never reached by a path: a file is opened with
// O_NOFOLLOW, a folder archived by a tar started in that folder. `sourcePath` names it in errors.
qint64 writeEncryptedContainer(int folder, const QByteArray& name, const QString& sourcePath, DurableFile& file,
                               const QString& password, const Progress& progress = {},
                               const EntryProgress& entries = {}, QByteArray* written = nullptr);

// The seal of a container: its salt and nonce (sealSize bytes), drawn anew for every write. Two containers with the
// same seal are one write and its byte-for-byte copies; a container is known by it without a key.
constexpr qint64 sealSize = 44;
// The seal of the container open for reading as `fd` (either format), or empty when the file holds neither format's
// header. Reads only the head of the file.
QByteArray sealOf(int fd);
// The same of container bytes in memory.
QByteArray sealOfData(const QByteArray& container);

// createEncryptedContainer: writes the container of `sourcePath` durably at `containerPath`, replacing a file
// there only once the new one is complete. A failure leaves `containerPath` as it was.
void createEncryptedContainer(const QString& sourcePath, const QString& containerPath, const QString& password);

// The byte-returning writer, for small callers: the container bytes of `plaintext`.
QByteArray encryptContainerData(const QByteArray& plaintext, const QString& password);

// decryptContainer(at:password:): the whole plaintext (for a folder, its tar archive) in memory.
QByteArray decryptContainer(const QString& containerPath, const QString& password);
// The same for container bytes already in memory.
QByteArray decryptContainerData(const QByteArray& container, const QString& password);

// Receives plaintext in order, on the calling thread.
using Sink = std::function<void(const char* data, qint64 size)>;

// Opens the container at `containerPath` (either format) through the pipeline, handing its plaintext (for a folder,
// its tar archive) to `sink` block by block, so memory stays bounded whatever the size. Returns the plaintext length.
// A damaged header or an empty password fails before the sink hears anything; so does any failure of a container of
// one block, whose only block is handed over once the tag has verified. Otherwise the tag is checked at the end:
// what the sink got is authentic only once this returns, and on a throw (a wrong password, a damaged box) the caller
// discards it. Fails as decryptContainer does, and with whatever the sink throws.
qint64 decryptContainerToSink(const QString& containerPath, const QString& password, const Sink& sink);
// The same of the container open for reading as `containerFd` (read from its start); `containerPath` names it.
qint64 decryptContainerToSink(int containerFd, const QString& containerPath, const QString& password, const Sink& sink);

// The plaintext length of the container at `containerPath`, from its size and header alone (no key); absent when
// the header is neither format's or the box is too short. Fails as the readers do when the file cannot be read.
std::optional<qint64> plaintextLength(const QString& containerPath);

enum class Content { file, folder };

// The verified plaintext of a container, in a private staging folder. The staging folder and whatever is left in
// it go with this object, so the caller moves path() to its place first.
class StagedPlaintext {
public:
    // `folder` (a copy is held) holds the staged object as `name`.
    StagedPlaintext(FolderTrees::StagingFolder staging, QString path, int folder, QByteArray name);

    // The staged file, or the archive's one folder (reaches it only while no folder above the staging folder moved).
    const QString& path() const { return m_path; }
    const QString& stagingFolder() const { return m_staging.path(); }
    // The folder that holds it, open, and its name there: how it is reached whatever becomes of the paths above.
    int folder() const { return m_folder.get(); }
    const QByteArray& name() const { return m_name; }

private:
    FolderTrees::StagingFolder m_staging;
    QString m_path;
    UniqueFd m_folder;
    QByteArray m_name;
};

// Opens the container at `containerPath` into a private staging folder (0700; the file 0600) made in
// `stagingParent` (the destination's folder, so that a rename completes the move). A file is written durably;
// a folder's archive streams into tar and the extracted tree is checked. Returns only after the tag has verified;
// on any failure nothing is left behind.
// `entries` hears the entries of a folder's archive handed to tar so far.
StagedPlaintext decryptContainerToStaging(const QString& containerPath, const QString& password,
                                          const QString& stagingParent, Content content,
                                          const EntryProgress& entries = {});
// The same with the staging folder made in the folder open as `stagingParentFd` and reached through descriptors only;
// `shownParent` names that folder in messages.
StagedPlaintext decryptContainerToStaging(const QString& containerPath, const QString& password, int stagingParentFd,
                                          const QString& shownParent, Content content,
                                          const EntryProgress& entries = {});
// The same of the container open for reading as `containerFd`: what was looked at is what is opened.
StagedPlaintext decryptContainerToStaging(int containerFd, const QString& containerPath, const QString& password,
                                          int stagingParentFd, const QString& shownParent, Content content,
                                          const EntryProgress& entries = {});

} // namespace Container
