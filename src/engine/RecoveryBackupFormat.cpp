/*
 * Seals one item's content into a recovery backup and opens such backups again, from memory or
 * from a file. Writers make a fresh salt, derive the key from it, build the clear header and, for
 * format 2, the sealed prefix, then stream the content through AES-GCM. Readers wrap their bytes
 * in an Input; decrypt() picks the layout by the first eight bytes and openBox() decrypts chunk by
 * chunk, with PayloadSplitter taking format 2's metadata out of the stream. Plaintext reaches the
 * sink before the tag at the end is checked, so a throw makes what was delivered void.
 */
#include "engine/RecoveryBackupFormat.h"

#include "engine/Crypto.h"
#include "engine/OstrevelError.h"
#include "engine/ProtectedItem.h"
#include "platform/base/AppError.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/DurableFile.h"

#include <QFile>
#include <QStringDecoder>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RecoveryBackupFormat {

namespace {

constexpr qint64 magicSize = 8;
// Magic, salt and the length field M: 8 + 32 + 4 = 44. The metadata text starts at this offset in
// format 1.
constexpr qint64 v1HeaderSize = 44;
// The size of a box with nothing in it. With the 44 bytes above it makes up the format's fixed
// overhead: 44 + 28 = 72.
constexpr qint64 minimumBoxSize = Crypto::nonceSize + Crypto::tagSize;
constexpr qint64 chunkSize = 1 << 20;

// A chunk buffer whose plaintext does not outlive its use.
class Buffer {
public:
    explicit Buffer(qint64 size)
        : m_data(static_cast<size_t>(size), '\0') {}
    // A plain memset just before the memory is freed could be dropped by the optimiser;
    // explicit_bzero is not. It runs on a throw too, through stack unwinding.
    ~Buffer() { ::explicit_bzero(m_data.data(), m_data.size()); }
    char* data() { return m_data.data(); }

private:
    std::string m_data;
};

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    // Stateless makes a multi-byte character cut off at the end count as an error instead of being
    // held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

[[noreturn]] void failRead(const QString& path, int errorNumber) {
    throw PlatformError::fromErrno(QStringLiteral("Could not read %1").arg(VisiblePath::quoted(path)), errorNumber);
}

// A backup to read: in memory or in a regular file; its length is known up front.
class Input {
public:
    virtual ~Input() = default;
    virtual qint64 size() const = 0;
    // Reads exactly `size` bytes at `position`.
    virtual void read(qint64 position, char* buffer, qint64 size) = 0;
};

// Keeps a reference, so the byte array must outlive the input. read() checks no bounds: callers
// compare their ranges with size() first.
class BytesInput : public Input {
public:
    explicit BytesInput(const QByteArray& bytes)
        : m_bytes(bytes) {}
    qint64 size() const override { return m_bytes.size(); }
    void read(qint64 position, char* buffer, qint64 size) override {
        std::memcpy(buffer, m_bytes.constData() + position, static_cast<size_t>(size));
    }

private:
    const QByteArray& m_bytes;
};

// A regular file read through a descriptor that someone else owns.
class FileInput : public Input {
public:
    FileInput(int fd, const QString& path, qint64 size)
        : m_fd(fd)
        , m_path(path)
        , m_size(size) {}

    qint64 size() const override { return m_size; }
    void read(qint64 position, char* buffer, qint64 size) override {
        qint64 done = 0;
        while (done < size) {
            // pread leaves the descriptor's file offset alone, so several inputs can use the same
            // descriptor in turn. It may return fewer bytes than asked, hence the loop.
            const ssize_t n = ::pread(m_fd, buffer + done, static_cast<size_t>(size - done), position + done);
            if (n == 0)
                failRead(m_path, EIO); // the file shrank under the reader
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                failRead(m_path, errno);
            }
            done += n;
        }
    }

private:
    int m_fd;
    QString m_path;
    qint64 m_size;
};

// Opens the box that runs from `boxStart` to the end of `input`, handing the plaintext to `sink` chunk by chunk.
void openBox(Input& input, qint64 boxStart, const QByteArray& key, const Sink& sink) {
    // Everything from boxStart to the end belongs to the box, so the tag is found by counting back
    // from the end of the input. A box of exactly 28 bytes is valid: the loop is skipped and the
    // tag is still checked.
    const qint64 boxSize = input.size() - boxStart;
    if (boxSize < minimumBoxSize)
        throw CryptoError::incorrectParameterSize();
    QByteArray nonce(Crypto::nonceSize, Qt::Uninitialized);
    input.read(boxStart, nonce.data(), nonce.size());
    QByteArray tag(Crypto::tagSize, Qt::Uninitialized);
    input.read(input.size() - Crypto::tagSize, tag.data(), tag.size());

    Crypto::AesGcmOpener opener(key, nonce);
    const qint64 length = boxSize - minimumBoxSize;
    Buffer buffer(qMin(length, chunkSize) + 1);
    for (qint64 done = 0; done < length;) {
        const qint64 part = qMin(length - done, chunkSize);
        input.read(boxStart + Crypto::nonceSize + done, buffer.data(), part);
        // Decrypts in place, so the buffer holds ciphertext before this line and plaintext after
        // it. With a length of 2.5 MiB the parts are 1, 1 and 0.5 MiB.
        opener.update(buffer.data(), part, buffer.data());
        sink(buffer.data(), part);
        done += part;
    }
    // The verdict on all the chunks handed out above. It must stay after the last update() and
    // before anything is concluded from the plaintext.
    opener.finish(tag);
}

// Splits a format-2 payload as it streams by: its length field, the metadata (kept when small enough) and the
// content (passed on). Faults in the layout are told only once the box has been authenticated.
class PayloadSplitter {
public:
    // The content sink is held by reference and must outlive the splitter. payloadLength is the
    // box without nonce and tag, and so counts the length field, the metadata and the content.
    PayloadSplitter(qint64 payloadLength, const Sink& content)
        : m_payloadLength(payloadLength)
        , m_content(content) {}

    // Chunk borders may fall anywhere, even inside the length field, so progress is kept in the
    // members between calls. For a payload of 20 bytes with M = 5, bytes 0 to 3 are the length, 4
    // to 8 the metadata, and 9 to 19 the 11 bytes of content.
    void operator()(const char* data, qint64 size) {
        while (size > 0) {
            if (m_lengthBytes.size() < 4) {
                const qint64 part = qMin<qint64>(size, 4 - m_lengthBytes.size());
                m_lengthBytes.append(data, part);
                data += part;
                size -= part;
                if (m_lengthBytes.size() == 4) {
                    m_metadataLength = qFromBigEndian<quint32>(m_lengthBytes.constData());
                    // M is widened to 64 bits before the addition, so a value near 0xFFFFFFFF
                    // cannot wrap round and pass. Equality is allowed: the content is then empty.
                    m_layoutValid = 4 + m_metadataLength <= m_payloadLength;
                }
                continue;
            }
            if (!m_layoutValid)
                return; // nothing of a broken payload reaches the content
            if (m_metadataSeen < m_metadataLength) {
                const qint64 part = qMin(size, m_metadataLength - m_metadataSeen);
                // Metadata over the limit is counted but not stored; the count is still needed to
                // find where the content begins.
                if (m_metadataLength <= maximumMetadataSize)
                    m_metadata.append(data, part);
                m_metadataSeen += part;
                data += part;
                size -= part;
                continue;
            }
            m_content(data, size);
            return;
        }
    }

    // After authentication: the layout's verdict and the metadata text.
    std::optional<QString> finish() const {
        // Must run after openBox() has returned. A wrong password decrypts to a random M, which
        // would otherwise be reported as a layout fault instead of a failed authentication. A
        // payload under 4 bytes never completes the length field, so it is told apart first.
        if (m_payloadLength < 4)
            throw OstrevelError::encryptionFailed(QStringLiteral("Invalid V2 backup payload"));
        if (!m_layoutValid)
            throw OstrevelError::encryptionFailed(QStringLiteral("Invalid V2 backup metadata length"));
        if (m_metadataLength > maximumMetadataSize)
            return std::nullopt;
        return decodeUtf8(m_metadata);
    }

private:
    qint64 m_payloadLength;
    const Sink& m_content;
    QByteArray m_lengthBytes;
    qint64 m_metadataLength = 0;
    qint64 m_metadataSeen = 0;
    bool m_layoutValid = false;
    QByteArray m_metadata;
};

std::optional<QString> decrypt(Input& input, const QString& masterPassword, const Sink& sink) {
    const qint64 length = input.size();
    if (length < magicSize + 1)
        throw OstrevelError::encryptionFailed(QStringLiteral("Invalid backup format"));
    QByteArray magic(magicSize, Qt::Uninitialized);
    input.read(0, magic.data(), magicSize);

    if (magic == v2Magic()) {
        if (length < magicSize + saltSize + 1)
            throw OstrevelError::encryptionFailed(QStringLiteral("Invalid V2 backup format"));
        QByteArray salt(saltSize, Qt::Uninitialized);
        input.read(magicSize, salt.data(), saltSize);
        const qint64 boxStart = magicSize + saltSize;
        // openBox() makes the same check, but here it comes before the splitter is built, which
        // would otherwise get a negative payload length, and before the key is derived.
        if (length - boxStart < minimumBoxSize)
            throw CryptoError::incorrectParameterSize();
        PayloadSplitter splitter(length - boxStart - minimumBoxSize, sink);
        openBox(input, boxStart, Crypto::deriveHKDFKey(masterPassword, salt),
                [&](const char* data, qint64 size) { splitter(data, size); });
        return splitter.finish();
    }
    if (magic == v1Magic()) {
        if (length < v1HeaderSize + 1)
            throw OstrevelError::encryptionFailed(QStringLiteral("Invalid V1 backup format"));
        char header[v1HeaderSize - magicSize];
        input.read(magicSize, header, sizeof header);
        const QByteArray salt(header, saltSize);
        // 64-bit arithmetic: M may be as large as 0xFFFFFFFF.
        const qint64 metadataLength = qFromLittleEndian<quint32>(header + saltSize);
        // Covers the metadata alone; openBox() checks what is left for the box. With a length of
        // 100 and M = 40, 84 bytes pass here, and the remaining 16 are refused there as shorter
        // than 28.
        if (length < v1HeaderSize + metadataLength)
            throw OstrevelError::encryptionFailed(QStringLiteral("Invalid V1 backup metadata length"));
        std::optional<QByteArray> metadata;
        // M comes from the file and can claim almost 4 GiB, so it is held against the limit before
        // memory is allocated. Longer metadata is stepped over and the content still opens.
        if (metadataLength <= maximumMetadataSize) {
            metadata = QByteArray(metadataLength, Qt::Uninitialized);
            input.read(v1HeaderSize, metadata->data(), metadataLength);
        }
        openBox(input, v1HeaderSize + metadataLength, Crypto::deriveHKDFKey(masterPassword, salt), sink);
        return metadata ? decodeUtf8(*metadata) : std::nullopt;
    }
    throw OstrevelError::encryptionFailed(QStringLiteral("Unknown backup header"));
}

// Seals what `source` gives behind `header` and hands the backup's bytes to `out` as they are made; `prefix` is
// sealed before the content. Returns the content length.
qint64 sealTo(const Sink& out, const QByteArray& header, const QByteArray& key, const QByteArray& prefix,
              const Source& source) {
    Crypto::AesGcmSealer sealer(key);
    out(header.constData(), header.size());
    const QByteArray nonce = sealer.nonce();
    out(nonce.constData(), nonce.size());
    Buffer buffer(chunkSize);
    // Cuts pieces of any size to the buffer's size: a source that gives 2.5 MiB at once leaves as
    // three parts. The ciphertext goes to the buffer because the source's bytes are const.
    const auto sealChunk = [&](const char* data, qint64 size) {
        while (size > 0) {
            const qint64 part = qMin(size, chunkSize);
            sealer.update(data, part, buffer.data());
            out(buffer.data(), part);
            data += part;
            size -= part;
        }
    };
    // Goes through the same sealer as the content, so both form one ciphertext under one tag. It
    // is left out of contentLength.
    sealChunk(prefix.constData(), prefix.size());
    qint64 contentLength = 0;
    source([&](const char* data, qint64 size) {
        contentLength += size;
        sealChunk(data, size);
    });
    const QByteArray tag = sealer.finish();
    out(tag.constData(), tag.size());
    return contentLength;
}

// The same into `file`, synced.
qint64 seal(DurableFile& file, const QByteArray& header, const QByteArray& key, const QByteArray& prefix,
            const Source& source) {
    // The file may already hold bytes, so the check below compares the growth, not the total. For
    // 10 bytes of metadata and 1000 of content, format 1 gives 54 + 28 + 0 + 1000 and format 2
    // gives 40 + 28 + 14 + 1000, both 1082.
    const qint64 start = file.bytesWritten();
    const qint64 contentLength =
        sealTo([&](const char* data, qint64 size) { file.write(data, size); }, header, key, prefix, source);
    file.sync();
    if (file.bytesWritten() - start != header.size() + minimumBoxSize + prefix.size() + contentLength)
        throw PlatformError::fromErrno(QStringLiteral("Could not save %1").arg(VisiblePath::quoted(file.destination())),
                                       EIO);
    return contentLength;
}

// The length field has 32 bits; without this check the cast to quint32 would cut a longer size
// down and the reader would look for the box in the wrong place.
void checkMetadataLength(const QByteArray& metadata) {
    if (metadata.size() > qint64(0xFFFFFFFFu))
        throw OstrevelError::encryptionFailed(QStringLiteral("The item's name is too long for a backup"));
}

// A DurableFile stand-in that collects the bytes in memory.
QByteArray sealToBytes(const QByteArray& header, const QByteArray& key, const QByteArray& prefix,
                       const QByteArray& content) {
    Crypto::AesGcmSealer sealer(key);
    QByteArray out;
    out.reserve(header.size() + minimumBoxSize + prefix.size() + content.size());
    out.append(header).append(sealer.nonce());
    const qint64 boxStart = out.size();
    out.append(prefix).append(content);
    // Taken after the last append before sealing, since an append may move the data. Prefix and
    // content are then encrypted where they lie, behind the header and the nonce, which stay
    // clear.
    char* data = out.data() + boxStart;
    sealer.update(data, prefix.size() + content.size(), data);
    return out.append(sealer.finish());
}

// The two formats store M in opposite byte order. For 300 bytes of metadata this one writes 2C 01
// 00 00, and v2Prefix() writes 00 00 01 2C.
QByteArray v1Header(const QByteArray& salt, const QByteArray& metadata) {
    checkMetadataLength(metadata);
    QByteArray header = v1Magic() + salt;
    char length[4];
    qToLittleEndian<quint32>(quint32(metadata.size()), length);
    return header.append(length, 4).append(metadata);
}

QByteArray v2Prefix(const QByteArray& metadata) {
    checkMetadataLength(metadata);
    char length[4];
    qToBigEndian<quint32>(quint32(metadata.size()), length);
    return QByteArray(length, 4).append(metadata);
}

} // namespace

QByteArray v1Magic() {
    return QByteArrayLiteral("RECOVERY");
}

// The two spaces bring it to eight bytes, the length that readers fetch and compare; without them
// no format 2 backup would be recognised.
QByteArray v2Magic() {
    return QByteArrayLiteral("RECOV2  ");
}

// Ids from newItemId() hold no colon, so the first colon ends the id even when the name has colons
// of its own.
QByteArray metadataText(const ProtectedItem& item) {
    return (item.id + QLatin1Char(':') + item.originalName).toUtf8();
}

// The salt in the header must be the one the key was derived with, or the backup cannot be opened.
// The header is built before seal() starts, so metadata that is too long throws with nothing
// written.
qint64 writeV1(DurableFile& file, const QString& masterPassword, const QByteArray& metadata, const Source& source) {
    const QByteArray salt = Crypto::generateRandomData(saltSize);
    const QByteArray key = Crypto::deriveHKDFKey(masterPassword, salt);
    return seal(file, v1Header(salt, metadata), key, {}, source);
}

qint64 writeV2(DurableFile& file, const QString& masterPassword, const QByteArray& metadata, const Source& source) {
    const QByteArray salt = Crypto::generateRandomData(saltSize);
    const QByteArray key = Crypto::deriveHKDFKey(masterPassword, salt);
    return seal(file, v2Magic() + salt, key, v2Prefix(metadata), source);
}

// Has neither the sync nor the length check of seal(). When the content length is known,
// backupLength() tells the total beforehand.
qint64 writeV2To(const Sink& out, const QString& masterPassword, const QByteArray& metadata, const Source& source) {
    const QByteArray salt = Crypto::generateRandomData(saltSize);
    const QByteArray key = Crypto::deriveHKDFKey(masterPassword, salt);
    return sealTo(out, v2Magic() + salt, key, v2Prefix(metadata), source);
}

QByteArray createRecoveryBackupV1Data(const QByteArray& content, const QString& masterPassword,
                                      const ProtectedItem& item) {
    const QByteArray salt = Crypto::generateRandomData(saltSize);
    return sealToBytes(v1Header(salt, metadataText(item)), Crypto::deriveHKDFKey(masterPassword, salt), {}, content);
}

QByteArray createRecoveryBackupData(const QByteArray& content, const QString& masterPassword,
                                    const ProtectedItem& item) {
    const QByteArray salt = Crypto::generateRandomData(saltSize);
    return sealToBytes(v2Magic() + salt, Crypto::deriveHKDFKey(masterPassword, salt), v2Prefix(metadataText(item)),
                       content);
}

// The payload is local, so on a throw the unauthenticated bytes collected so far never reach the
// caller.
Payload decryptBackupPayload(const QByteArray& backup, const QString& masterPassword) {
    BytesInput input(backup);
    Payload payload;
    payload.metadata =
        decrypt(input, masterPassword, [&](const char* data, qint64 size) { payload.fileData.append(data, size); });
    return payload;
}

BackupFile::BackupFile(const QString& path, std::optional<ObjectIdentity> listed)
    : m_path(path) {
    // No link is followed, and a FIFO cannot hold the open: only the regular file that was listed is read.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (m_fd < 0)
        failRead(path, errno);
    // Asks the open descriptor, not the path, so the answer is about the very object that will be
    // read.
    struct stat st {};
    int error = 0;
    if (::fstat(m_fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // A constructor that throws gets no destructor call, so the descriptor is closed by hand. The
    // error was saved earlier because close() may change errno.
    if (error != 0) {
        ::close(m_fd);
        failRead(path, error);
    }
    // An identity that cannot be determined counts as a mismatch when `listed` is given.
    if (const auto opened = listed ? ObjectIdentity::of(m_fd) : std::nullopt;
        listed && !(opened && opened->isSameObject(*listed))) {
        ::close(m_fd);
        throw PlatformError(
            QStringLiteral("Could not read %1: it was replaced after it was listed").arg(VisiblePath::quoted(path)));
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Fixed from here on: bytes appended later are ignored, and a file that shrinks makes reads
    // past its new end fail with EIO.
    m_size = st.st_size;
}

BackupFile::~BackupFile() {
    ::close(m_fd);
}

// Promises nothing beyond the magic: a file holding just those eight bytes has a kind, yet
// decrypt() refuses it. A failing read throws.
BackupFile::Kind BackupFile::kind() const {
    if (m_size < magicSize)
        return Kind::notBackup;
    FileInput input(m_fd, m_path, m_size);
    QByteArray magic(magicSize, Qt::Uninitialized);
    input.read(0, magic.data(), magicSize);
    if (magic == v1Magic())
        return Kind::v1;
    if (magic == v2Magic())
        return Kind::v2;
    return Kind::notBackup;
}

std::optional<QString> BackupFile::clearMetadata() const {
    try {
        FileInput input(m_fd, m_path, m_size);
        const qint64 length = input.size();
        if (length <= v1HeaderSize)
            return std::nullopt;
        char header[v1HeaderSize];
        input.read(0, header, v1HeaderSize);
        if (QByteArray(header, magicSize) != v1Magic())
            return std::nullopt;
        const qint64 metadataLength = qFromLittleEndian<quint32>(header + magicSize + saltSize);
        // Both tests come before the allocation below. M = 0 passes and gives an empty text, which
        // is not the same as an absent one.
        if (v1HeaderSize + metadataLength > length || metadataLength > maximumMetadataSize)
            return std::nullopt;
        QByteArray metadata(metadataLength, Qt::Uninitialized);
        input.read(v1HeaderSize, metadata.data(), metadataLength);
        return decodeUtf8(metadata);
    } catch (const AppError&) {
        return std::nullopt;
    }
}

std::optional<QString> BackupFile::decrypt(const QString& masterPassword, const Sink& sink) const {
    FileInput input(m_fd, m_path, m_size);
    // Qualified because the member's own name hides the namespace's decrypt().
    return RecoveryBackupFormat::decrypt(input, masterPassword, sink);
}

// An empty file never calls the sink. The buffer is not wiped, as it holds the bytes just as they
// are on disk.
void BackupFile::read(const Sink& sink) const {
    FileInput input(m_fd, m_path, m_size);
    std::string buffer(static_cast<size_t>(qMin(m_size, chunkSize)), '\0');
    for (qint64 done = 0; done < m_size;) {
        const qint64 part = qMin(m_size - done, chunkSize);
        input.read(done, buffer.data(), part);
        sink(buffer.data(), part);
        done += part;
    }
}

std::optional<QString> decryptBackupFile(const QString& path, const QString& masterPassword, const Sink& sink) {
    // The temporary lives until the whole expression ends, so the descriptor stays open throughout
    // the decryption.
    return BackupFile(path).decrypt(masterPassword, sink);
}

std::optional<QString> clearMetadata(const QString& path) {
    try {
        return BackupFile(path).clearMetadata();
    } catch (const AppError&) {
        return std::nullopt;
    }
}

} // namespace RecoveryBackupFormat
