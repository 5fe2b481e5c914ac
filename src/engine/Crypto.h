#pragma once

#include "platform/base/AppError.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The two ways opening an AES-GCM box can fail, with texts that say what happened to the container.
class CryptoError : public AppError {
public:
    enum class Kind {
        incorrectParameterSize, // the sealed box is shorter than nonce plus tag
        authenticationFailure,  // wrong key, or the box was changed
    };

    static CryptoError incorrectParameterSize();
    static CryptoError authenticationFailure();

    Kind kind() const { return m_kind; }

private:
    CryptoError(Kind kind, const QString& message);

    Kind m_kind;
};

// AES-256-GCM, PBKDF2-HMAC-SHA256, HKDF-SHA256 and the secure random source, on OpenSSL.
// A sealed box in combined form is nonce (12 bytes) || ciphertext || tag (16 bytes); no additional data.
namespace Crypto {

constexpr int keySize = 32;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;

// PBKDF2 (RFC 8018) with HMAC-SHA256. Iterations and key length must be at least 1 (PlatformError otherwise).
QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, quint32 iterations, int keyLength);
// HKDF-SHA256 (RFC 5869) of the password's UTF-8 bytes, with empty info and a 32-byte output.
QByteArray deriveHKDFKey(const QString& password, const QByteArray& salt);
// `count` bytes from the secure random source; throws PlatformError when the source fails.
QByteArray generateRandomData(int count);

// One-shot sealing with a fresh random nonce; returns the combined form.
QByteArray sealCombined(const QByteArray& key, const QByteArray& plaintext);
// One-shot opening of the combined form. Throws CryptoError.
QByteArray openCombined(const QByteArray& key, const QByteArray& combined);

// Encrypts a stream on one GCM context: update() as often as needed, then finish() gives the tag.
// update() of both streaming forms passes the fault point "crypto.update".
class AesGcmSealer {
public:
    // An empty nonce draws a fresh random one.
    explicit AesGcmSealer(const QByteArray& key, const QByteArray& nonce = {});
    ~AesGcmSealer();
    AesGcmSealer(const AesGcmSealer&) = delete;
    AesGcmSealer& operator=(const AesGcmSealer&) = delete;

    const QByteArray& nonce() const { return m_nonce; }
    // Encrypts `size` bytes into `out`, which has room for `size` bytes.
    void update(const char* in, qint64 size, char* out);
    QByteArray finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
    QByteArray m_nonce;
};

// Decrypts a stream on one GCM context. The output of update() is unauthenticated until finish(tag) returns:
// callers keep it where nobody else can see it and discard it when finish() throws.
class AesGcmOpener {
public:
    AesGcmOpener(const QByteArray& key, const QByteArray& nonce);
    ~AesGcmOpener();
    AesGcmOpener(const AesGcmOpener&) = delete;
    AesGcmOpener& operator=(const AesGcmOpener&) = delete;

    void update(const char* in, qint64 size, char* out);
    // Throws CryptoError::authenticationFailure() when the tag does not match.
    void finish(const QByteArray& tag);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace Crypto
