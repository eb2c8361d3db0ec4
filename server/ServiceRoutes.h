#pragma once

#include "BootstrapCache.h"
#include "LiveQuoteBook.h"
#include "MarketSimulator.h"
#include "RateLimiter.h"
#include "ServiceConfig.h"
#include "ShortLivedCache.h"
#include "Storage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QUrlQuery>

namespace vantix::server {

struct ServiceRequest
{
    QByteArray method;
    QString path;
    QUrlQuery query;
    // Header names in lower case, in the order received; a request has only a few.
    QList<std::pair<QByteArray, QByteArray>> headers;
    bool secure = false;
    // The client: the connection's address, or the one a trusted proxy forwarded for.
    QHostAddress client;
    // The address the connection reached, when the service listens on every address.
    QHostAddress localAddress;

    // The first of repeated headers counts; names compare case-insensitively.
    const QByteArray *find(QByteArrayView name) const
    {
        for (const auto &[received, value] : headers)
            if (received.compare(name, Qt::CaseInsensitive) == 0)
                return &value;
        return nullptr;
    }
    QByteArray header(QByteArrayView name) const
    {
        const QByteArray *value = find(name);
        return value ? *value : QByteArray();
    }
    bool hasHeader(QByteArrayView name) const { return find(name) != nullptr; }
};

struct ServiceResponse
{
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // When set, the body is this file's content (a published release file).
    QString filePath;
};

// An account with what its bootstrap documents take from it, worked out once per read: the
// selection as the current catalogue has it and the document cache's key for it.
struct AccountView
{
    Account account;
    QStringList selection;
    // Some selected instrument has no price: its quote is dated to the second.
    bool anyPriceless = false;
    QString documentKey;
};

// Accounts and installations a server process read from the database lately, shared by its
// worker threads: what another server process or an admin command changes reaches this one
// within kLifetimeMs.
struct RecentRows
{
    static constexpr qint64 kLifetimeMs = 1000;
    // By "demo" or "key:" and the app key's hash.
    ShortLivedCache<AccountView> accounts{kLifetimeMs, 10'000};
    ShortLivedCache<Installation> installations{kLifetimeMs, 10'000};

    void clear()
    {
        accounts.clear();
        installations.clear();
    }
};

// What the service answers to each request: the application's endpoints, the account page and
// the release downloads. Every error answer is JSON with a "message"; a database failure is a
// 503 and the next request tries the database again.
class ServiceRoutes
{
public:
    // `live` holds the quotes of instruments with live sources (none without).
    ServiceRoutes(const ServiceConfig &config, Storage &storage, MarketSimulator &market,
                  RateLimiter &limiter, RecentRows &recent, const LiveQuoteBook *live = nullptr);

    ServiceResponse handle(const ServiceRequest &request);

    static QString newAppKey();
    static bool looksLikeAppKey(const QString &key);
    static QString hashOf(const QString &secret);
    // A release file name: nothing that could name another folder or a hidden file.
    static bool isReleaseFileName(const QString &name);
    // Known instrument ids of a selection header, in catalogue order; unknown ones dropped.
    static QStringList parseSelection(const QByteArray &header, const Catalogue &catalogue);

private:
    ServiceResponse bootstrap(const ServiceRequest &request, qint64 now);
    ServiceResponse accountLink(const ServiceRequest &request, qint64 now);
    ServiceResponse accountPage(const ServiceRequest &request, qint64 now);
    ServiceResponse update(const ServiceRequest &request);
    ServiceResponse releaseFile(const ServiceRequest &request);

    struct Authorised
    {
        AccountView view;
        // Read a moment ago rather than for this request.
        bool cached = false;
    };
    // The answer while the database fails. What was read before is not trusted after it (the
    // database may come back restored from a backup).
    ServiceResponse unavailable(const Error &error);
    // The account a request speaks for, or the answer that refuses it.
    std::variant<Authorised, ServiceResponse> authorise(const ServiceRequest &request, qint64 now);
    Result<std::optional<Installation>> installation(const QString &installId, qint64 now);
    QString baseUrl(const ServiceRequest &request) const;
    AccountView viewOf(Account account) const;
    wire::BootstrapResponse bootstrapDocument(const Account &account, const QString &installId,
                                              const QStringList &selection, qint64 now);
    void setLivePrice(wire::QuotePayload &quote, qint64 now) const;

    const ServiceConfig &m_config;
    Storage &m_storage;
    MarketSimulator &m_market;
    RateLimiter &m_limiter;
    RecentRows &m_recent;
    const LiveQuoteBook *m_live;
    BootstrapCache m_documents;
};

ServiceResponse jsonError(int status, const QString &message);

} // namespace vantix::server
