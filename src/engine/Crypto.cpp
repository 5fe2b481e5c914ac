/*
 * Derives keys, draws random bytes and encrypts or decrypts with AES-256-GCM, all through
 * OpenSSL's EVP interface. sealCombined() and openCombined() treat a whole box in memory, while
 * AesGcmSealer and AesGcmOpener keep one context across many updates for streaming. Both ways
 * share the same helpers: newGcmContext() first, then gcmUpdate() over the data in order, and last
 * gcmTag() or gcmVerify(), once per context. OpenSSL's own failures become a PlatformError with
 * its reason, whereas a box of the wrong size or a tag that does not match becomes a CryptoError.
 */
#include "engine/Crypto.h"

#include "platform/base/FaultPoints.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>

namespace {

// Takes the oldest queued error, usually the root cause, and empties the queue so that leftovers
// are not blamed for a later failure. The queue belongs to the thread, so this must run on the
// thread whose call failed.
QString openSslReason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown OpenSSL error");
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromUtf8(text);
}

[[noreturn]] void failOpenSsl(const QString& what) {
    throw PlatformError(what + QStringLiteral(": ") + openSslReason());
}

// `params` must end with the construct_end entry, since OpenSSL walks the array up to it. The
// values it points to have to live until this returns.
QByteArray deriveWithKdf(const char* name, OSSL_PARAM* params, int length) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, name, nullptr);
    if (!kdf)
        failOpenSsl(QStringLiteral("Key derivation is not available"));
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so ours can go at once, also when
    // creating the context failed.
    EVP_KDF_free(kdf);
    if (!ctx)
        failOpenSsl(QStringLiteral("Key derivation failed"));
    QByteArray out(length, Qt::Uninitialized);
    const int ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), out.size(), params);
    EVP_KDF_CTX_free(ctx);
    // Checked after the context is freed, because failOpenSsl() throws and nothing below it would
    // run.
    if (ok != 1)
        failOpenSsl(QStringLiteral("Key derivation failed"));
    return out;
}

// OpenSSL parameters take non-const pointers; they are only read.
void* mutableData(const QByteArray& bytes) {
    return const_cast<char*>(bytes.constData());
}

// The caller owns the returned context and must free it. OpenSSL gets bare pointers and reads as
// many bytes as the cipher needs, so wrong sizes are refused first; no IV length is set, which
// leaves GCM's default of 12 bytes.
EVP_CIPHER_CTX* newGcmContext(const QByteArray& key, const QByteArray& nonce, bool encrypt) {
    if (key.size() != Crypto::keySize || nonce.size() != Crypto::nonceSize)
        throw PlatformError(QStringLiteral("The cipher key or nonce has the wrong size"));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        failOpenSsl(QStringLiteral("Could not set up the cipher"));
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* iv = reinterpret_cast<const unsigned char*>(nonce.constData());
    const int ok = encrypt ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, iv)
                           : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, iv);
    if (ok != 1) {
        EVP_CIPHER_CTX_free(ctx);
        failOpenSsl(QStringLiteral("Could not set up the cipher"));
    }
    return ctx;
}

// GCM is a stream mode: every update turns n input bytes into exactly n output bytes.
void gcmUpdate(EVP_CIPHER_CTX* ctx, bool encrypt, const char* in, qint64 size, char* out) {
    qint64 done = 0;
    while (done < size) {
        const int part = static_cast<int>(qMin<qint64>(size - done, INT_MAX / 2));
        int outLength = 0;
        const auto* src = reinterpret_cast<const unsigned char*>(in + done);
        auto* dst = reinterpret_cast<unsigned char*>(out + done);
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, dst, &outLength, src, part)
                               : EVP_DecryptUpdate(ctx, dst, &outLength, src, part);
        if (ok != 1 || outLength != part)
            failOpenSsl(QStringLiteral("The cipher failed"));
        done += part;
    }
}

// Lets a test fail the cipher stage of a stream.
void failIfArmed() {
    // Throws before the context has seen the block. The one-shot functions do not pass through
    // here.
    if (FaultPoints::shouldFail(QStringLiteral("crypto.update")))
        throw PlatformError(QStringLiteral("The cipher failed"));
}

// The tag exists only after the final call, so the order is fixed and the context can seal nothing
// more afterwards. GCM holds back no bytes, hence the final call must yield none.
QByteArray gcmTag(EVP_CIPHER_CTX* ctx) {
    int outLength = 0;
    unsigned char rest[16];
    if (EVP_EncryptFinal_ex(ctx, rest, &outLength) != 1 || outLength != 0)
        failOpenSsl(QStringLiteral("The cipher failed"));
    QByteArray tag(Crypto::tagSize, Qt::Uninitialized);
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, Crypto::tagSize, tag.data()) != 1)
        failOpenSsl(QStringLiteral("The cipher failed"));
    return tag;
}

void gcmVerify(EVP_CIPHER_CTX* ctx, const QByteArray& tag) {
    if (tag.size() != Crypto::tagSize)
        throw CryptoError::incorrectParameterSize();
    // The expected tag has to be in the context before the final call, which computes the real one
    // and compares the two.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, Crypto::tagSize, mutableData(tag)) != 1)
        failOpenSsl(QStringLiteral("The cipher failed"));
    int outLength = 0;
    unsigned char rest[16];
    if (EVP_DecryptFinal_ex(ctx, rest, &outLength) != 1) {
        // A mismatch is an ordinary outcome here, such as a mistyped password, so whatever it
        // queued is dropped rather than reported as the reason of some later failure.
        ERR_clear_error();
        throw CryptoError::authenticationFailure();
    }
}

} // namespace

CryptoError::CryptoError(Kind kind, const QString& message)
    : AppError(message)
    , m_kind(kind) {}

CryptoError CryptoError::incorrectParameterSize() {
    return {Kind::incorrectParameterSize, QStringLiteral("The container is damaged: its encrypted data is too short.")};
}

// GCM cannot tell a wrong key from altered data: either way the tag differs, so the message names
// both.
CryptoError CryptoError::authenticationFailure() {
    return {Kind::authenticationFailure,
            QStringLiteral("The container could not be opened: the password is wrong or the data is damaged.")};
}

namespace Crypto {

QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, quint32 iterations, int keyLength) {
    if (iterations < 1 || keyLength < 1)
        throw PlatformError(QStringLiteral("Key derivation failed: iteration count and key length must be positive"));
    // The parameters store pointers, not values: `iter` and `digest` are locals of this function
    // so that they outlive the derivation. The count is widened because it is handed over as a
    // 64-bit parameter.
    uint64_t iter = iterations;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, mutableData(password), size_t(password.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableData(salt), size_t(salt.size())),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    return deriveWithKdf("PBKDF2", params, keyLength);
}

QByteArray deriveHKDFKey(const QString& password, const QByteArray& salt) {
    // Held in a named variable because the parameters point into it; a temporary would be gone
    // before the key is derived. No info parameter is passed, which HKDF treats as empty info.
    const QByteArray ikm = password.toUtf8();
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableData(ikm), size_t(ikm.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableData(salt), size_t(salt.size())),
        OSSL_PARAM_construct_end(),
    };
    return deriveWithKdf("HKDF", params, keySize);
}

QByteArray generateRandomData(int count) {
    QByteArray out(count, '\0');
    // A count of zero or less gives an empty array without asking the generator. On failure this
    // throws, so the zero bytes set above are never returned as random ones.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        failOpenSsl(QStringLiteral("The secure random source failed"));
    return out;
}

QByteArray sealCombined(const QByteArray& key, const QByteArray& plaintext) {
    // Drawn anew for each call, since GCM loses its protection when a nonce repeats under one key.
    const QByteArray nonce = generateRandomData(nonceSize);
    EVP_CIPHER_CTX* ctx = newGcmContext(key, nonce, true);
    // Laid out as nonce, ciphertext, tag: 100 bytes of plaintext give 12 + 100 + 16 = 128.
    QByteArray out(nonceSize + plaintext.size() + tagSize, Qt::Uninitialized);
    try {
        std::memcpy(out.data(), nonce.constData(), nonceSize);
        gcmUpdate(ctx, true, plaintext.constData(), plaintext.size(), out.data() + nonceSize);
        const QByteArray tag = gcmTag(ctx);
        std::memcpy(out.data() + nonceSize + plaintext.size(), tag.constData(), tagSize);
    } catch (...) {
        // The context is a bare pointer, so a throw from the cipher or tag step has to free it
        // here before passing on.
        EVP_CIPHER_CTX_free(ctx);
        throw;
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

QByteArray openCombined(const QByteArray& key, const QByteArray& combined) {
    // The shortest valid box is 28 bytes, nonce and tag around an empty plaintext. It gives length
    // 0 and its tag is still verified; 27 bytes are refused here, before the length could turn
    // negative.
    if (combined.size() < nonceSize + tagSize)
        throw CryptoError::incorrectParameterSize();
    const qint64 length = combined.size() - nonceSize - tagSize;
    EVP_CIPHER_CTX* ctx = newGcmContext(key, combined.left(nonceSize), false);
    QByteArray out(length, Qt::Uninitialized);
    try {
        gcmUpdate(ctx, false, combined.constData() + nonceSize, length, out.data());
        // Decryption has filled `out` by now, but it is returned only if this does not throw, so
        // the caller never gets unverified plaintext.
        gcmVerify(ctx, combined.right(tagSize));
    } catch (...) {
        EVP_CIPHER_CTX_free(ctx);
        throw;
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

struct AesGcmSealer::Context {
    EVP_CIPHER_CTX* ctx = nullptr;
    // Freeing null does nothing, so this also holds when newGcmContext() throws in the constructor
    // and `ctx` was never set.
    ~Context() { EVP_CIPHER_CTX_free(ctx); }
};

// An empty nonce means one is drawn here. A caller that passes its own must not use it twice with
// the same key.
AesGcmSealer::AesGcmSealer(const QByteArray& key, const QByteArray& nonce)
    : m_context(std::make_unique<Context>())
    , m_nonce(nonce.isEmpty() ? generateRandomData(nonceSize) : nonce) {
    m_context->ctx = newGcmContext(key, m_nonce, true);
}

// Defined here because destroying the unique_ptr needs the complete Context, which this source
// alone defines.
AesGcmSealer::~AesGcmSealer() = default;

// Calls continue one stream, so blocks must come in order; where they are cut does not change the
// ciphertext. `out` receives exactly `size` bytes.
void AesGcmSealer::update(const char* in, qint64 size, char* out) {
    failIfArmed();
    gcmUpdate(m_context->ctx, true, in, size, out);
}

// Call once, after the last update(): the tag covers what went through until then.
QByteArray AesGcmSealer::finish() {
    return gcmTag(m_context->ctx);
}

struct AesGcmOpener::Context {
    EVP_CIPHER_CTX* ctx = nullptr;
    ~Context() { EVP_CIPHER_CTX_free(ctx); }
};

// Unlike the sealer, this draws no nonce: it must be the one the data was sealed with, and an
// empty one is refused as the wrong size.
AesGcmOpener::AesGcmOpener(const QByteArray& key, const QByteArray& nonce)
    : m_context(std::make_unique<Context>()) {
    m_context->ctx = newGcmContext(key, nonce, false);
}

AesGcmOpener::~AesGcmOpener() = default;

// The plaintext written to `out` is unproven until finish() returns; a wrong key makes this
// produce garbage, not an error.
void AesGcmOpener::update(const char* in, qint64 size, char* out) {
    failIfArmed();
    gcmUpdate(m_context->ctx, false, in, size, out);
}

// Call once, after all the ciphertext has gone through update(). If it throws, the plaintext
// handed out before must be discarded.
void AesGcmOpener::finish(const QByteArray& tag) {
    gcmVerify(m_context->ctx, tag);
}

} // namespace Crypto
