/*
 * Checks the key derivation and AES-GCM code against published vectors and against itself. The
 * derivation tests compare hex output with fixed answers, while the sealing tests use fresh random
 * keys, so they assert round trips, sizes and error kinds, not fixed ciphertext. The streaming and
 * one-shot forms share one layout, nonce then ciphertext then tag, and each is used to open what
 * the other sealed. The helpers supply repeatable plaintext and uneven piece sizes.
 */
#include "engine/Crypto.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

QByteArray bytesOf(int size, int seed) {
    QByteArray out(size, Qt::Uninitialized);
    // 131 is odd, so the bytes run through all 256 values before repeating, and a misplaced piece
    // shows up in the comparison. With seed 16, byte 1 is 131 + 112 = 243.
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 131 + seed * 7) & 0xff);
    return out;
}

// Seals with the streaming sealer, feeding pieces of the given sizes in turn; returns nonce || ciphertext || tag.
QByteArray sealInPieces(const QByteArray& key, const QByteArray& plaintext, std::initializer_list<qint64> pieces) {
    Crypto::AesGcmSealer sealer(key);
    QByteArray out = sealer.nonce();
    QByteArray buffer(plaintext.size(), Qt::Uninitialized);
    qint64 done = 0;
    auto piece = pieces.begin();
    while (done < plaintext.size()) {
        // Once the list is used up, the rest goes in one piece: 17 bytes with {1, 7, 4096, ...}
        // are fed as 1, 7 and 9. Empty plaintext skips the loop, so update is never called.
        const qint64 size = qMin<qint64>(plaintext.size() - done, piece == pieces.end() ? plaintext.size() : *piece++);
        sealer.update(plaintext.constData() + done, size, buffer.data() + done);
        done += size;
    }
    return out + buffer + sealer.finish();
}

} // namespace

TEST(Crypto, Pbkdf2MatchesRfc7914) {
    struct Case {
        QByteArray password, salt;
        quint32 iterations;
        const char* hex;
    };
    const Case cases[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const auto& c : cases) {
        // 64 bytes span two SHA-256 blocks, so the second block is checked as well as the first.
        EXPECT_EQ(Crypto::pbkdf2Sha256(c.password, c.salt, c.iterations, 64).toHex(), QByteArray(c.hex));
        // A shorter key is the start of the longer one.
        EXPECT_EQ(Crypto::pbkdf2Sha256(c.password, c.salt, c.iterations, 32).toHex(), QByteArray(c.hex).left(64));
    }
    EXPECT_THROW(Crypto::pbkdf2Sha256("pw", "salt", 0, 32), PlatformError);
    EXPECT_THROW(Crypto::pbkdf2Sha256("pw", "salt", 1, 0), PlatformError);
}

TEST(Crypto, HkdfMatchesRfc5869TestCase3) {
    // Test case 3: 22 bytes of 0x0b, no salt, no info; the first 32 bytes of its 42-byte output.
    const QString password = QString::fromUtf8(QByteArray(22, '\x0b'));
    // 0x0b is ASCII, so the 22 bytes survive the trip through QString as UTF-8.
    EXPECT_EQ(Crypto::deriveHKDFKey(password, QByteArray()).toHex(),
              QByteArray("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"));
    // An empty password still derives a key (older containers were written that way).
    EXPECT_EQ(Crypto::deriveHKDFKey(QString(), QByteArray(32, 'a')).size(), 32);
}

TEST(Crypto, StreamingAndOneShotFormsInteroperate) {
    const QByteArray key = Crypto::generateRandomData(Crypto::keySize);
    // The sizes cover no data, both sides of the 16-byte AES block, and over 3 MiB ending in a
    // partial block.
    for (const int size : {0, 1, 15, 16, 17, 3 * (1 << 20) + 5}) {
        const QByteArray plaintext = bytesOf(size, size);
        // Sealed in uneven pieces, opened in one call.
        const QByteArray streamed = sealInPieces(key, plaintext, {1, 7, 4096, 1 << 20});
        // 28 is the 12-byte nonce plus the 16-byte tag.
        ASSERT_EQ(streamed.size(), size + 28);
        EXPECT_EQ(Crypto::openCombined(key, streamed), plaintext) << size;

        // Sealed in one call, opened in uneven pieces.
        const QByteArray combined = Crypto::sealCombined(key, plaintext);
        Crypto::AesGcmOpener opener(key, combined.left(Crypto::nonceSize));
        QByteArray opened(size, Qt::Uninitialized);
        const char* ciphertext = combined.constData() + Crypto::nonceSize;
        // done must advance before piece grows, or bytes would be skipped. For 17 bytes the pieces
        // are 3, then 15 cut to 14.
        for (qint64 done = 0, piece = 3; done < size; done += piece, piece *= 5) {
            piece = qMin<qint64>(piece, size - done);
            opener.update(ciphertext + done, piece, opened.data() + done);
        }
        // The tag is checked only here, so bytes from update count as genuine only after finish
        // returns without throwing.
        EXPECT_NO_THROW(opener.finish(combined.right(Crypto::tagSize)));
        EXPECT_EQ(opened, plaintext) << size;
    }
}

TEST(Crypto, OpeningFailuresHaveTheirOwnTexts) {
    const QByteArray key = Crypto::generateRandomData(Crypto::keySize);
    const QByteArray combined = Crypto::sealCombined(key, "some secret bytes");
    // The 17-byte text gives 45 positions, so nonce, ciphertext and tag are each damaged in turn,
    // and all must report the same error.
    for (int i = 0; i < combined.size(); ++i) {
        QByteArray damaged = combined;
        damaged[i] = char(damaged[i] ^ 0x01);
        try {
            Crypto::openCombined(key, damaged);
            ADD_FAILURE() << "a flipped byte at " << i << " opened";
        } catch (const CryptoError& error) {
            EXPECT_EQ(error.kind(), CryptoError::Kind::authenticationFailure);
            EXPECT_EQ(error.message(),
                      "The container could not be opened: the password is wrong or the data is damaged.");
        }
    }
    try {
        // One byte short of nonce plus tag, so the size is reported instead of a failed
        // authentication.
        Crypto::openCombined(key, QByteArray(27, 'x'));
        ADD_FAILURE() << "a 27-byte box opened";
    } catch (const CryptoError& error) {
        EXPECT_EQ(error.kind(), CryptoError::Kind::incorrectParameterSize);
        EXPECT_EQ(error.message(), "The container is damaged: its encrypted data is too short.");
    }
    // Nonce and tag alone are a valid box of empty plaintext.
    EXPECT_EQ(Crypto::openCombined(key, Crypto::sealCombined(key, {})), QByteArray());
}

TEST(Crypto, EverySealHasAFreshNonce) {
    const QByteArray key = Crypto::generateRandomData(Crypto::keySize);
    const QByteArray a = Crypto::sealCombined(key, "same");
    const QByteArray b = Crypto::sealCombined(key, "same");
    // Repeating a nonce under one key breaks GCM's secrecy and integrity, even for equal
    // plaintexts.
    EXPECT_NE(a.left(Crypto::nonceSize), b.left(Crypto::nonceSize));
    EXPECT_NE(a.left(Crypto::nonceSize), QByteArray(Crypto::nonceSize, '\0'));
    EXPECT_NE(Crypto::generateRandomData(32), Crypto::generateRandomData(32));
}
