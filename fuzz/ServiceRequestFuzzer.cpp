// The service's route layer behind the HTTP front end: the request's method, target (path and
// query) and headers as a client may send them, with the client named by X-Forwarded-For as
// from a trusted proxy on loopback, against a real SQLite database in a temporary folder.
// Input: "METHOD TARGET" on the first line, then "name: value" lines.

#include "ClientAddress.h"
#include "FuzzCheck.h"
#include "MarketSimulator.h"
#include "RateLimiter.h"
#include "ServiceRoutes.h"
#include "Storage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

using namespace vantix::server;

namespace {

struct Service
{
    QTemporaryDir folder;
    ServiceConfig config;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<MarketSimulator> market;
    std::unique_ptr<RateLimiter> limiter;
    RecentRows recent;
    std::unique_ptr<ServiceRoutes> routes;

    Service()
    {
        config.demo = true;
        config.trustedProxies = {QHostAddress(QHostAddress::LocalHost)};
        config.releasesDir = folder.filePath(QStringLiteral("releases"));
        QDir().mkpath(config.releasesDir);
        QFile release(config.releasesDir + QStringLiteral("/VANTIX-1.0.tar.gz"));
        FUZZ_CHECK(release.open(QIODevice::WriteOnly) && release.write("archive") == 7);
        config.database.sqlitePath = folder.filePath(QStringLiteral("vantix.db"));
        storage = std::make_unique<Storage>(config.database, QStringLiteral("fuzz"),
                                            Storage::Commits::relaxed);
        FUZZ_CHECK(storage->open());
        market = std::make_unique<MarketSimulator>(config.catalogue, 1);
        // Plenty of tokens, so that requests get past the limiter to the routes behind it.
        limiter = std::make_unique<RateLimiter>(1e9);
        routes = std::make_unique<ServiceRoutes>(config, *storage, *market, *limiter, recent);
    }
};

ServiceRequest requestFrom(const QByteArray &input, const ServiceConfig &config)
{
    ServiceRequest request;
    const QList<QByteArray> lines = input.split('\n');
    const QByteArray &first = lines.first();
    const qsizetype space = first.indexOf(' ');
    request.method = first.left(space);
    // Path and query as the HTTP front end hands them over: the path through a tolerant QUrl,
    // the query as Latin-1 text.
    const QByteArray target = space < 0 ? QByteArray() : first.mid(space + 1);
    const qsizetype question = target.indexOf('?');
    request.path = QUrl::fromEncoded(target.left(question), QUrl::TolerantMode).path();
    request.query = QUrlQuery(question < 0 ? QString() : QString::fromLatin1(target.mid(question + 1)));
    for (qsizetype i = 1; i < lines.size() && request.headers.size() < 100; ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    const QHostAddress proxy(QHostAddress::LocalHost);
    request.client = ClientAddress::resolve(proxy, request.header("x-forwarded-for"), config.trustedProxies);
    FUZZ_CHECK(!request.client.isNull() && !ClientAddress::limitKey(request.client).isEmpty());
    return request;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Qt's SQL drivers are plugins found through the application object.
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Service service;
    const QByteArray input = fuzzInput(data, size);
    const ServiceResponse response = service.routes->handle(requestFrom(input, service.config));
    // What the server's timer does between requests, so that buckets do not pile up.
    service.limiter->settle(*service.storage, QDateTime::currentMSecsSinceEpoch());
    FUZZ_CHECK(response.status >= 200 && response.status < 600 && response.status != 500);
    // A release download never names a file outside the releases folder.
    if (!response.filePath.isEmpty())
        FUZZ_CHECK(QFileInfo(response.filePath).absolutePath() == QDir(service.config.releasesDir).absolutePath());
    if (response.contentType == "application/json")
        FUZZ_CHECK(!QJsonDocument::fromJson(response.body).isNull());
    return 0;
}
