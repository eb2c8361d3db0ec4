/*
 * Converts the update document between JSON bytes and UpdateResponse. Decoding runs a member
 * reader inside JsonReader::decode, and encoding writes a QJsonObject with the same four keys as
 * compact JSON.
 */
#include "protocol/UpdateDocument.h"

#include "protocol/JsonReader.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vantix {

using namespace Qt::StringLiterals;

Result<UpdateResponse> decodeUpdateResponse(const QByteArray &body)
{
    return JsonReader::decode<UpdateResponse>(body, u"update information"_s, [](const JsonReader &r) {
        // The lambda reads the key as a string, parses it strictly and hands key and reason to
        // r.fail when the text is invalid or has no scheme. For example, "/files/app.zip" is
        // relative, so it fails.
        auto absoluteUrl = [&](QLatin1StringView key) {
            const QUrl url(r.string(key), QUrl::StrictMode);
            if (!url.isValid() || url.isRelative())
                r.fail(key, u"is not an absolute web address"_s);
            return url;
        };
        UpdateResponse response;
        response.latestVersion = r.string("latestVersion"_L1);
        response.latestBuild = r.integer("latestBuild"_L1);
        response.downloadUrl = absoluteUrl("downloadUrl"_L1);
        response.checksumUrl = absoluteUrl("checksumUrl"_L1);
        return response;
    });
}

QByteArray encodeUpdateResponse(const UpdateResponse &response)
{
    // FullyEncoded writes the addresses percent-encoded, which keeps them parseable by the
    // StrictMode parse that decoding applies.
    return QJsonDocument(QJsonObject{{u"latestVersion"_s, response.latestVersion},
                                     {u"latestBuild"_s, response.latestBuild},
                                     {u"downloadUrl"_s, response.downloadUrl.toString(QUrl::FullyEncoded)},
                                     {u"checksumUrl"_s, response.checksumUrl.toString(QUrl::FullyEncoded)}})
        .toJson(QJsonDocument::Compact);
}

} // namespace vantix
