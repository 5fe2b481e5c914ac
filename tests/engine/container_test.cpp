/*
 * Exercises the encrypted container end to end: writing, opening in memory, into a staging folder
 * and into a sink, and the pipeline of stages behind them. The helpers build containers by hand or
 * recompute them with one-shot crypto, so the streamed code is checked against an independent
 * result, and they turn exceptions into comparable Failure values. Failure tests then look at what
 * remains: the old container, the folder entries and the thread count. The layout assumed
 * throughout is 12 header bytes, a 32-byte salt, a 12-byte nonce, the ciphertext and a 16-byte
 * tag, 72 bytes beyond the plaintext.
 */
#include "engine/Container.h"
#include "engine/Crypto.h"
#include "engine/ItemFolders.h"
#include "engine/OstrevelError.h"
#include "platform/base/FaultPoints.h"
#include "platform/fs/DurableFile.h"
#include "support/FaultLoop.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtConcurrent>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

// The macro has to expand to a plain string literal, because it is joined to "/container" at
// compile time.
const QString vectorsDir = QStringLiteral(COBALTWREN_TEST_DATA "/container");

// What an operation threw, in the terms the shared vectors use.
struct Failure {
    QString kind; // "none", "authentication failure", "incorrect parameter size", "OstrevelError", "AppError"
    // Stays empty when nothing was thrown.
    QString message;
};

// Runs the operation and reports the exception as a value, so that outcomes of different calls can
// be compared. The handlers are tried in order, so a type must stay ahead of any type it derives
// from. A CryptoError of any kind but authenticationFailure is reported as "incorrect parameter
// size". An exception outside these three types passes through to the test.
Failure failureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const CryptoError& error) {
        return {error.kind() == CryptoError::Kind::authenticationFailure ? "authentication failure"
                                                                         : "incorrect parameter size",
                error.message()};
    } catch (const OstrevelError& error) {
        return {"OstrevelError", error.message()};
    } catch (const AppError& error) {
        return {"AppError", error.message()};
    }
    return {"none", {}};
}

// Deterministic test data, so the expected bytes can be made again instead of kept. Each byte is
// bits 13 to 20 of the index times an odd constant: index 0 gives 0x00, index 1 gives 0xBB. Those
// bits depend on the index modulo 2^21 only, so the sequence repeats after 2 MiB.
QByteArray patterned(qint64 size) {
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = char((i * 2654435761u) >> 13);
    return out;
}

// A current-format container made by hand with a one-shot seal, so that any stored count can be chosen.
QByteArray handMadeContainer(const QByteArray& plaintext, const QByteArray& password, quint32 iterations) {
    // The salt and the key derivation must use the same values that go into the header, since a
    // reader has only the header to derive the key from.
    const QByteArray salt = Crypto::generateRandomData(32);
    char count[4];
    qToBigEndian<quint32>(iterations, count);
    const QByteArray key = Crypto::pbkdf2Sha256(password, salt, iterations, Crypto::keySize);
    // The explicit length 8 covers six letters plus the two bytes at offsets 6 and 7, which the
    // reader tests change to get an unsupported version or KDF. The count follows at 8, the salt
    // at 12 and the sealed box at 44.
    return QByteArray("OSTRV2\x02\x02", 8) + QByteArray(count, 4) + salt + Crypto::sealCombined(key, plaintext);
}

// Opens the container at `path` into a sink, collecting what it hands over and checking that each block comes on the
// calling thread and within a block's size.
QByteArray openToSink(const QString& path, const QString& password, int* chunks = nullptr) {
    QByteArray out;
    const QThread* caller = QThread::currentThread();
    int count = 0;
    // The sink appends to a plain local without a lock, which is sound only because the blocks
    // arrive on the calling thread; the first check holds the pipeline to that.
    const auto sink = [&](const char* data, qint64 size) {
        EXPECT_EQ(QThread::currentThread(), caller);
        EXPECT_GT(size, 0);
        EXPECT_LE(size, Container::blockSize);
        out.append(data, size);
        // Written only from inside the sink, so for an empty container the caller's value stays as
        // it was. Callers must set it to 0 first.
        if (chunks)
            *chunks = ++count;
    };
    // The returned length must equal what the sink received. If the open throws, this check is
    // skipped and the exception goes on to the caller.
    const qint64 length = Container::decryptContainerToSink(path, password, sink);
    EXPECT_EQ(length, out.size());
    return out;
}

// Opens `container` through the byte form, the staging form and the sink form; all must give the same outcome, and
// the staging form must leave nothing behind when it fails.
Failure openBothWays(const QByteArray& container, const QString& password, QByteArray* plaintext = nullptr) {
    // The byte form sets the reference outcome for the two others. The plaintext is assigned after
    // the open returns, so on failure the caller's buffer is left alone.
    const Failure bytes = failureOf([&] {
        const QByteArray opened = Container::decryptContainerData(container, password);
        if (plaintext)
            *plaintext = opened;
    });
    const QString folder = TestEnvironment::scratch("ladder");
    const QString path = folder + "/item.secured";
    TestEnvironment::writeFile(path, container);
    const QString parent = TestEnvironment::scratch("ladder-parent");
    const Failure staged = failureOf([&] {
        // The staged object lives only until the end of this lambda and takes its folder with it.
        // That is why the parent must be empty below after a success as well as after a failure.
        const auto staged = Container::decryptContainerToStaging(path, password, parent, Container::Content::file);
        EXPECT_EQ(TestEnvironment::readFile(staged.path()), Container::decryptContainerData(container, password));
    });
    EXPECT_EQ(staged.kind, bytes.kind);
    EXPECT_EQ(staged.message, bytes.message);
    EXPECT_EQ(entriesOf(parent), QStringList());
    const Failure streamed =
        failureOf([&] { EXPECT_EQ(openToSink(path, password), Container::decryptContainerData(container, password)); });
    EXPECT_EQ(streamed.kind, bytes.kind);
    EXPECT_EQ(streamed.message, bytes.message);
    return bytes;
}

// The threads of this process, as the kernel counts them.
int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // "Threads:" is 8 characters long, and stoi skips the white space before the number. If no
        // such line can be read the result is -1.
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

// The count the process had before a pipeline ran; a joined thread leaves the kernel's list a moment after the join.
bool backTo(int threads) {
    // Polls up to 500 times with 10 ms between, so a thread that really stays behind costs about 5
    // seconds before the check fails. The count must match exactly; fewer threads than before fail
    // too.
    for (int i = 0; i < 500 && threadCount() != threads; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return threadCount() == threads;
}

// The container a one-shot seal gives for `plaintext` under the salt and nonce that `container` carries.
QByteArray oneShotTwin(const QByteArray& container, const QByteArray& plaintext, const QString& password) {
    // Uses the count of 150000 that the writer stores, not the one in the header, so it suits
    // containers made by the writer and not hand-made ones with another count. AES-GCM is
    // deterministic for a given key, nonce and plaintext, so the twin can be compared byte for
    // byte.
    const QByteArray key = Crypto::pbkdf2Sha256(password.toUtf8(), container.mid(12, 32), 150000, Crypto::keySize);
    Crypto::AesGcmSealer sealer(key, container.mid(44, Crypto::nonceSize));
    QByteArray ciphertext(plaintext.size(), Qt::Uninitialized);
    sealer.update(plaintext.constData(), plaintext.size(), ciphertext.data());
    // The first 56 bytes (header, salt and nonce) are copied, so a comparison with the original
    // really tests the ciphertext and the tag.
    return container.left(44 + Crypto::nonceSize) + ciphertext + sealer.finish();
}

} // namespace

// Each case names a container and a password, and either a plaintext file or an expected error.
// The path form is checked first, then the other forms through openBothWays, which must agree with
// it.
TEST(Container, OpensEverySharedVector) {
    QFile index(vectorsDir + "/vectors.json");
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const QJsonArray cases = QJsonDocument::fromJson(index.readAll()).object().value("cases").toArray();
    // An index that fails to parse yields an empty array, and the loop would then pass without
    // testing anything. The fixed count rules that out and has to change when a vector is added.
    ASSERT_EQ(cases.size(), 15);
    for (const auto& value : cases) {
        const QJsonObject c = value.toObject();
        const QString file = c.value("file").toString();
        SCOPED_TRACE(file.toStdString());
        const QString path = vectorsDir + "/" + file;
        const QString password = c.value("password").toString();
        const QByteArray container = TestEnvironment::readFile(path);
        ASSERT_FALSE(file.isEmpty());

        if (c.contains("plaintext")) {
            const QByteArray expected = TestEnvironment::readFile(vectorsDir + "/" + c.value("plaintext").toString());
            EXPECT_EQ(Container::decryptContainer(path, password), expected);
            QByteArray opened;
            EXPECT_EQ(openBothWays(container, password, &opened).kind, "none");
            EXPECT_EQ(opened, expected);
            continue;
        }
        const QString error = c.value("error").toString();
        const Failure failure = failureOf([&] { Container::decryptContainer(path, password); });
        // These two names are failure kinds, so only the kind is compared. Any other error text in
        // the index is the full message of an OstrevelError.
        if (error == "authentication failure" || error == "incorrect parameter size") {
            EXPECT_EQ(failure.kind, error);
        } else {
            EXPECT_EQ(failure.kind, "OstrevelError");
            EXPECT_EQ(failure.message, error);
        }
        const Failure both = openBothWays(container, password);
        EXPECT_EQ(both.kind, failure.kind);
        EXPECT_EQ(both.message, failure.message);
    }
}

TEST(Container, EmptyFileGivesTheFixedHeaderAndReadsBackEmpty) {
    const QString folder = TestEnvironment::scratch("empty");
    TestEnvironment::writeFile(folder + "/empty.txt", {});
    Container::createEncryptedContainer(folder + "/empty.txt", folder + "/empty.txt.secured", "pw");

    const QByteArray container = TestEnvironment::readFile(folder + "/empty.txt.secured");
    // 12 header bytes, 32 of salt, 12 of nonce, no ciphertext and 16 of tag make 72.
    ASSERT_EQ(container.size(), 72);
    // Six letters, the two bytes 02 02, then the iteration count in big-endian order: 00 02 49 f0
    // is 150000.
    EXPECT_EQ(container.left(12).toHex(' '), QByteArray("4f 53 54 52 56 32 02 02 00 02 49 f0"));
    EXPECT_EQ(Container::decryptContainer(folder + "/empty.txt.secured", "pw"), QByteArray());
    EXPECT_EQ(existingModeOf(folder + "/empty.txt.secured"), 0600u);
    // Exactly the source and the container, so no temporary file outlives the write.
    EXPECT_EQ(entriesOf(folder), QStringList({"empty.txt", "empty.txt.secured"}));
}

// Same content and same password, yet salt and nonce must be fresh for each write. Reusing a nonce
// under one key would break AES-GCM, so equality here would be a serious regression even though
// both files still opened.
TEST(Container, TwoWritesDifferAndBothReadBack) {
    const QString folder = TestEnvironment::scratch("twice");
    const QByteArray plaintext = patterned(5000);
    TestEnvironment::writeFile(folder + "/doc", plaintext);
    Container::createEncryptedContainer(folder + "/doc", folder + "/a.secured", "x");
    Container::createEncryptedContainer(folder + "/doc", folder + "/b.secured", "x");
    const QByteArray a = TestEnvironment::readFile(folder + "/a.secured");
    const QByteArray b = TestEnvironment::readFile(folder + "/b.secured");
    ASSERT_EQ(a.size(), plaintext.size() + 72);
    ASSERT_EQ(b.size(), plaintext.size() + 72);
    // The part before the salt carries nothing random: letters, version, KDF and count.
    EXPECT_EQ(a.left(12), b.left(12));
    EXPECT_NE(a.mid(12, 32), b.mid(12, 32));                             // salt
    EXPECT_NE(a.mid(44, 12), b.mid(44, 12));                             // nonce
    EXPECT_NE(a.mid(56, plaintext.size()), b.mid(56, plaintext.size())); // ciphertext
    EXPECT_EQ(Container::decryptContainer(folder + "/a.secured", "x"), plaintext);
    EXPECT_EQ(Container::decryptContainer(folder + "/b.secured", "x"), plaintext);
}

TEST(Container, ChunkedFormsMatchTheOneShotFormat) {
    // Several chunks and a ragged end.
    const QByteArray plaintext = patterned(3 * (1 << 20) + 17);
    const QString folder = TestEnvironment::scratch("chunks");
    TestEnvironment::writeFile(folder + "/big.bin", plaintext);
    Container::createEncryptedContainer(folder + "/big.bin", folder + "/big.secured", "correct horse");

    // The streamed writer's box opens with a one-shot open.
    const QByteArray written = TestEnvironment::readFile(folder + "/big.secured");
    const QByteArray key = Crypto::pbkdf2Sha256("correct horse", written.mid(12, 32), 150000, 32);
    // Offset 44 is where the nonce starts. openCombined takes nonce, ciphertext and tag as one run
    // of bytes, in the order they are stored.
    EXPECT_EQ(Crypto::openCombined(key, written.mid(44)), plaintext);
    EXPECT_EQ(Container::encryptContainerData(plaintext, "correct horse").size(), written.size());

    // A one-shot sealed container opens with the streamed readers, in memory and into staging.
    const QByteArray oneShot = handMadeContainer(plaintext, "correct horse", 150000);
    TestEnvironment::writeFile(folder + "/oneshot.secured", oneShot);
    EXPECT_EQ(Container::decryptContainer(folder + "/oneshot.secured", "correct horse"), plaintext);
    // The staged object must stay in scope while its folder and file are inspected, because the
    // staging folder goes when it is destroyed.
    const auto staged = Container::decryptContainerToStaging(folder + "/oneshot.secured", "correct horse", folder,
                                                             Container::Content::file);
    EXPECT_EQ(TestEnvironment::readFile(staged.path()), plaintext);
    EXPECT_EQ(existingModeOf(staged.stagingFolder()), 0700u);
    EXPECT_EQ(existingModeOf(staged.path()), 0600u);
    EXPECT_TRUE(QFileInfo(staged.stagingFolder()).fileName().startsWith(".cobaltwren-staging-"));
    // The staging folder sits directly in the given parent, so a finished item can be moved into
    // place with a rename on the same file system.
    EXPECT_EQ(QFileInfo(staged.stagingFolder()).path(), folder);
}

// Pins the order in which a reader rejects input, since that decides which error a user sees. The
// cases show length first, then the header, then the password, then the size of the box: 45 bytes
// with an empty password give the password message, while the same 45 bytes with "pw" give
// "incorrect parameter size".
TEST(Container, ReaderLadder) {
    // "hello" makes 77 bytes. The low count of 1000 keeps the many openings quick and shows that
    // the stored count is used, not the writer's 150000.
    const QByteArray valid = handMadeContainer("hello", "pw", 1000);
    const auto with = [&](int offset, char byte) {
        // Writing through the copy detaches it from `valid`, so each case starts from the intact
        // container. The same holds for withCount.
        QByteArray c = valid;
        c[offset] = byte;
        return c;
    };
    const auto withCount = [&](quint32 count) {
        QByteArray c = valid;
        // The count is a big-endian 32-bit value at offset 8, right after the version and KDF
        // bytes. Changing 1000 to 1001 still passes the header checks but derives another key, so
        // that case ends as an authentication failure.
        qToBigEndian<quint32>(count, c.data() + 8);
        return c;
    };
    // The format errors raised while opening are expected with this wording too, so it is compared
    // in full.
    const QString prefix = "Failed to create encrypted container: ";
    struct Case {
        const char* name;
        QByteArray container;
        QString password;
        QString kind;
        QString message;
    };
    const Case cases[] = {
        {"valid, count 1000 honoured", valid, "pw", "none", {}},
        {"wrong password", valid, "PW", "authentication failure", {}},
        {"empty password", valid, "", "OstrevelError",
         "Password must be at least 8 characters with uppercase, lowercase, and numbers"},
        {"version 3", with(6, 3), "pw", "OstrevelError", prefix + "Unsupported container version or KDF"},
        {"kdf 1", with(7, 1), "pw", "OstrevelError", prefix + "Unsupported container version or KDF"},
        {"count 0", withCount(0), "pw", "OstrevelError", prefix + "Unsupported container version or KDF"},
        {"count above the cap", withCount(10'000'001), "pw", "OstrevelError",
         prefix + "Unsupported container version or KDF"},
        {"largest count", withCount(0xFFFFFFFF), "pw", "OstrevelError",
         prefix + "Unsupported container version or KDF"},
        {"count changed", withCount(1001), "pw", "authentication failure", {}},
        {"42 bytes", QByteArray(42, 'O'), "pw", "OstrevelError", prefix + "Invalid container format"},
        {"empty file", QByteArray(), "pw", "OstrevelError", prefix + "Invalid container format"},
        {"43 bytes of OSTRV2", valid.left(43), "pw", "OstrevelError", prefix + "Unknown container header"},
        {"44 bytes of OSTRV2", valid.left(44), "pw", "OstrevelError", prefix + "Unknown container header"},
        {"45 bytes, empty password", valid.left(45), "", "OstrevelError",
         "Password must be at least 8 characters with uppercase, lowercase, and numbers"},
        {"not UTF-8 magic", QByteArray(50, '\xff'), "pw", "OstrevelError", prefix + "Unknown container header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray plaintext;
        const Failure failure = openBothWays(c.container, c.password, &plaintext);
        EXPECT_EQ(failure.kind, c.kind);
        // An empty message in the table means that the text is not compared, as for the
        // authentication failures; the kind is still checked.
        if (!c.message.isEmpty()) {
            EXPECT_EQ(failure.message, c.message);
        }
        if (c.kind == "none") {
            EXPECT_EQ(plaintext, "hello");
        }
    }
    // From 45 bytes on the header is accepted, but the box after offset 44 has 1 to 27 bytes here,
    // fewer than the 28 that a nonce and a tag need. 44 bytes and fewer are covered by the table
    // above.
    for (int length = 45; length <= 71; ++length)
        EXPECT_EQ(openBothWays(valid.left(length), "pw").kind, "incorrect parameter size") << length;
}

TEST(Container, AnyFlippedByteOfSaltOrBoxFailsAuthentication) {
    const QByteArray valid = handMadeContainer("twenty bytes of text", "pw", 1000);
    // 72 bytes of overhead plus 20 of text.
    ASSERT_EQ(valid.size(), 92);
    // Starts at the salt, because damage to the first 12 bytes can end in a format error instead.
    // The 80 offsets cover the salt, which changes the derived key, then nonce, ciphertext and
    // tag, which the tag check must catch. Each one costs a key derivation, hence the low count.
    for (int offset = 12; offset < valid.size(); ++offset) {
        QByteArray damaged = valid;
        damaged[offset] = char(damaged[offset] ^ 0x80);
        EXPECT_EQ(failureOf([&] { Container::decryptContainerData(damaged, "pw"); }).kind, "authentication failure")
            << offset;
    }
}

// The password has to be refused before the target is touched. The message speaks of at least 8
// characters, but the rule enforced at this level is only that the password is not empty, as the
// second half shows.
TEST(Container, EmptyPasswordLeavesAnExistingContainerUntouched) {
    const QString folder = TestEnvironment::scratch("weak");
    TestEnvironment::writeFile(folder + "/doc", "new content");
    TestEnvironment::writeFile(folder + "/doc.secured", "the old container");
    const Failure failure =
        failureOf([&] { Container::createEncryptedContainer(folder + "/doc", folder + "/doc.secured", ""); });
    EXPECT_EQ(failure.message, "Password must be at least 8 characters with uppercase, lowercase, and numbers");
    EXPECT_EQ(TestEnvironment::readFile(folder + "/doc.secured"), "the old container");
    EXPECT_EQ(entriesOf(folder), QStringList({"doc", "doc.secured"}));

    // One character is enough.
    Container::createEncryptedContainer(folder + "/doc", folder + "/doc.secured", "x");
    EXPECT_EQ(Container::decryptContainer(folder + "/doc.secured", "x"), "new content");
    EXPECT_EQ(failureOf([] { Container::encryptContainerData("a", ""); }).kind, "OstrevelError");
}

TEST(Container, AMissingSourceOrContainerIsAPlatformError) {
    const QString folder = TestEnvironment::scratch("missing");
    TestEnvironment::writeFile(folder + "/doc.secured", "the old container");
    const Failure write =
        failureOf([&] { Container::createEncryptedContainer(folder + "/nothing", folder + "/doc.secured", "pw"); });
    EXPECT_EQ(write.kind, "AppError");
    EXPECT_TRUE(write.message.contains("No such file or directory")) << write.message.toStdString();
    EXPECT_EQ(TestEnvironment::readFile(folder + "/doc.secured"), "the old container");
    EXPECT_EQ(entriesOf(folder), QStringList({"doc.secured"}));

    // A FIFO is refused at once rather than waited on.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/fifo").constData(), 0600), 0);
    const Failure fifo =
        failureOf([&] { Container::createEncryptedContainer(folder + "/fifo", folder + "/doc.secured", "pw"); });
    EXPECT_TRUE(fifo.message.endsWith("is not a regular file")) << fifo.message.toStdString();
    EXPECT_EQ(TestEnvironment::readFile(folder + "/doc.secured"), "the old container");
    QFile::remove(folder + "/fifo");

    const Failure read = failureOf([&] { Container::decryptContainer(folder + "/nothing.secured", "pw"); });
    EXPECT_EQ(read.kind, "AppError");
    EXPECT_TRUE(read.message.contains("No such file or directory")) << read.message.toStdString();
}

TEST(Container, AFailureAtAnyStepKeepsTheOldContainer) {
    const QString folder = TestEnvironment::scratch("faults");
    TestEnvironment::writeFile(folder + "/Album/a.jpg", patterned(70000));
    TestEnvironment::writeFile(folder + "/Album/sub/b.txt", "b");
    TestEnvironment::writeFile(folder + "/doc", patterned(3 * (1 << 20)));
    for (const QString& source : {folder + "/doc", folder + "/Album"}) {
        SCOPED_TRACE(source.toStdString());
        // Puts the old container back before each attempt. A step that fails after the rename
        // leaves a new container behind, and without this reset the next step would be judged
        // against that.
        const auto write = [&] {
            TestEnvironment::writeFile(folder + "/out.secured", "the old container");
            Container::createEncryptedContainer(source, folder + "/out.secured", "pw");
        };
        const int steps = failAtEveryStep(write, [&](int step) {
            const QByteArray now = TestEnvironment::readFile(folder + "/out.secured");
            // Only a failed sync of the folder after the rename leaves the new container, complete.
            if (now != "the old container") {
                // Opening checks the tag, so a cut or half-written file would throw here. The size
                // then accounts for every byte: plaintext, or archive for the folder, plus 72.
                EXPECT_EQ(Container::decryptContainer(folder + "/out.secured", "pw").size() + 72, now.size()) << step;
            }
            EXPECT_EQ(entriesOf(folder), QStringList({"Album", "doc", "out.secured"})) << step;
        });
        // Guards against an empty loop: if no fault were reached, the checks in the callback would
        // prove nothing.
        EXPECT_GT(steps, 3);
    }
}

TEST(Container, FolderContainersHoldTheArchiveAndStageTheFolder) {
    const QString folder = TestEnvironment::scratch("folders");
    TestEnvironment::writeFile(folder + "/Photos/one.jpg", patterned(3 * (1 << 20) + 1));
    TestEnvironment::writeFile(folder + "/Photos/deep/two.txt", "two");
    Container::createEncryptedContainer(folder + "/Photos", folder + "/Photos.secured", "pw");

    // The byte reader gives the archive bytes, not a folder.
    const QByteArray archive = Container::decryptContainer(folder + "/Photos.secured", "pw");
    // A tar header begins with the entry's name, so the archive starts with the folder itself. Tar
    // writes in 512-byte records, which gives the size check below.
    EXPECT_EQ(archive.left(7), "Photos/");
    EXPECT_EQ(archive.size() % 512, 0);

    const QString parent = TestEnvironment::scratch("unlocked");
    {
        const auto staged =
            Container::decryptContainerToStaging(folder + "/Photos.secured", "pw", parent, Container::Content::folder);
        // The archive is unpacked into "extract" inside the staging folder, and path() points to
        // the item itself, ready to be moved.
        EXPECT_EQ(staged.path(), staged.stagingFolder() + "/extract/Photos");
        EXPECT_EQ(existingModeOf(staged.stagingFolder()), 0700u);
        EXPECT_EQ(TestEnvironment::readFile(staged.path() + "/one.jpg"), patterned(3 * (1 << 20) + 1));
        EXPECT_EQ(TestEnvironment::readFile(staged.path() + "/deep/two.txt"), "two");
        // Moves the item out while the staged object is still alive, as a caller would to finish
        // an unlock. The end of this scope then removes the staging folder, and only the moved
        // item may remain in the parent.
        ASSERT_EQ(
            ::rename(QFile::encodeName(staged.path()).constData(), QFile::encodeName(parent + "/Photos").constData()),
            0);
    }
    EXPECT_EQ(entriesOf(parent), QStringList({"Photos"}));
    EXPECT_EQ(entriesOf(parent + "/Photos"), QStringList({"deep", "one.jpg"}));
}

TEST(Container, AFolderThatFailsToOpenLeavesNothingBehind) {
    const QString folder = TestEnvironment::scratch("folder-fail");
    TestEnvironment::writeFile(folder + "/Photos/one.jpg", patterned(200000));
    Container::createEncryptedContainer(folder + "/Photos", folder + "/Photos.secured", "pw");
    const QByteArray good = TestEnvironment::readFile(folder + "/Photos.secured");
    // Flipping the last byte of the ciphertext hands tar a whole, plausible archive before the tag fails.
    QByteArray damaged = good;
    // The tag is the last 16 bytes, so size - 17 is the last ciphertext byte. GCM encrypts with a
    // key stream, so flipping one bit there flips one bit at the very end of the archive and
    // leaves the rest readable.
    damaged[damaged.size() - 17] = char(damaged[damaged.size() - 17] ^ 1);
    TestEnvironment::writeFile(folder + "/damaged.secured", damaged);

    const QString parent = TestEnvironment::scratch("folder-fail-parent");
    struct Case {
        const char* name;
        QString container;
        QString password;
    };
    for (const Case& c : {Case{"wrong password", folder + "/Photos.secured", "nope"},
                          Case{"damaged ciphertext", folder + "/damaged.secured", "pw"}}) {
        SCOPED_TRACE(c.name);
        const Failure failure = failureOf(
            [&] { Container::decryptContainerToStaging(c.container, c.password, parent, Container::Content::folder); });
        EXPECT_EQ(failure.kind, "authentication failure");
        EXPECT_EQ(entriesOf(parent), QStringList());
    }

    // A failure at any step of a good open leaves nothing either.
    const int steps = failAtEveryStep(
        [&] {
            // The returned object is dropped at once and cleans up after itself, so the parent is
            // empty even after an attempt that succeeds.
            Container::decryptContainerToStaging(folder + "/Photos.secured", "pw", parent, Container::Content::folder);
        },
        [&](int step) { EXPECT_EQ(entriesOf(parent), QStringList()) << step; });
    EXPECT_GE(steps, 3);
}

TEST(Container, WorksOffTheGuiThread) {
    const QString folder = TestEnvironment::scratch("threads");
    TestEnvironment::writeFile(folder + "/Docs/a.txt", "a");
    auto future = QtConcurrent::run([folder] {
        Container::createEncryptedContainer(folder + "/Docs", folder + "/Docs.secured", "pw");
        const auto staged =
            Container::decryptContainerToStaging(folder + "/Docs.secured", "pw", folder, Container::Content::folder);
        // The return value is read before the local staged object is destroyed. By the time
        // result() hands it over, the staging folder is gone, which the entry check below relies
        // on.
        return TestEnvironment::readFile(staged.path() + "/a.txt");
    });
    EXPECT_EQ(future.result(), "a");
    EXPECT_EQ(entriesOf(folder), QStringList({"Docs", "Docs.secured"}));
}

// The pipeline cuts the stream into blocks (the first one behind the 56 bytes of header and nonce); whatever the
// size, the bytes are those of a one-shot seal, and a one-shot container opens to the same plaintext.
TEST(Container, PipelineMatchesTheOneShotFormAroundBlockBoundaries) {
    constexpr qint64 B = Container::blockSize;
    // 56 bytes: what precedes the ciphertext in the file. The sealing side counts them in its
    // first block, so the interesting plaintext sizes lie around blockSize - 56 as well as around
    // blockSize.
    constexpr qint64 header = 44 + Crypto::nonceSize;
    const struct {
        const char* name;
        qint64 size;
    } cases[] = {
        {"empty", 0},
        {"one byte", 1},
        {"first block but one byte", B - header - 1},
        {"first block exactly", B - header},
        {"first block and one byte", B - header + 1},
        {"block but one byte", B - 1},
        {"one block", B},
        {"block and one byte", B + 1},
        {"several blocks, ragged", 3 * B + 5},
        {"more blocks than the pipeline holds", (Container::blockCount + 2) * B + 7},
    };
    const QString folder = TestEnvironment::scratch("boundaries");
    const QThread* caller = QThread::currentThread();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray plaintext = patterned(c.size);
        TestEnvironment::writeFile(folder + "/plain", plaintext);

        // Sealed through the pipeline, with progress heard on the calling thread after each block.
        QList<qint64> heard;
        bool onCaller = true;
        {
            // The inner scope ends the DurableFile before the result is read. The container takes
            // its place at commit(), not when writing ends.
            DurableFile file(folder + "/sealed.secured");
            EXPECT_EQ(Container::writeEncryptedContainer(folder + "/plain", file, "pw",
                                                         [&](qint64 sealed) {
                                                             heard.append(sealed);
                                                             onCaller = onCaller && QThread::currentThread() == caller;
                                                         }),
                      c.size);
            file.commit();
        }
        const QByteArray sealed = TestEnvironment::readFile(folder + "/sealed.secured");
        ASSERT_EQ(sealed.size(), c.size + 72);
        // Compared with == inside EXPECT_TRUE, so that a mismatch does not print whole buffers of
        // several blocks.
        EXPECT_TRUE(sealed == oneShotTwin(sealed, plaintext, "pw"));
        EXPECT_TRUE(onCaller);
        ASSERT_FALSE(heard.isEmpty());
        EXPECT_EQ(heard.last(), c.size);
        // Progress may repeat a value but must not go back.
        EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
        // One report for each full block of header plus content, and one for the last block even
        // if nothing is left for it. A size of B - 57 gives (B - 1) / B + 1 = 1 report, B - 56
        // gives B / B + 1 = 2, and 3 * B + 5 gives 4.
        EXPECT_EQ(heard.size(), (c.size + header) / B + 1);

        // A one-shot container opens through the pipeline, into memory and into staging.
        const QByteArray oneShot = handMadeContainer(plaintext, "pw", 1000);
        TestEnvironment::writeFile(folder + "/oneshot.secured", oneShot);
        EXPECT_TRUE(Container::decryptContainer(folder + "/oneshot.secured", "pw") == plaintext);
        const auto staged =
            Container::decryptContainerToStaging(folder + "/oneshot.secured", "pw", folder, Container::Content::file);
        EXPECT_TRUE(TestEnvironment::readFile(staged.path()) == plaintext);
    }

    // A folder's archive is cut into blocks as tar writes it: the box holds exactly the archive.
    const QString album = folder + "/Album";
    TestEnvironment::writeFile(album + "/big.bin", patterned(2 * B + 3));
    TestEnvironment::writeFile(album + "/sub/small.txt", "small");
    Container::createEncryptedContainer(album, folder + "/Album.secured", "pw");
    // Made separately from the unchanged folder, so the comparison needs two archives of the same
    // folder to be byte-identical.
    const QByteArray archive = ItemFolders::createFolderArchive(album);
    const QByteArray sealed = TestEnvironment::readFile(folder + "/Album.secured");
    EXPECT_GT(archive.size(), 2 * B);
    EXPECT_TRUE(sealed == oneShotTwin(sealed, archive, "pw"));
}

TEST(Container, StreamingOpenHandsOverTheSameBytesInBlocks) {
    constexpr qint64 B = Container::blockSize;
    const struct {
        const char* name;
        qint64 size;
        // Opening hands over plaintext in blocks that are not shifted by the 56 leading bytes: B -
        // 1 bytes come in one call, B + 1 in two. Empty content gives no call at all.
        int chunks;
    } cases[] = {
        {"empty", 0, 0},
        {"one byte", 1, 1},
        {"block but one byte", B - 1, 1},
        {"block and one byte", B + 1, 2},
        {"more blocks than the pipeline holds", (Container::blockCount + 2) * B + 7, Container::blockCount + 3},
    };
    const QString folder = TestEnvironment::scratch("streaming");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray plaintext = patterned(c.size);
        TestEnvironment::writeFile(folder + "/plain", plaintext);
        Container::createEncryptedContainer(folder + "/plain", folder + "/item.secured", "pw");
        int chunks = 0;
        const QByteArray streamed = openToSink(folder + "/item.secured", "pw", &chunks);
        EXPECT_TRUE(streamed == plaintext);
        EXPECT_TRUE(streamed == Container::decryptContainer(folder + "/item.secured", "pw"));
        EXPECT_EQ(chunks, c.chunks);
    }
}

// The tag is checked at the end: a failure found there comes after earlier blocks were handed over (a container
// longer than the pipeline's blocks cannot reach its tag before the sink has freed some), and the last block never
// is. Failures of the header or the key derivation come before any block, as does any failure of a one-block
// container.
TEST(Container, StreamingOpenFailsAfterProvisionalBlocksOrBeforeAny) {
    constexpr qint64 B = Container::blockSize;
    constexpr qint64 blocks = Container::blockCount + 3;
    const QString folder = TestEnvironment::scratch("streaming-failures");
    // One byte count chosen to make exactly `blocks` blocks: all but the last are full and the
    // last holds 5 bytes.
    TestEnvironment::writeFile(folder + "/plain", patterned((blocks - 1) * B + 5));
    Container::createEncryptedContainer(folder + "/plain", folder + "/big.secured", "pw");
    TestEnvironment::writeFile(folder + "/small.secured", handMadeContainer(patterned(B - 1), "pw", 1000));
    QByteArray flippedTag = TestEnvironment::readFile(folder + "/big.secured");
    flippedTag[flippedTag.size() - 1] = char(flippedTag[flippedTag.size() - 1] ^ 0x01);
    TestEnvironment::writeFile(folder + "/tag.secured", flippedTag);
    QByteArray version = TestEnvironment::readFile(folder + "/big.secured");
    // Offset 6 is the version byte; 3 is refused before a key is derived.
    version[6] = 3;
    TestEnvironment::writeFile(folder + "/version.secured", version);

    // Before the tag is reached, the reading stage has taken `blocks` blocks, so the sink has freed the excess.
    constexpr qint64 atLeast = (blocks - Container::blockCount) * B;
    // The last block is withheld until the tag has been checked, so on failure its 5 bytes must
    // not arrive. How many of the earlier blocks do arrive depends on timing, hence a range and
    // not one value.
    constexpr qint64 atMost = (blocks - 1) * B;
    const struct {
        const char* name;
        const char* container;
        QString password;
        QString kind;
        qint64 least; // bytes the sink got before the throw
        qint64 most;
    } cases[] = {
        {"flipped tag byte", "tag.secured", "pw", "authentication failure", atLeast, atMost},
        {"wrong password, several blocks", "big.secured", "PW", "authentication failure", atLeast, atMost},
        {"wrong password, one block", "small.secured", "PW", "authentication failure", 0, 0},
        {"empty password", "big.secured", "", "OstrevelError", 0, 0},
        {"unsupported version", "version.secured", "pw", "OstrevelError", 0, 0},
    };
    // Taken after the containers are written and before the failing runs, as the number to which
    // the process must return after each of them.
    const int threads = threadCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 handedOver = 0;
        const Failure failure = failureOf([&] {
            Container::decryptContainerToSink(folder + "/" + c.container, c.password,
                                              [&](const char*, qint64 size) { handedOver += size; });
        });
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_GE(handedOver, c.least);
        EXPECT_LE(handedOver, c.most);
        EXPECT_TRUE(backTo(threads)) << threadCount() << " threads, " << threads << " before";
    }

    // A sink that throws stops the pipeline with its failure.
    int calls = 0;
    const Failure stopped = failureOf([&] {
        // Throws on the second block, while more blocks are still to come. The caller must get
        // this very message, and the count of 2 shows that the sink is not called again after it
        // has thrown.
        Container::decryptContainerToSink(folder + "/big.secured", "pw", [&](const char*, qint64) {
            if (++calls == 2)
                throw AppError("Stopped by the sink");
        });
    });
    EXPECT_EQ(stopped.message, "Stopped by the sink");
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(backTo(threads)) << threadCount() << " threads, " << threads << " before";
}

// A failure in any stage of the pipeline (reading, cipher, writing), while the others are busy, ends the call with
// that failure: nothing committed or staged, no thread left behind, and the next run works.
TEST(Container, AFailureInAnyStageStopsThePipelineAndLeavesNothing) {
    const QString folder = TestEnvironment::scratch("stages");
    // Six blocks of content, so that the third pass through a stage still has work around it.
    const QByteArray plaintext = patterned(5 * Container::blockSize + 11);
    TestEnvironment::writeFile(folder + "/doc", plaintext);
    TestEnvironment::writeFile(folder + "/Album/big.bin", plaintext);
    TestEnvironment::writeFile(folder + "/Album/a.txt", "a");
    Container::createEncryptedContainer(folder + "/doc", folder + "/doc.secured", "pw");
    Container::createEncryptedContainer(folder + "/Album", folder + "/Album.secured", "pw");
    const QString parent = TestEnvironment::scratch("stages-parent");

    enum class Operation { sealFile, sealFolder, openFile, openFolder };
    const struct {
        const char* stage;
        Operation operation;
        // The fault point that stands for the stage. Reading and writing a folder go through tar
        // and so have points of their own, except that sealing writes with durable.write and
        // opening reads with container.read, as for a file.
        const char* point;
        QString message; // how the failure begins
    } cases[] = {
        {"read", Operation::sealFile, "container.read", "Could not read"},
        {"cipher", Operation::sealFile, "crypto.update", "The cipher failed"},
        {"write", Operation::sealFile, "durable.write", "Could not write"},
        {"read (tar)", Operation::sealFolder, "archive.read", "Could not read the archive"},
        {"cipher", Operation::sealFolder, "crypto.update", "The cipher failed"},
        {"write", Operation::sealFolder, "durable.write", "Could not write"},
        {"read", Operation::openFile, "container.read", "Could not read"},
        {"cipher", Operation::openFile, "crypto.update", "The cipher failed"},
        {"write", Operation::openFile, "durable.write", "Could not write"},
        {"read", Operation::openFolder, "container.read", "Could not read"},
        {"cipher", Operation::openFolder, "crypto.update", "The cipher failed"},
        {"write (tar)", Operation::openFolder, "archive.write", "Could not pass the archive"},
    };
    const int threads = threadCount();
    for (const auto& c : cases) {
        // Pass 1 fails as the stage starts; pass 3 fails once blocks are already moving between
        // the stages.
        for (const int hit : {1, 3}) {
            SCOPED_TRACE(std::string(c.stage) + " " + c.point + " at pass " + std::to_string(hit) + " of operation " +
                         std::to_string(int(c.operation)));
            // Written before the fault is armed, so that the passes counted belong to the
            // operation under test.
            TestEnvironment::writeFile(folder + "/out.secured", "the old container");
            const auto run = [&] {
                switch (c.operation) {
                case Operation::sealFile:
                    Container::createEncryptedContainer(folder + "/doc", folder + "/out.secured", "pw");
                    break;
                case Operation::sealFolder:
                    Container::createEncryptedContainer(folder + "/Album", folder + "/out.secured", "pw");
                    break;
                case Operation::openFile:
                    Container::decryptContainerToStaging(folder + "/doc.secured", "pw", parent,
                                                         Container::Content::file);
                    break;
                case Operation::openFolder:
                    Container::decryptContainerToStaging(folder + "/Album.secured", "pw", parent,
                                                         Container::Content::folder);
                    break;
                }
            };
            FaultPoints::arm(c.point, hit);
            const Failure failure = failureOf(run);
            // Without this check a misspelt or bypassed point would let the run succeed and the
            // test would say little about the stage.
            EXPECT_TRUE(FaultPoints::fired());
            // The clean run below goes through the same points, so they must be disarmed first.
            FaultPoints::disarmAll();
            EXPECT_TRUE(failure.message.startsWith(c.message)) << failure.message.toStdString();
            EXPECT_EQ(TestEnvironment::readFile(folder + "/out.secured"), "the old container");
            // The full list of entries, so a leftover temporary file of any name shows up.
            EXPECT_EQ(entriesOf(folder), QStringList({"Album", "Album.secured", "doc", "doc.secured", "out.secured"}));
            EXPECT_EQ(entriesOf(parent), QStringList());
            EXPECT_TRUE(backTo(threads)) << threadCount() << " threads, " << threads << " before";

            // The same call without the fault.
            EXPECT_EQ(failureOf(run).kind, "none");
            if (c.operation == Operation::sealFile) {
                EXPECT_TRUE(Container::decryptContainer(folder + "/out.secured", "pw") == plaintext);
            }
        }
    }

    // A seal stopped by its progress callback (as a cancel would stop it) ends the same way: the temporary file goes
    // with the DurableFile, the old container stays.
    for (const QString source : {"doc", "Album"}) {
        SCOPED_TRACE(source.toStdString());
        TestEnvironment::writeFile(folder + "/out.secured", "the old container");
        const Failure failure = failureOf([&] {
            DurableFile file(folder + "/out.secured");
            Container::writeEncryptedContainer(folder + "/" + source, file, "pw", [](qint64 sealed) {
                // The first block carries 56 bytes of header and nonce, so it holds at most
                // blockSize - 56 bytes of content and does not trip this. The throw comes after a
                // later block, with the pipeline in full run.
                if (sealed > Container::blockSize)
                    throw AppError("Cancelled");
            });
            // Not reached when the callback throws. The DurableFile is then destroyed uncommitted,
            // and that is what keeps the old container in place.
            file.commit();
        });
        EXPECT_EQ(failure.message, "Cancelled");
        EXPECT_EQ(TestEnvironment::readFile(folder + "/out.secured"), "the old container");
        EXPECT_EQ(entriesOf(folder), QStringList({"Album", "Album.secured", "doc", "doc.secured", "out.secured"}));
        EXPECT_TRUE(backTo(threads)) << threadCount() << " threads, " << threads << " before";
    }
}
