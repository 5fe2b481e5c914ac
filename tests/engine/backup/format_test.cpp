/*
 * Tests the recovery backup format by building backups, opening them and comparing the result or
 * the failure text. Two layouts are covered: V1 keeps its metadata in clear before the sealed
 * content, while V2 seals the metadata and content together. Small helpers forge length fields and
 * whole V2 files, so a case can carry values the writers would not produce. The last test runs the
 * streaming writers and reader against the in-memory reader, so the two paths have to agree on the
 * bytes.
 */
#include "engine/Crypto.h"
#include "engine/OstrevelError.h"
#include "engine/ProtectedItem.h"
#include "engine/RecoveryBackupFormat.h"
#include "platform/fs/DurableFile.h"
#include "support/TestEnvironment.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace RecoveryBackupFormat;

const QString master = QStringLiteral("correct horse");

// The id is fixed at 36 characters, so metadata built as id, colon and name varies in length only
// with the name.
ProtectedItem itemNamed(const QString& name) {
    ProtectedItem item;
    item.id = QStringLiteral("0D3B1C52-6A1E-4C8F-9F51-7E0C2B8A4D11");
    item.originalName = name;
    return item;
}

// What opening threw: "" for nothing, the engine's text, or the kind of cipher failure.
QString failureOf(const std::function<void()>& operation) {
    // Only these two error types become text; an exception of another type passes through and
    // fails the test by itself.
    try {
        operation();
    } catch (const OstrevelError& error) {
        return error.text();
    } catch (const CryptoError& error) {
        // Every kind other than an authentication failure is reported as a wrong size, so a new
        // kind would also show up under that text.
        return error.kind() == CryptoError::Kind::authenticationFailure ? "authentication failure"
                                                                        : "incorrect parameter size";
    }
    return {};
}

// V1 stores its metadata length this way round: 30 becomes 1E 00 00 00.
QByteArray le32(quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 4);
}

// V2 stores its metadata length with the high byte first: 10 becomes 00 00 00 0A.
QByteArray be32(quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

// A format-2 backup of an arbitrary payload, sealed the way the writer seals.
QByteArray v2WithPayload(const QByteArray& payload, const QString& password = master) {
    // The same salt must go into the key derivation and into the file, since the reader can only
    // rebuild the key from the stored copy.
    const QByteArray salt = Crypto::generateRandomData(32);
    return v2Magic() + salt + Crypto::sealCombined(Crypto::deriveHKDFKey(password, salt), payload);
}

TEST(RecoveryBackupFormat, BothFormatsRoundTripWithTheirLayout) {
    const ProtectedItem item = itemNamed(QStringLiteral("report: final.pdf")); // a colon is kept whole
    const QByteArray metadata = metadataText(item);
    ASSERT_EQ(metadata, item.id.toUtf8() + ":report: final.pdf");
    // Empty, tiny and 3 MiB contents; the empty one checks that a backup with nothing after its
    // metadata still opens.
    for (const QByteArray& content : {QByteArray(), QByteArray("hello"), QByteArray(3 << 20, 'x')}) {
        const QByteArray v1 = createRecoveryBackupV1Data(content, master, item);
        const QByteArray v2 = createRecoveryBackupData(content, master, item);
        // 72 is 8 bytes of magic, 32 of salt, 4 of metadata length and 28 added by sealing. Here
        // the metadata has 36 + 1 + 17 = 54 bytes, so "hello" gives 72 + 54 + 5 = 131. V2 has the
        // same total because its length field only moves inside the sealed part.
        EXPECT_EQ(v1.size(), 72 + metadata.size() + content.size());
        EXPECT_EQ(v2.size(), 72 + metadata.size() + content.size());
        EXPECT_TRUE(v1.startsWith("RECOVERY"));
        EXPECT_TRUE(v2.startsWith("RECOV2  "));
        // Offset 40 follows the magic and the salt; the metadata starts after the four length
        // bytes, at 44.
        EXPECT_EQ(qFromLittleEndian<quint32>(v1.constData() + 40), quint32(metadata.size()));
        EXPECT_EQ(v1.mid(44, metadata.size()), metadata); // in clear
        for (const QByteArray& backup : {v1, v2}) {
            const Payload payload = decryptBackupPayload(backup, master);
            EXPECT_EQ(payload.fileData, content);
            EXPECT_EQ(payload.metadata, QString::fromUtf8(metadata));
        }
    }
    // Fresh salt and nonce every time.
    EXPECT_NE(createRecoveryBackupData("same", master, item), createRecoveryBackupData("same", master, item));
    EXPECT_NE(createRecoveryBackupV1Data("same", master, item), createRecoveryBackupV1Data("same", master, item));
}

TEST(RecoveryBackupFormat, TheReaderRefusesBrokenAndForeignBackupsInItsOrder) {
    const ProtectedItem item = itemNamed(QStringLiteral("a.txt"));
    const QByteArray v1 = createRecoveryBackupV1Data("content", master, item);
    const QByteArray v2 = createRecoveryBackupData("content", master, item);
    const QByteArray salt(32, 's');
    QByteArray badSalt = v1;
    // Byte 10 lies in the salt (bytes 8 to 39), so the layout still parses and only the derived
    // key differs.
    badSalt[10] = char(badSalt[10] ^ 1);

    struct Case {
        const char* name;
        QByteArray backup;
        QString password;
        QString failure;
    };
    // Most sizes sit just beyond a limit. A V1 length of 30 is followed by 29 bytes; a sealed box
    // of 27 bytes is one short of the 28 that sealing adds. The 68-byte V2 file does open, but its
    // empty payload cannot hold the 4-byte length. 0xFFFFFFFF catches length arithmetic that wraps
    // or turns negative.
    const QList<Case> cases = {
        {"empty", {}, master, "Invalid backup format"},
        {"8 bytes RECOVERY", "RECOVERY", master, "Invalid backup format"},
        {"other magic", "RECOVERZ" + QByteArray(80, 0), master, "Unknown backup header"},
        {"not UTF-8", "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8" + QByteArray(80, 0), master, "Unknown backup header"},
        {"44 bytes RECOVERY", "RECOVERY" + QByteArray(36, 0), master, "Invalid V1 backup format"},
        {"M past the end", "RECOVERY" + salt + le32(30) + QByteArray(29, 'm'), master,
         "Invalid V1 backup metadata length"},
        {"M = 0xFFFFFFFF", "RECOVERY" + salt + le32(0xFFFFFFFFu) + QByteArray(100, 'm'), master,
         "Invalid V1 backup metadata length"},
        {"V1 box too short", "RECOVERY" + salt + le32(1) + "m" + QByteArray(27, 0), master, "incorrect parameter size"},
        {"40 bytes RECOV2", "RECOV2  " + salt, master, "Invalid V2 backup format"},
        {"41 bytes RECOV2", "RECOV2  " + salt + "b", master, "incorrect parameter size"},
        {"67 bytes RECOV2", "RECOV2  " + salt + QByteArray(27, 'b'), master, "incorrect parameter size"},
        {"68 bytes, empty payload", v2WithPayload({}), master, "Invalid V2 backup payload"},
        {"3-byte payload", v2WithPayload("abc"), master, "Invalid V2 backup payload"},
        {"V2 M past the payload", v2WithPayload(be32(10) + "short"), master, "Invalid V2 backup metadata length"},
        {"V2 M = 0xFFFFFFFF", v2WithPayload(be32(0xFFFFFFFFu) + "x"), master, "Invalid V2 backup metadata length"},
        {"wrong password V1", v1, "wrong", "authentication failure"},
        {"wrong password V2", v2, "wrong", "authentication failure"},
        {"V1 salt changed", badSalt, master, "authentication failure"},
    };
    // A backup that is wrongly accepted yields an empty failure text, which matches no case and so
    // fails here.
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { decryptBackupPayload(c.backup, c.password); }), c.failure) << c.name;
}

TEST(RecoveryBackupFormat, MetadataIsReadAsItStands) {
    const ProtectedItem item = itemNamed(QStringLiteral("a.txt"));
    QByteArray v1 = createRecoveryBackupV1Data("content", master, item);
    // The clear metadata is not covered by the tag: an edit of the same length opens and is returned.
    const qint64 nameAt = 44 + item.id.size() + 1;
    // The offset is 44 + 36 + 1 = 81, the first letter of "a.txt". Replacing one byte keeps the
    // stored length correct.
    v1[nameAt] = 'b';
    Payload payload = decryptBackupPayload(v1, master);
    EXPECT_EQ(payload.fileData, "content");
    EXPECT_EQ(payload.metadata, item.id + ":b.txt");
    // This reads the metadata from a file on disk and takes no password.
    EXPECT_EQ(clearMetadata([&] {
                  const QString path = TestEnvironment::scratch("meta") + "/x.backup";
                  TestEnvironment::writeFile(path, v1);
                  return path;
              }()),
              item.id + ":b.txt");

    // Bytes that are not UTF-8: no metadata, the content all the same, in both formats.
    v1[nameAt] = char(0xff);
    payload = decryptBackupPayload(v1, master);
    EXPECT_EQ(payload.fileData, "content");
    // Unreadable metadata is reported as absent, not as an empty string.
    EXPECT_FALSE(payload.metadata.has_value());
    // The two literals stay apart because a hex escape takes every hex digit after it: joined, the
    // "c" of "content" would become part of the escape.
    payload = decryptBackupPayload(v2WithPayload(be32(2) + "\xff\xfe" + "content"), master);
    EXPECT_EQ(payload.fileData, "content");
    EXPECT_FALSE(payload.metadata.has_value());
}

TEST(RecoveryBackupFormat, StreamedFilesMatchTheInMemoryFormat) {
    const ProtectedItem item = itemNamed(QStringLiteral("big.bin"));
    // 5,243,003 bytes, which is no multiple of the 700,000-byte pieces below: seven full pieces
    // and a last one of 343,003.
    QByteArray content(5 * (1 << 20) + 123, Qt::Uninitialized);
    // The pattern repeats every 256 bytes and a piece is not a multiple of that, so pieces that
    // were swapped or dropped change the bytes.
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    const QString folder = TestEnvironment::scratch("stream");
    for (const bool v2 : {false, true}) {
        const QString path = folder + (v2 ? "/v2.backup" : "/v1.backup");
        DurableFile file(path);
        // The writer calls this and receives the content through the sink, piece by piece. It
        // captures by reference, so it must run while the content is alive.
        const Source source = [&](const Sink& sink) {
            for (qsizetype at = 0; at < content.size(); at += 700000)
                sink(content.constData() + at, qMin<qsizetype>(700000, content.size() - at));
        };
        const qint64 length =
            v2 ? writeV2(file, master, metadataText(item), source) : writeV1(file, master, metadataText(item), source);
        // The commit comes before the checks below, which read the file back by its path.
        file.commit();
        // The returned length counts the content alone, without header, metadata or sealing
        // overhead.
        EXPECT_EQ(length, content.size());
        const QByteArray stored = TestEnvironment::readFile(path);
        EXPECT_EQ(stored.size(), 72 + metadataText(item).size() + content.size());
        EXPECT_EQ(decryptBackupPayload(stored, master).fileData, content);
        QByteArray streamed;
        // The content arrives through the callback and the metadata as the return value, so both
        // are compared separately.
        const auto metadata =
            decryptBackupFile(path, master, [&](const char* data, qint64 size) { streamed.append(data, size); });
        EXPECT_EQ(streamed, content);
        EXPECT_EQ(metadata, QString::fromUtf8(metadataText(item)));
    }
}

} // namespace
