/*
 * Signs and verifies release data with Ed25519 through libsodium, reads key files, and writes and
 * reads the published checksum text. Key files pass through readKeyLine and then decodePublicKey
 * or decodeSecretKey, which both rest on the strict decodeBase64. On the reading side,
 * checksumToken gives the expected digest and checksumSignatures collects the signature lines;
 * checksumSignedBy accepts the text when verify finds any of those signatures valid under any
 * trusted key.
 */
#include "bundle/ReleaseSignature.h"

#include <QFile>

#include <sodium.h>

namespace vantix::release {

using namespace Qt::StringLiterals;

namespace {

void ensureSodium()
{
    // Idempotent and thread-safe; failing means no usable random source at all.
    if (sodium_init() < 0)
        qFatal("libsodium could not be initialised");
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// Trims surrounding whitespace so the trailing newline of a key file never reaches the strict
// base64 check; `what` only names the file in the error text.
Result<QByteArray> readKeyLine(const QString &path, const char *what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{Error::Kind::File, u"The %1 %2 could not be read: %3"_s.arg(
                                            QLatin1StringView(what), path, file.errorString())};
    // A key file is one short line; anything longer is not one.
    const QByteArray text = file.read(4096).trimmed();
    return text;
}

} // namespace

std::optional<QByteArray> decodeBase64(QByteArrayView text)
{
    auto decoded =
        QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    // Re-encoding must reproduce the input exactly, and the re-encoded form is always padded and
    // has no whitespace, so unpadded or wrapped text is refused.
    if (!decoded || decoded.decoded.toBase64() != text)
        return std::nullopt;
    return std::move(decoded.decoded);
}

KeyPair generateKeyPair()
{
    ensureSodium();
    KeyPair pair;
    pair.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    pair.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(pair.publicKey.data()),
                        reinterpret_cast<unsigned char *>(pair.secretKey.data()));
    return pair;
}

QByteArray sign(const QByteArray &message, const QByteArray &secretKey)
{
    ensureSodium();
    Q_ASSERT(secretKey.size() == secretKeySize);
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    // Detached form: only the 64-byte signature is written, and the length pointer is null because
    // that size is fixed.
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         bytes(message), size_t(message.size()), bytes(secretKey));
    return signature;
}

bool verify(const QByteArray &message, const QByteArray &signature,
            const QList<QByteArray> &trustedKeys)
{
    ensureSodium();
    // A wrong-length signature fails before any key is tried; an empty key list also gives false,
    // and keys of the wrong length are skipped.
    if (signature.size() != signatureSize)
        return false;
    return std::any_of(trustedKeys.begin(), trustedKeys.end(), [&](const QByteArray &key) {
        return key.size() == publicKeySize &&
               crypto_sign_verify_detached(bytes(signature), bytes(message), size_t(message.size()),
                                           bytes(key)) == 0;
    });
}

std::optional<QByteArray> decodePublicKey(QByteArrayView base64)
{
    auto key = decodeBase64(base64);
    if (!key || key->size() != publicKeySize)
        return std::nullopt;
    return key;
}

std::optional<QByteArray> decodeSecretKey(QByteArrayView base64)
{
    ensureSodium();
    auto key = decodeBase64(base64);
    if (!key || key->size() != secretKeySize)
        return std::nullopt;
    // Rebuild the pair from the seed: a damaged file must not sign with a mismatched half.
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    QByteArray rebuilt(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    // The seed is the key's first 32 bytes; rebuilding the pair from it and comparing all 64 bytes
    // in constant time refuses a stored public half that does not belong to the seed.
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                             reinterpret_cast<unsigned char *>(rebuilt.data()), bytes(*key));
    const bool matches =
        sodium_memcmp(rebuilt.constData(), key->constData(), size_t(key->size())) == 0;
    // The rebuilt copy holds the seed, so it is wiped whether or not it matched.
    sodium_memzero(rebuilt.data(), size_t(rebuilt.size()));
    if (!matches)
        return std::nullopt;
    return key;
}

Result<QByteArray> readSecretKeyFile(const QString &path)
{
    auto text = readKeyLine(path, "signing key");
    if (!text)
        return text.error();
    auto key = decodeSecretKey(text.value());
    if (!key)
        return Error{Error::Kind::Usage, u"%1 does not hold an Ed25519 signing key."_s.arg(path)};
    return *key;
}

Result<QByteArray> readPublicKeyFile(const QString &path)
{
    auto text = readKeyLine(path, "public key");
    if (!text)
        return text.error();
    auto key = decodePublicKey(text.value());
    if (!key)
        return Error{Error::Kind::Usage, u"%1 does not hold an Ed25519 public key."_s.arg(path)};
    return *key;
}

QByteArray checksumText(const QString &hexDigest, const QString &archiveName,
                        const QByteArray &secretKey)
{
    // The digest is signed exactly as given, and checksumSignedBy lowercases its digest, so only a
    // lower-case digest here verifies later.
    const QByteArray digest = hexDigest.toLatin1();
    return digest + "  " + archiveName.toUtf8() +
           "\ned25519:" + sign(digest, secretKey).toBase64() + '\n';
}

std::optional<QString> checksumToken(const QString &text)
{
    // Skips leading separators, then runs to the next one: "  abc123  bar.tar.gz\n" gives
    // "abc123", and text made only of separators gives nullopt.
    qsizetype start = 0;
    const auto isSeparator = [](QChar c) { return c == u' ' || c == u'\n' || c == u'\t'; };
    while (start < text.size() && isSeparator(text[start]))
        ++start;
    if (start == text.size())
        return std::nullopt;
    qsizetype end = start;
    while (end < text.size() && !isSeparator(text[end]))
        ++end;
    return text.mid(start, end - start);
}

QList<QByteArray> checksumSignatures(const QString &text)
{
    QList<QByteArray> signatures;
    const auto prefix = "ed25519:"_L1;
    for (QStringView line : QStringView(text).split(u'\n')) {
        // The carriage return of CRLF text is dropped, and the prefix must start the line, so an
        // indented signature line is ignored.
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!line.startsWith(prefix))
            continue;
        if (auto signature = decodeBase64(line.mid(prefix.size()).toLatin1());
            signature && signature->size() == signatureSize)
            signatures.append(*signature);
    }
    return signatures;
}

bool checksumSignedBy(const QString &text, const QString &hexDigest,
                      const QList<QByteArray> &trustedKeys)
{
    // Lowercased so an upper-case digest still matches a signature over lower-case hex; only the
    // signature lines are consulted, not the text's digest line.
    const QByteArray message = hexDigest.toLower().toLatin1();
    const auto signatures = checksumSignatures(text);
    return std::any_of(signatures.begin(), signatures.end(), [&](const QByteArray &signature) {
        return verify(message, signature, trustedKeys);
    });
}

} // namespace vantix::release
