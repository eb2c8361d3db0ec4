#include "UpdateChecker.h"

#include "JsonReader.h"
#include "MarketDataProvider.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace vantix {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

QString updatePlatform()
{
    return QStringLiteral(VANTIX_UPDATE_PLATFORM);
}

int compareVersionText(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Compare values without converting: drop leading zeros, then length, then digits.
            QStringView da = QStringView(a).mid(i, ei - i), db = QStringView(b).mid(j, ej - j);
            while (da.size() > 1 && da.front() == u'0')
                da = da.mid(1);
            while (db.size() > 1 && db.front() == u'0')
                db = db.mid(1);
            if (da.size() != db.size())
                return da.size() < db.size() ? -1 : 1;
            if (int c = da.compare(db); c != 0)
                return c < 0 ? -1 : 1;
            i = ei, j = ej;
            continue;
        }
        const char32_t ca = a[i].toCaseFolded().unicode(), cb = b[j].toCaseFolded().unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i, ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

bool isNewerRelease(const QString &latestVersion, qint64 latestBuild,
                    const QString &currentVersion, qint64 currentBuild)
{
    if (latestBuild != currentBuild)
        return latestBuild > currentBuild;
    return compareVersionText(latestVersion, currentVersion) > 0;
}

qint64 parseBuildNumber(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return 0;
    QStringView digits = *text;
    if (digits.front() == u'+' || digits.front() == u'-')
        digits = digits.mid(1);
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        }))
        return 0;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok, 10);
    return ok ? value : 0;
}

Result<UpdateResponse> decodeUpdateResponse(const QByteArray &body)
{
    return JsonReader::decode<UpdateResponse>(body, u"update information"_s, [](const JsonReader &r) {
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
    return QJsonDocument(QJsonObject{{u"latestVersion"_s, response.latestVersion},
                                     {u"latestBuild"_s, response.latestBuild},
                                     {u"downloadUrl"_s, response.downloadUrl.toString(QUrl::FullyEncoded)},
                                     {u"checksumUrl"_s, response.checksumUrl.toString(QUrl::FullyEncoded)}})
        .toJson(QJsonDocument::Compact);
}

UpdateChecker::UpdateChecker() : m_session(10s, 15s) {}

QUrl UpdateChecker::updateURL(const QUrl &baseURL, const QString &currentVersion, qint64 currentBuild)
{
    QUrl url = MarketDataProvider::endpoint(baseURL, u"/api/v1/app/update"_s);
    QUrlQuery query;
    // Query values are percent-encoded in full: a "+" or "&" in a version stays part of it.
    auto encoded = [](const QString &value) {
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    query.addQueryItem(u"platform"_s, encoded(updatePlatform()));
    query.addQueryItem(u"version"_s, encoded(currentVersion));
    query.addQueryItem(u"build"_s, QString::number(currentBuild));
    url.setQuery(query);
    return url;
}

QCoro::Task<Result<UpdateResponse>> UpdateChecker::fetchUpdate(QUrl baseURL, QString currentVersion,
                                                               qint64 currentBuild)
{
    const QUrl url = updateURL(baseURL, currentVersion, currentBuild);
    if (!url.isValid())
        co_return Error{Error::Kind::Transport, u"The update address is not valid."_s};
    auto body = successfulBody(co_await m_session.send(QNetworkRequest(url)));
    if (!body)
        co_return body.error();
    co_return decodeUpdateResponse(body.value());
}

} // namespace vantix
