// The published checksum text: its digest token and its signature lines.

#include "FuzzCheck.h"
#include "bundle/ReleaseSignature.h"

#include <QString>

using namespace vantix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const release::KeyPair keys = release::generateKeyPair();
    const QString text = QString::fromUtf8(fuzzInput(data, size));
    const auto token = release::checksumToken(text);
    if (token)
        FUZZ_CHECK(!token->isEmpty());
    for (const QByteArray &signature : release::checksumSignatures(text))
        FUZZ_CHECK(signature.size() == release::signatureSize);
    // Nobody but the holder of the fresh key can have signed this text.
    FUZZ_CHECK(!release::checksumSignedBy(text, token.value_or(QString()), {keys.publicKey}));
    return 0;
}
