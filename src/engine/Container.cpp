#include "engine/Container.h"

#include "engine/FolderArchives.h"
#include "engine/OstrevelError.h"
#include "platform/Crypto.h"
#include "platform/DurableFile.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Sink = FolderArchive::Sink;

const QByteArray currentMagic = QByteArrayLiteral("OSTRV2");
const QByteArray legacyMagic = QByteArrayLiteral("OSTREVELIX");
constexpr qint64 legacyHeaderSize = 42;
constexpr int saltSize = 32;
constexpr qint64 minimumBoxSize = Crypto::nonceSize + Crypto::tagSize;
constexpr qint64 chunkSize = Crypto::chunkSize;

[[noreturn]] void failRead(const QString& path, int errorNumber) {
    throw PlatformError::fromErrno(QStringLiteral("Could not read \"%1\"").arg(path), errorNumber);
}

// A regular file read in order, with its size known up front.
class SourceFile {
public:
    explicit SourceFile(const QString& path)
        : m_path(path) {
        // Non-blocking, so that a FIFO cannot hold the open; only regular files are read.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (m_fd < 0)
            failRead(path, errno);
        struct stat st {};
        const int statResult = ::fstat(m_fd, &st);
        const int statError = errno;
        if (statResult != 0 || !S_ISREG(st.st_mode))
            ::close(m_fd);
        if (statResult != 0)
            failRead(path, statError);
        if (S_ISDIR(st.st_mode))
            failRead(path, EISDIR);
        if (!S_ISREG(st.st_mode))
            throw PlatformError(QStringLiteral("Could not read \"%1\": it is not a regular file").arg(path));
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
        m_size = st.st_size;
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~SourceFile() { ::close(m_fd); }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    qint64 size() const { return m_size; }

    // Reads up to `size` bytes; 0 at the end of the file.
    qint64 readSome(char* buffer, qint64 size) {
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, static_cast<size_t>(size));
            if (n >= 0)
                return n;
            if (errno != EINTR)
                failRead(m_path, errno);
        }
    }

    void seek(qint64 position) {
        if (::lseek(m_fd, position, SEEK_SET) != position)
            failRead(m_path, errno);
    }

    // Reads exactly `size` bytes: the file may not shrink under the reader.
    void read(char* buffer, qint64 size) {
        while (size > 0) {
            const qint64 n = readSome(buffer, size);
            if (n == 0)
                failRead(m_path, EIO);
            buffer += n;
            size -= n;
        }
    }

private:
    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;
};

// A container to read: from a file, or from bytes already in memory.
class ContainerInput {
public:
    virtual ~ContainerInput() = default;
    virtual qint64 size() const = 0;
    virtual void seek(qint64 position) = 0;
    virtual void read(char* buffer, qint64 size) = 0;
};

class FileInput : public ContainerInput {
public:
    explicit FileInput(const QString& path)
        : m_file(path) {}
    qint64 size() const override { return m_file.size(); }
    void seek(qint64 position) override { m_file.seek(position); }
    void read(char* buffer, qint64 size) override { m_file.read(buffer, size); }

private:
    SourceFile m_file;
};

class BytesInput : public ContainerInput {
public:
    explicit BytesInput(const QByteArray& bytes)
        : m_bytes(bytes) {}
    qint64 size() const override { return m_bytes.size(); }
    void seek(qint64 position) override { m_position = position; }
    void read(char* buffer, qint64 size) override {
        std::memcpy(buffer, m_bytes.constData() + m_position, static_cast<size_t>(size));
        m_position += size;
    }

private:
    const QByteArray& m_bytes;
    qint64 m_position = 0;
};

// The box of a container whose header passed every test and whose key is derived.
class BoxReader {
public:
    // Runs the header tests in their fixed order; derives the key only when they all pass.
    BoxReader(ContainerInput& input, const QString& password)
        : m_input(input) {
        const qint64 size = input.size();
        QByteArray header(qMin(size, Container::currentHeaderSize), Qt::Uninitialized);
        input.seek(0);
        input.read(header.data(), header.size());

        if (size > Container::currentHeaderSize && header.startsWith(currentMagic)) {
            if (header[6] != 2 || header[7] != 2)
                throw OstrevelError::encryptionFailed(QStringLiteral("Unsupported container version or KDF"));
            const quint32 iterations = qFromBigEndian<quint32>(header.constData() + 8);
            if (iterations == 0 || iterations > Container::maximumIterations)
                throw OstrevelError::encryptionFailed(QStringLiteral("Unsupported container version or KDF"));
            const QByteArray passwordBytes = password.toUtf8();
            if (passwordBytes.isEmpty())
                throw OstrevelError::weakPassword();
            m_boxStart = Container::currentHeaderSize;
            checkBoxSize(size);
            m_key = Crypto::pbkdf2Sha256(passwordBytes, header.mid(12, saltSize), iterations, Crypto::keySize);
        } else {
            if (size < legacyHeaderSize + 1)
                throw OstrevelError::encryptionFailed(QStringLiteral("Invalid container format"));
            if (!header.startsWith(legacyMagic))
                throw OstrevelError::encryptionFailed(QStringLiteral("Unknown container header"));
            m_boxStart = legacyHeaderSize;
            checkBoxSize(size);
            m_key = Crypto::deriveHKDFKey(password, header.mid(legacyMagic.size(), saltSize));
        }
        m_plaintextLength = size - m_boxStart - minimumBoxSize;
    }

    qint64 plaintextLength() const { return m_plaintextLength; }

    // Hands the plaintext to `sink` in chunks; it is authentic only once this returns. Throws
    // CryptoError::authenticationFailure() after the last chunk when the tag does not match.
    void open(const Sink& sink) {
        QByteArray nonce(Crypto::nonceSize, Qt::Uninitialized);
        m_input.seek(m_boxStart);
        m_input.read(nonce.data(), nonce.size());
        Crypto::AesGcmOpener opener(m_key, nonce);

        // Decrypted in place: one buffer keeps the working set small.
        QByteArray buffer(qMin(m_plaintextLength, chunkSize), Qt::Uninitialized);
        for (qint64 left = m_plaintextLength; left > 0;) {
            const qint64 part = qMin(left, chunkSize);
            m_input.read(buffer.data(), part);
            opener.update(buffer.constData(), part, buffer.data());
            sink(buffer.constData(), part);
            left -= part;
        }
        QByteArray tag(Crypto::tagSize, Qt::Uninitialized);
        m_input.read(tag.data(), tag.size());
        opener.finish(tag);
    }

private:
    void checkBoxSize(qint64 size) const {
        if (size - m_boxStart < minimumBoxSize)
            throw CryptoError::incorrectParameterSize();
    }

    ContainerInput& m_input;
    QByteArray m_key;
    qint64 m_boxStart = 0;
    qint64 m_plaintextLength = 0;
};

// Produces a current-format container as a stream: header, salt, nonce, ciphertext, tag, passed on in chunks
// of up to 1 MiB whatever the size of the pieces fed in.
class ContainerWriter {
public:
    ContainerWriter(const QString& password, Sink out)
        : m_out(std::move(out)) {
        const QByteArray passwordBytes = password.toUtf8();
        if (passwordBytes.isEmpty())
            throw OstrevelError::weakPassword();
        const QByteArray salt = Crypto::generateRandomData(saltSize);
        const QByteArray key = Crypto::pbkdf2Sha256(passwordBytes, salt, Container::writerIterations, Crypto::keySize);
        m_sealer = std::make_unique<Crypto::AesGcmSealer>(key);
        m_buffer = QByteArray(chunkSize, Qt::Uninitialized);

        QByteArray header = currentMagic;
        header.append(char(2)).append(char(2));
        char count[4];
        qToBigEndian<quint32>(Container::writerIterations, count);
        header.append(count, 4).append(salt).append(m_sealer->nonce());
        append(header.constData(), header.size());
    }

    void update(const char* data, qint64 size) {
        while (size > 0) {
            if (m_fill == chunkSize)
                flush();
            const qint64 part = qMin(size, chunkSize - m_fill);
            m_sealer->update(data, part, m_buffer.data() + m_fill);
            m_fill += part;
            m_plaintextLength += part;
            data += part;
            size -= part;
        }
    }

    void finish() {
        const QByteArray tag = m_sealer->finish();
        append(tag.constData(), tag.size());
        flush();
    }

    qint64 plaintextLength() const { return m_plaintextLength; }

private:
    void append(const char* data, qint64 size) {
        while (size > 0) {
            if (m_fill == chunkSize)
                flush();
            const qint64 part = qMin(size, chunkSize - m_fill);
            std::memcpy(m_buffer.data() + m_fill, data, static_cast<size_t>(part));
            m_fill += part;
            data += part;
            size -= part;
        }
    }

    void flush() {
        if (m_fill > 0)
            m_out(m_buffer.constData(), m_fill);
        m_fill = 0;
    }

    Sink m_out;
    std::unique_ptr<Crypto::AesGcmSealer> m_sealer;
    QByteArray m_buffer;
    qint64 m_fill = 0;
    qint64 m_plaintextLength = 0;
};

bool isFolder(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        failRead(path, errno);
    return S_ISDIR(st.st_mode);
}

} // namespace

namespace Container {

qint64 writeEncryptedContainer(const QString& sourcePath, DurableFile& file, const QString& password,
                               const Progress& progress) {
    const qint64 start = file.bytesWritten();
    const Sink toFile = [&](const char* data, qint64 size) { file.write(data, size); };
    qint64 plaintextLength = 0;
    qint64 sealed = 0;
    const auto advance = [&](qint64 n) {
        sealed += n;
        if (progress)
            progress(sealed);
    };
    if (isFolder(sourcePath)) {
        ContainerWriter writer(password, toFile);
        FolderArchives::createFolderArchive(sourcePath, [&](const char* data, qint64 size) {
            writer.update(data, size);
            advance(size);
        });
        writer.finish();
        plaintextLength = writer.plaintextLength();
    } else {
        // A link is read as the file it points to; one to a folder fails to read rather than sealing the link.
        SourceFile source(sourcePath);
        ContainerWriter writer(password, toFile);
        QByteArray buffer(qMin(qMax<qint64>(source.size(), 1), chunkSize), Qt::Uninitialized);
        while (const qint64 n = source.readSome(buffer.data(), buffer.size())) {
            writer.update(buffer.constData(), n);
            advance(n);
        }
        writer.finish();
        plaintextLength = writer.plaintextLength();
    }
    file.sync();
    if (file.bytesWritten() - start != plaintextLength + overhead)
        throw PlatformError::fromErrno(QStringLiteral("Could not save \"%1\"").arg(file.destination()), EIO);
    return plaintextLength;
}

void createEncryptedContainer(const QString& sourcePath, const QString& containerPath, const QString& password) {
    DurableFile file(containerPath);
    writeEncryptedContainer(sourcePath, file, password);
    file.commit();
}

QByteArray encryptContainerData(const QByteArray& plaintext, const QString& password) {
    QByteArray container;
    container.reserve(plaintext.size() + overhead);
    ContainerWriter writer(password, [&](const char* data, qint64 size) { container.append(data, size); });
    writer.update(plaintext.constData(), plaintext.size());
    writer.finish();
    return container;
}

QByteArray decryptContainerData(const QByteArray& container, const QString& password) {
    BytesInput input(container);
    BoxReader box(input, password);
    QByteArray plaintext;
    plaintext.reserve(box.plaintextLength());
    box.open([&](const char* data, qint64 size) { plaintext.append(data, size); });
    return plaintext;
}

QByteArray decryptContainer(const QString& containerPath, const QString& password) {
    FileInput input(containerPath);
    BoxReader box(input, password);
    QByteArray plaintext;
    plaintext.reserve(box.plaintextLength());
    box.open([&](const char* data, qint64 size) { plaintext.append(data, size); });
    return plaintext;
}

StagedPlaintext::StagedPlaintext(FolderArchive::StagingFolder staging, QString path)
    : m_staging(std::move(staging))
    , m_path(std::move(path)) {}

StagedPlaintext decryptContainerToStaging(const QString& containerPath, const QString& password,
                                          const QString& stagingParent, Content content) {
    FileInput input(containerPath);
    BoxReader box(input, password);

    if (content == Content::folder) {
        FolderArchives::FolderExtraction extraction(stagingParent);
        box.open([&](const char* data, qint64 size) { extraction.write(data, size); });
        const QString folder = extraction.finish();
        return StagedPlaintext(extraction.takeStaging(), folder);
    }

    FolderArchive::StagingFolder staging(stagingParent);
    const QString path = staging.path() + QStringLiteral("/plaintext");
    DurableFile file(path);
    box.open([&](const char* data, qint64 size) { file.write(data, size); });
    if (file.bytesWritten() != box.plaintextLength())
        throw PlatformError::fromErrno(QStringLiteral("Could not save \"%1\"").arg(path), EIO);
    file.commit();
    return StagedPlaintext(std::move(staging), path);
}

} // namespace Container
