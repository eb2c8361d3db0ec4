#pragma once

#include "model/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace vantix {

// Ed25519 signing keys and signatures of releases (libsodium), and the published checksum text
// that carries the archive's digest with its signature:
//
//   <64 lower-case hex digits>  <archive name>
//   ed25519:<base64 signature over the 64 hex characters>
namespace release {

inline constexpr qsizetype publicKeySize = 32;
inline constexpr qsizetype secretKeySize = 64; // seed, then public key
inline constexpr qsizetype signatureSize = 64;

struct KeyPair
{
    QByteArray secretKey;
    QByteArray publicKey;
};

KeyPair generateKeyPair();
QByteArray sign(const QByteArray &message, const QByteArray &secretKey);
// True when `signature` is a valid signature of `message` by any of `trustedKeys`.
bool verify(const QByteArray &message, const QByteArray &signature,
            const QList<QByteArray> &trustedKeys);

// One line of base64; the secret key is refused unless its public half matches its seed.
std::optional<QByteArray> decodePublicKey(QByteArrayView base64);
std::optional<QByteArray> decodeSecretKey(QByteArrayView base64);
Result<QByteArray> readSecretKeyFile(const QString &path);
Result<QByteArray> readPublicKeyFile(const QString &path);

// Strict base64 (standard alphabet, padded); nullopt for anything else.
std::optional<QByteArray> decodeBase64(QByteArrayView text);

// The checksum text as the release tool writes it.
QByteArray checksumText(const QString &hexDigest, const QString &archiveName,
                        const QByteArray &secretKey);
// The expected digest: the first token of the text when split at spaces, line feeds and tabs
// (a carriage return is part of a token). nullopt when there is no token.
std::optional<QString> checksumToken(const QString &text);
// Every "ed25519:" signature line of the text, decoded; lines that do not decode are skipped.
QList<QByteArray> checksumSignatures(const QString &text);
// Whether the text carries a valid signature by a trusted key over `hexDigest` (lower case).
bool checksumSignedBy(const QString &text, const QString &hexDigest,
                      const QList<QByteArray> &trustedKeys);

} // namespace release
} // namespace vantix
