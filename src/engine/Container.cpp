#include "engine/Container.h"

#include "engine/Crypto.h"
#include "engine/ItemFolders.h"
#include "engine/OstrevelError.h"
#include "platform/base/FaultPoints.h"
#include "platform/base/OperationPhases.h"
#include "platform/base/VisiblePath.h"
#include "platform/fs/DurableFile.h"

#include <QFile>
#include <QtEndian>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

const QByteArray currentMagic = QByteArrayLiteral("OSTRV2");
const QByteArray legacyMagic = QByteArrayLiteral("OSTREVELIX");
constexpr qint64 legacyHeaderSize = 42;
constexpr int saltSize = 32;
constexpr qint64 minimumBoxSize = Crypto::nonceSize + Crypto::tagSize;
constexpr qint64 blockSize = Container::blockSize;
// Where the salt starts in each format; the nonce follows it.
constexpr qint64 sealOffset = 12;
constexpr qint64 legacySealOffset = 10;

[[noreturn]] void failRead(const QString& path, int errorNumber) {
    throw PlatformError::fromErrno(QStringLiteral("Could not read %1").arg(VisiblePath::quoted(path)), errorNumber);
}

// A regular file read in order, with its size known up front.
class SourceFile {
public:
    explicit SourceFile(const QString& path)
        : SourceFile(AT_FDCWD, QFile::encodeName(path), path, 0) {}
    // The file `name` in the folder open as `folder` (AT_FDCWD: a path), opened with `flags` added; `path` names it.
    SourceFile(int folder, const QByteArray& name, const QString& path, int flags)
        : m_path(path) {
        // Non-blocking, so that a FIFO cannot hold the open; only regular files are read.
        m_fd = ::openat(folder, name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags);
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
            throw PlatformError(
                QStringLiteral("Could not read %1: it is not a regular file").arg(VisiblePath::quoted(path)));
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
        m_size = st.st_size;
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    // The regular file open as `fd` (a copy is taken), read from its start.
    SourceFile(int fd, const QString& path)
        : m_path(path) {
        m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (m_fd < 0)
            failRead(path, errno);
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) {
            const int error = errno;
            ::close(m_fd);
            failRead(path, error);
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(m_fd);
            throw PlatformError(
                QStringLiteral("Could not read %1: it is not a regular file").arg(VisiblePath::quoted(path)));
        }
        m_size = st.st_size;
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~SourceFile() { ::close(m_fd); }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    qint64 size() const { return m_size; }

    // Reads up to `size` bytes, fewer only at the end of the file.
    qint64 readUpTo(char* buffer, qint64 size) {
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = ::read(m_fd, buffer + done, static_cast<size_t>(size - done));
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                failRead(m_path, errno);
            }
            done += n;
        }
        return done;
    }

    void seek(qint64 position) {
        if (::lseek(m_fd, position, SEEK_SET) != position)
            failRead(m_path, errno);
    }

    // Reads exactly `size` bytes: the file may not shrink under the reader.
    void read(char* buffer, qint64 size) {
        if (readUpTo(buffer, size) != size)
            failRead(m_path, EIO);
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
    FileInput(int fd, const QString& path)
        : m_file(fd, path) {}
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

// A piece of the stream on its way through the pipeline. The cipher works on the payload in place; the writing
// stage writes `head` bytes before it (the header, in front of a seal's first block) and `tail` bytes after it
// (the tag, after a seal's last block).
struct Block {
    char* data = nullptr; // blockSize + tagSize bytes
    qint64 head = 0;
    qint64 size = 0;
    qint64 tail = 0;
    bool last = false;

    char* payload() { return data + head; }
    // Payload bytes that still fit.
    qint64 room() const { return blockSize - head - size; }
    qint64 length() const { return head + size + tail; }
};

// The pipeline's blocks. A page fault costs microseconds in a virtual machine, so faulting fresh blocks in for every
// item cost more than sealing a file of 64 MiB: one set, wiped, is kept for the next pipeline. A pipeline running
// beside another maps a set of its own, which goes back to the system.
class BlockMemory {
public:
    static constexpr qint64 stride = blockSize + Crypto::tagSize; // room for the tag behind a full payload
    static constexpr size_t size = size_t(Container::blockCount * stride);

    BlockMemory() {
        {
            std::lock_guard lock(spareMutex());
            m_data = std::exchange(spare(), nullptr);
        }
        if (m_data)
            return;
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw PlatformError::fromErrno(QStringLiteral("Could not reserve memory for the container"), errno);
        m_data = static_cast<char*>(memory);
    }
    ~BlockMemory() {
        // Plaintext does not outlive the call that handled it.
        ::explicit_bzero(m_data, m_used);
        std::lock_guard lock(spareMutex());
        if (!spare())
            spare() = m_data;
        else
            ::munmap(m_data, size);
    }
    BlockMemory(const BlockMemory&) = delete;
    BlockMemory& operator=(const BlockMemory&) = delete;

    char* block(int index) const { return m_data + index * stride; }
    // Marks the block `index` as written to; only the blocks in use are wiped.
    void use(int index) { m_used = qMax(m_used, size_t((index + 1) * stride)); }

private:
    static std::mutex& spareMutex() {
        static std::mutex mutex;
        return mutex;
    }
    static char*& spare() {
        static char* memory = nullptr;
        return memory;
    }

    char* m_data = nullptr;
    size_t m_used = 0;
};

// Reading, cipher and writing, each on a thread of its own, handing round a fixed set of blocks: the reading stage
// fills a free block, the cipher works on it, the calling thread writes it and frees it. Each stage waits only for
// a block, so the disk, the cipher and the source work at the same time, and memory stays at blockCount blocks.
class Pipeline {
public:
    using Stage = std::function<void(Block&)>;

    Pipeline() {
        for (int i = 0; i < Container::blockCount; ++i) {
            m_blocks[i].data = m_memory.block(i);
            m_free.blocks.push_back(&m_blocks[i]);
        }
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // For the reading stage: a free block, emptied (waits until the writing stage gives one back).
    Block& take() {
        Block& block = pop(m_free);
        m_memory.use(int(&block - m_blocks.data()));
        const auto data = block.data;
        block = Block{};
        block.data = data;
        return block;
    }
    // For the reading stage: hands a filled block to the cipher. The block marked last ends the stream.
    void send(Block& block) {
        if (block.last)
            m_lastSent = true;
        push(m_toCipher, block);
    }

    // Runs `read` on a thread of its own (it takes and sends blocks), `cipher` on another and `write` on the calling
    // thread, until the last block is written. The first failure of any stage stops all three; it is thrown here
    // once both threads have ended. Called once.
    void run(const std::function<void()>& read, const Stage& cipher, const Stage& write) {
        std::thread reader;
        std::thread cipherThread;
        const auto joinAll = [&] {
            // Only a failure can leave a thread waiting; stopping an ended pipeline changes nothing.
            if (!m_writtenLast)
                stop();
            if (reader.joinable())
                reader.join();
            if (cipherThread.joinable())
                cipherThread.join();
        };
        try {
            reader = std::thread([&] {
                ::pthread_setname_np(::pthread_self(), "cw-read");
                guarded([&] {
                    read();
                    if (!m_lastSent)
                        throw PlatformError(QStringLiteral("The container stream ended early"));
                });
            });
            cipherThread = std::thread([&] {
                ::pthread_setname_np(::pthread_self(), "cw-cipher");
                guarded([&] {
                    for (bool last = false; !last;) {
                        Block& block = pop(m_toCipher);
                        cipher(block);
                        last = block.last;
                        push(m_toWriter, block);
                    }
                });
            });
            guarded([&] {
                for (bool last = false; !last;) {
                    Block& block = pop(m_toWriter);
                    write(block);
                    last = block.last;
                    push(m_free, block);
                }
                m_writtenLast = true;
            });
        } catch (const std::system_error& error) {
            // A thread that could not start: the one that did is stopped and joined below.
            fail(std::make_exception_ptr(
                PlatformError::fromErrno(QStringLiteral("Could not start a thread"), error.code().value())));
        } catch (...) {
            fail(std::current_exception());
        }
        joinAll();
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    // Thrown into a stage waiting for a block once another stage has failed.
    struct Stopped {};
    // Blocks waiting for a stage: only that stage waits on `ready`, so a hand-over wakes one thread.
    struct Queue {
        std::deque<Block*> blocks;
        std::condition_variable ready;
    };

    Block& pop(Queue& queue) {
        std::unique_lock lock(m_mutex);
        queue.ready.wait(lock, [&] { return m_stopped || !queue.blocks.empty(); });
        if (m_stopped)
            throw Stopped{};
        Block* block = queue.blocks.front();
        queue.blocks.pop_front();
        return *block;
    }

    void push(Queue& queue, Block& block) {
        {
            std::lock_guard lock(m_mutex);
            queue.blocks.push_back(&block);
        }
        queue.ready.notify_one();
    }

    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        wakeAll();
    }

    void wakeAll() {
        for (Queue* queue : {&m_free, &m_toCipher, &m_toWriter})
            queue->ready.notify_all();
    }

    // Keeps the first failure, the cause; the stages stopped by it only report Stopped.
    void fail(std::exception_ptr error) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_failure)
                m_failure = std::move(error);
            m_stopped = true;
        }
        wakeAll();
    }

    void guarded(const std::function<void()>& stage) {
        try {
            stage();
        } catch (const Stopped&) {
        } catch (...) {
            fail(std::current_exception());
        }
    }

    BlockMemory m_memory;
    std::array<Block, Container::blockCount> m_blocks;
    std::mutex m_mutex;
    Queue m_free;
    Queue m_toCipher;
    Queue m_toWriter;
    bool m_stopped = false;
    std::exception_ptr m_failure;
    // Each touched by one thread only.
    bool m_lastSent = false;
    bool m_writtenLast = false;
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

    // Opens a box held in memory. Throws CryptoError::authenticationFailure() when the tag does not match.
    QByteArray open() {
        Crypto::AesGcmOpener opener(m_key, readNonce());
        QByteArray plaintext(m_plaintextLength, Qt::Uninitialized);
        char* data = plaintext.data();
        m_input.read(data, m_plaintextLength);
        opener.update(data, m_plaintextLength, data);
        QByteArray tag(Crypto::tagSize, Qt::Uninitialized);
        m_input.read(tag.data(), tag.size());
        opener.finish(tag);
        return plaintext;
    }

    // Opens the box of the container file at `path` through the pipeline: `write` gets the plaintext block by block,
    // on the calling thread, and the last block only once the tag has verified. Authentic only once this returns;
    // throws CryptoError::authenticationFailure() when the tag does not match.
    void open(const QString& path, const std::function<void(const char* data, qint64 size)>& write) {
        Crypto::AesGcmOpener opener(m_key, readNonce());
        Pipeline pipeline;
        const auto read = [&] {
            for (qint64 left = m_plaintextLength;;) {
                Block& block = pipeline.take();
                if (FaultPoints::shouldFail(QStringLiteral("container.read")))
                    failRead(path, EIO);
                block.size = qMin(left, blockSize);
                m_input.read(block.data, block.size);
                left -= block.size;
                const bool last = left == 0;
                if (last) {
                    m_input.read(block.data + block.size, Crypto::tagSize);
                    block.tail = Crypto::tagSize;
                    block.last = true;
                }
                pipeline.send(block);
                if (last)
                    return;
            }
        };
        const auto decrypt = [&](Block& block) {
            opener.update(block.data, block.size, block.data);
            if (block.last) {
                opener.finish(QByteArray(block.data + block.size, Crypto::tagSize));
                block.tail = 0;
            }
        };
        pipeline.run(read, decrypt, [&](Block& block) {
            if (block.size > 0)
                write(block.data, block.size);
        });
    }

private:
    void checkBoxSize(qint64 size) const {
        if (size - m_boxStart < minimumBoxSize)
            throw CryptoError::incorrectParameterSize();
    }

    QByteArray readNonce() {
        QByteArray nonce(Crypto::nonceSize, Qt::Uninitialized);
        m_input.seek(m_boxStart);
        m_input.read(nonce.data(), nonce.size());
        return nonce;
    }

    ContainerInput& m_input;
    QByteArray m_key;
    qint64 m_boxStart = 0;
    qint64 m_plaintextLength = 0;
};

// A current-format container on its way out: the key derived from a fresh salt, and the header (magic, version,
// key derivation, count, salt, nonce) that goes in front of the ciphertext.
class Sealing {
public:
    // An empty password fails with weakPassword before anything else happens.
    explicit Sealing(const QString& password) {
        const QByteArray passwordBytes = password.toUtf8();
        if (passwordBytes.isEmpty())
            throw OstrevelError::weakPassword();
        const QByteArray salt = Crypto::generateRandomData(saltSize);
        const QByteArray key = Crypto::pbkdf2Sha256(passwordBytes, salt, Container::writerIterations, Crypto::keySize);
        sealer = std::make_unique<Crypto::AesGcmSealer>(key);

        header = currentMagic;
        header.append(char(2)).append(char(2));
        char count[4];
        qToBigEndian<quint32>(Container::writerIterations, count);
        header.append(count, 4).append(salt).append(sealer->nonce());
    }

    // The salt and the nonce: what makes this container unlike any other.
    QByteArray sealBytes() const { return header.mid(sealOffset, Container::sealSize); }

    std::unique_ptr<Crypto::AesGcmSealer> sealer;
    QByteArray header;
};

// Seals what `read` hands to the pipeline into `file`; the first block taken carries the header.
// Returns the plaintext length.
qint64 sealThroughPipeline(Sealing& sealing, const std::function<void(Pipeline&)>& read, DurableFile& file,
                           const Container::Progress& progress) {
    Pipeline pipeline;
    qint64 sealed = 0;
    const auto encrypt = [&](Block& block) {
        sealing.sealer->update(block.payload(), block.size, block.payload());
        if (block.last) {
            const QByteArray tag = sealing.sealer->finish();
            std::memcpy(block.payload() + block.size, tag.constData(), Crypto::tagSize);
            block.tail = Crypto::tagSize;
        }
    };
    const auto write = [&](Block& block) {
        file.write(block.data, block.length());
        sealed += block.size;
        if (progress)
            progress(sealed);
    };
    pipeline.run([&] { read(pipeline); }, encrypt, write);
    return sealed;
}

// The first block of a seal: the header, then as much plaintext as fits.
Block& takeFirst(Pipeline& pipeline, const QByteArray& header) {
    Block& block = pipeline.take();
    std::memcpy(block.data, header.constData(), static_cast<size_t>(header.size()));
    block.head = header.size();
    return block;
}

bool isFolder(int folder, const QByteArray& name, const QString& path) {
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        failRead(path, errno);
    return S_ISDIR(st.st_mode);
}

} // namespace

namespace Container {

namespace {

// The seal of the file or folder `name` in `folder` (AT_FDCWD with a path: the path itself, a link to a file
// followed); `held` opens a file there with O_NOFOLLOW and archives a folder from the held folder.
qint64 seal(int folder, const QByteArray& name, const QString& sourcePath, bool held, DurableFile& file,
            const QString& password, const Progress& progress, const EntryProgress& entries, QByteArray* written) {
    const qint64 start = file.bytesWritten();
    qint64 plaintextLength = 0;
    // A container is read back only by a later unlock.
    file.keepOutOfCache();
    if (isFolder(folder, name, sourcePath)) {
        Sealing sealing(password);
        if (written)
            *written = sealing.sealBytes();
        // tar runs on the reading thread; its output is cut into blocks as it comes.
        const auto readArchive = [&](Pipeline& pipeline) {
            Block* block = &takeFirst(pipeline, sealing.header);
            FolderTrees::EntryCounter counter;
            const auto toBlocks = [&](const char* data, qint64 size) {
                if (entries) {
                    const qint64 before = counter.entries();
                    counter.add(data, size);
                    if (counter.entries() != before)
                        entries(counter.entries());
                }
                while (size > 0) {
                    if (block->room() == 0) {
                        pipeline.send(*block);
                        block = &pipeline.take();
                    }
                    const qint64 part = qMin(size, block->room());
                    std::memcpy(block->payload() + block->size, data, static_cast<size_t>(part));
                    block->size += part;
                    data += part;
                    size -= part;
                }
            };
            if (held)
                ItemFolders::createFolderArchive(folder, name, sourcePath, toBlocks);
            else
                ItemFolders::createFolderArchive(sourcePath, toBlocks);
            block->last = true;
            pipeline.send(*block);
        };
        plaintextLength = sealThroughPipeline(sealing, readArchive, file, progress);
    } else {
        // By path, a link is read as the file it points to; one to a folder fails to read rather than sealing the
        // link. Held, a link is not followed.
        SourceFile source(folder, name, sourcePath, held ? O_NOFOLLOW : 0);
        Sealing sealing(password);
        if (written)
            *written = sealing.sealBytes();
        const auto readFile = [&](Pipeline& pipeline) {
            for (Block* block = &takeFirst(pipeline, sealing.header);; block = &pipeline.take()) {
                if (FaultPoints::shouldFail(QStringLiteral("container.read")))
                    failRead(sourcePath, EIO);
                const qint64 room = block->room();
                block->size = source.readUpTo(block->payload(), room);
                // A short block is the end of the file; a full one may be followed by an empty last block.
                const bool last = block->size < room;
                block->last = last;
                pipeline.send(*block);
                if (last)
                    return;
            }
        };
        plaintextLength = sealThroughPipeline(sealing, readFile, file, progress);
    }
    file.sync();
    if (file.bytesWritten() - start != plaintextLength + overhead)
        throw PlatformError::fromErrno(QStringLiteral("Could not save %1").arg(VisiblePath::quoted(file.destination())),
                                       EIO);
    return plaintextLength;
}

} // namespace

qint64 writeEncryptedContainer(const QString& sourcePath, DurableFile& file, const QString& password,
                               const Progress& progress, const EntryProgress& entries, QByteArray* written) {
    return seal(AT_FDCWD, QFile::encodeName(sourcePath), sourcePath, false, file, password, progress, entries, written);
}

qint64 writeEncryptedContainer(int folder, const QByteArray& name, const QString& sourcePath, DurableFile& file,
                               const QString& password, const Progress& progress, const EntryProgress& entries,
                               QByteArray* written) {
    return seal(folder, name, sourcePath, true, file, password, progress, entries, written);
}

QByteArray sealOf(int fd) {
    char head[sealOffset + sealSize];
    qint64 got = 0;
    while (got < qint64(sizeof head)) {
        const ssize_t n = ::pread(fd, head + got, sizeof head - size_t(got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    const QByteArray bytes(head, int(got));
    if (got >= sealOffset + sealSize && bytes.startsWith(currentMagic))
        return bytes.mid(sealOffset, sealSize);
    if (got >= legacySealOffset + sealSize && bytes.startsWith(legacyMagic))
        return bytes.mid(legacySealOffset, sealSize);
    return {};
}

QByteArray sealOfData(const QByteArray& container) {
    if (container.size() >= sealOffset + sealSize && container.startsWith(currentMagic))
        return container.mid(sealOffset, sealSize);
    if (container.size() >= legacySealOffset + sealSize && container.startsWith(legacyMagic))
        return container.mid(legacySealOffset, sealSize);
    return {};
}

void createEncryptedContainer(const QString& sourcePath, const QString& containerPath, const QString& password) {
    DurableFile file(containerPath);
    writeEncryptedContainer(sourcePath, file, password);
    file.commit();
}

QByteArray encryptContainerData(const QByteArray& plaintext, const QString& password) {
    Sealing sealing(password);
    QByteArray container;
    container.reserve(plaintext.size() + overhead);
    container.append(sealing.header).append(plaintext);
    char* ciphertext = container.data() + sealing.header.size();
    sealing.sealer->update(ciphertext, plaintext.size(), ciphertext);
    return container.append(sealing.sealer->finish());
}

QByteArray decryptContainerData(const QByteArray& container, const QString& password) {
    BytesInput input(container);
    return BoxReader(input, password).open();
}

QByteArray decryptContainer(const QString& containerPath, const QString& password) {
    FileInput input(containerPath);
    BoxReader box(input, password);
    QByteArray plaintext;
    plaintext.reserve(box.plaintextLength());
    box.open(containerPath, [&](const char* data, qint64 size) { plaintext.append(data, size); });
    return plaintext;
}

qint64 decryptContainerToSink(const QString& containerPath, const QString& password, const Sink& sink) {
    FileInput input(containerPath);
    BoxReader box(input, password);
    box.open(containerPath, sink);
    return box.plaintextLength();
}

qint64 decryptContainerToSink(int containerFd, const QString& containerPath, const QString& password,
                              const Sink& sink) {
    FileInput input(containerFd, containerPath);
    BoxReader box(input, password);
    box.open(containerPath, sink);
    return box.plaintextLength();
}

std::optional<qint64> plaintextLength(const QString& containerPath) {
    FileInput input(containerPath);
    const qint64 size = input.size();
    QByteArray header(qMin(size, currentHeaderSize), Qt::Uninitialized);
    input.seek(0);
    input.read(header.data(), header.size());
    qint64 boxStart = 0;
    if (size > currentHeaderSize && header.startsWith(currentMagic))
        boxStart = currentHeaderSize;
    else if (size > legacyHeaderSize && header.startsWith(legacyMagic))
        boxStart = legacyHeaderSize;
    else
        return std::nullopt;
    if (size - boxStart < minimumBoxSize)
        return std::nullopt;
    return size - boxStart - minimumBoxSize;
}

StagedPlaintext::StagedPlaintext(FolderTrees::StagingFolder staging, QString path, int folder, QByteArray name)
    : m_staging(std::move(staging))
    , m_path(std::move(path))
    , m_folder(::fcntl(folder, F_DUPFD_CLOEXEC, 0))
    , m_name(std::move(name)) {
    if (m_folder.get() < 0)
        throw PlatformError::fromErrno(QStringLiteral("Could not open %1").arg(VisiblePath::quoted(m_path)), errno);
}

StagedPlaintext decryptContainerToStaging(const QString& containerPath, const QString& password,
                                          const QString& stagingParent, Content content, const EntryProgress& entries) {
    const UniqueFd parent(::open(QFile::encodeName(stagingParent).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        throw PlatformError::fromErrno(
            QStringLiteral("Could not create a private folder in %1").arg(VisiblePath::quoted(stagingParent)), errno);
    return decryptContainerToStaging(containerPath, password, parent.get(), stagingParent, content, entries);
}

namespace {

StagedPlaintext stage(ContainerInput& input, const QString& containerPath, const QString& password, int stagingParentFd,
                      const QString& shownParent, Content content, const EntryProgress& entries) {
    std::optional<OperationPhases::Timed> deriving;
    deriving.emplace("key derivation");
    BoxReader box(input, password);
    deriving.reset();

    if (content == Content::folder) {
        // tar is fed from the calling thread, which started it.
        ItemFolders::FolderExtraction extraction(stagingParentFd, shownParent);
        FolderTrees::EntryCounter counter;
        std::optional<OperationPhases::Timed> timed;
        timed.emplace("extraction");
        box.open(containerPath, [&](const char* data, qint64 size) {
            extraction.write(data, size);
            if (entries) {
                const qint64 before = counter.entries();
                counter.add(data, size);
                if (counter.entries() != before)
                    entries(counter.entries());
            }
        });
        timed.reset();
        const QString folder = extraction.finish();
        return StagedPlaintext(extraction.takeStaging(), folder, extraction.extractionFolder(),
                               extraction.folderName());
    }

    FolderTrees::StagingFolder staging(stagingParentFd, shownParent);
    const QString path = staging.path() + QStringLiteral("/plaintext");
    DurableFile file(staging.fd(), QByteArrayLiteral("plaintext"), path);
    box.open(containerPath, [&](const char* data, qint64 size) { file.write(data, size); });
    if (file.bytesWritten() != box.plaintextLength())
        throw PlatformError::fromErrno(QStringLiteral("Could not save %1").arg(VisiblePath::quoted(path)), EIO);
    file.commit();
    const int folder = staging.fd();
    return StagedPlaintext(std::move(staging), path, folder, QByteArrayLiteral("plaintext"));
}

} // namespace

StagedPlaintext decryptContainerToStaging(const QString& containerPath, const QString& password, int stagingParentFd,
                                          const QString& shownParent, Content content, const EntryProgress& entries) {
    FileInput input(containerPath);
    return stage(input, containerPath, password, stagingParentFd, shownParent, content, entries);
}

StagedPlaintext decryptContainerToStaging(int containerFd, const QString& containerPath, const QString& password,
                                          int stagingParentFd, const QString& shownParent, Content content,
                                          const EntryProgress& entries) {
    FileInput input(containerFd, containerPath);
    return stage(input, containerPath, password, stagingParentFd, shownParent, content, entries);
}

} // namespace Container
