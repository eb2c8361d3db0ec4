/*
 * Supplies both ends of a loopback market-data exchange for tests. LoopbackSource is a QuoteSource
 * that builds GET /quotes?symbols=… on an UpstreamHttp and turns the reply into one result per
 * symbol. LoopbackHttp performs that request with Qt's network manager. LoopbackProvider serves
 * the route on a TestHttpServer from a price table and status that the test sets. A test calls
 * listen(), passes provider.url() as the source's base URL, then inspects provider.requests and an
 * optional shared log to see what was asked and when.
 */
#pragma once

// A market-data provider of the tests' own on loopback: a QuoteSource that asks
// GET /quotes?symbols=A,B and reads {"A": {"price": 1.5, "reference": 1.4, "asOf": SECONDS}},
// the scriptable HTTP server that answers it, and an UpstreamHttp over QNetworkAccessManager.

#include "TestHttpServer.h"
#include "sources/QuoteSource.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTimeZone>
#include <QUrlQuery>

#include <qcoro/qcoronetworkreply.h>

namespace vantix::testing {

using namespace vantix::server::sources;

class LoopbackHttp : public UpstreamHttp
{
public:
    // Sends one GET and waits with no limit of its own; the 5 s transfer timeout below is what
    // ends a stalled request. Header names are lower-cased so callers can match them, as fetch
    // does with retry-after. A status of 0 means no HTTP reply arrived at all, so only then is a
    // Network error attached; an HTTP error status is left for the caller to classify.
    QCoro::Task<UpstreamReply> get(QUrl url, QList<std::pair<QByteArray, QByteArray>> headers) override
    {
        QNetworkRequest request(url);
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        request.setTransferTimeout(5000);
        // The reply is owned here and deleted when the coroutine frame ends.
        std::unique_ptr<QNetworkReply> reply(m_manager.get(request));
        co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(-1));
        UpstreamReply answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        for (const auto &[name, value] : reply->rawHeaderPairs())
            answer.headers.append({name.toLower(), value});
        answer.body = reply->readAll();
        if (answer.status == 0)
            answer.error = SourceError{SourceError::Kind::Network, 0, std::nullopt, reply->errorString()};
        co_return answer;
    }

private:
    QNetworkAccessManager m_manager;
};

struct LoopbackSourceTraits
{
    QString name = QStringLiteral("alpha");
    QString displayName = QStringLiteral("Alpha Quotes");
    int maxBatch = 10;
    RateLimit rate{100, std::chrono::seconds(1)};
    int requestsPerSymbol = 0; // 0: requestsPerFetch whatever the symbols
    std::chrono::seconds freshness{300};
    int requestsPerFetch = 1;
};

class LoopbackSource : public QuoteSource
{
public:
    explicit LoopbackSource(SourceProfile profile) : QuoteSource(std::move(profile)) {}
    // Maps the traits onto a SourceProfile. A positive requestsPerSymbol replaces the per-fetch
    // cost: requestsPerSymbol 2 gives requestsPerFetch 0 and requestsPerSymbol 2, while the
    // default 0 keeps requestsPerFetch 1. The default base URL is an .invalid host, so a working
    // fetch needs the provider's URL passed in.
    explicit LoopbackSource(const LoopbackSourceTraits &traits)
        : QuoteSource({
              .name = traits.name,
              .displayName = traits.displayName,
              .defaultBaseUrl = QUrl(QStringLiteral("https://quotes.invalid")),
              .maxBatch = traits.maxBatch,
              .documentedRate = traits.rate,
              .requestsPerFetch = traits.requestsPerSymbol > 0 ? 0 : traits.requestsPerFetch,
              .requestsPerSymbol = traits.requestsPerSymbol,
              .needsKey = false,
              .freshness = traits.freshness,
          })
    {
    }

    // Each requested symbol gets an entry. When the request fails, every symbol gets the same
    // transport error or status error. Otherwise each symbol is priced from the body or marked
    // UnknownSymbol.
    QCoro::Task<QHash<QString, SourceResult>>
    fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const override
    {
        QUrl url(baseUrl.toString() + QStringLiteral("/quotes"));
        QUrlQuery query;
        // All symbols go in one comma-joined item, so {A, B} gives symbols=A,B, which the provider
        // splits back on commas. The token is added only for a non-empty key.
        query.addQueryItem(QStringLiteral("symbols"), symbols.join(u','));
        if (!apiKey.isEmpty())
            query.addQueryItem(QStringLiteral("token"), apiKey);
        url.setQuery(query);
        const UpstreamReply reply = co_await http.get(url, {});
        QHash<QString, SourceResult> results;
        auto failAll = [&](SourceError error) {
            for (const QString &symbol : symbols)
                results.insert(symbol, error);
        };
        if (reply.error) {
            failAll(*reply.error);
            co_return results;
        }
        // Any status other than 200 fails the whole batch. 429, 418 and 401 get their own kinds.
        // Every other status, such as 500 or 404, stays ServerError with the status kept as its
        // code.
        if (reply.status != 200) {
            SourceError error{SourceError::Kind::ServerError, reply.status, std::nullopt, {}};
            if (reply.status == 429)
                error.kind = SourceError::Kind::RateLimited;
            else if (reply.status == 418)
                error.kind = SourceError::Kind::Banned;
            else if (reply.status == 401)
                error.kind = SourceError::Kind::Unauthorized;
            // Retry-After is read as whole seconds, so "30" gives 30 s; a non-numeric value parses
            // as 0 s.
            for (const auto &[name, value] : reply.headers)
                if (name == "retry-after")
                    error.retryAfter = std::chrono::seconds(value.toLongLong());
            failAll(error);
            co_return results;
        }
        // A body that is not a JSON object yields an empty object, so every symbol then becomes
        // UnknownSymbol rather than a parse error.
        const QJsonObject body = QJsonDocument::fromJson(reply.body).object();
        for (const QString &symbol : symbols) {
            const QJsonObject quote = body.value(symbol).toObject();
            // A symbol that is missing, or whose value is not an object, has no quote; the error
            // still carries code 200.
            if (quote.isEmpty()) {
                results.insert(symbol, SourceError{SourceError::Kind::UnknownSymbol, 200, std::nullopt, {}});
                continue;
            }
            LiveQuote live;
            live.price = quote.value(QStringLiteral("price")).toDouble();
            // reference stays unset when the member is absent. asOf is whole seconds since the
            // epoch, read as UTC.
            if (quote.contains(QStringLiteral("reference")))
                live.reference = quote.value(QStringLiteral("reference")).toDouble();
            live.asOf = QDateTime::fromSecsSinceEpoch(quote.value(QStringLiteral("asOf")).toInteger(), Qt::UTC);
            results.insert(symbol, live);
        }
        co_return results;
    }

};

// The provider's side: prices by symbol, a status to answer with, and when each request came
// (by the clock the test runs).
class LoopbackProvider
{
public:
    // clock points at the test's millisecond counter, which is divided by 1000 for asOf. It is
    // dereferenced on every request, so it must outlive the provider; without it, requests are
    // stamped 0.
    explicit LoopbackProvider(const qint64 *clock = nullptr) : m_clock(clock)
    {
        // The handler captures this, so the provider must not move while the server runs. Each
        // request is recorded before the answer is built, together with the status in force at
        // that moment. A test can therefore change status between requests and see which request
        // got which answer.
        m_server.route("/quotes", [this](const TestHttpServer::Request &request) {
            const QUrlQuery query(QUrl(QString::fromLatin1(request.target)));
            const QStringList symbols = query.queryItemValue(QStringLiteral("symbols")).split(u',');
            requests.append({m_clock ? *m_clock : 0, symbols, status});
            if (log)
                log->append(name);
            TestHttpServer::Response response;
            response.status = status;
            // Retry-After is sent whenever it is set, even on a 200.
            if (!retryAfter.isEmpty())
                response.headers.append({"Retry-After", retryAfter});
            // A non-200 answer carries no body.
            if (status != 200)
                return response;
            QJsonObject body;
            // Only symbols present in prices appear in the body. The reference is always the price
            // minus 1, so price 10 gives reference 9.
            for (const QString &symbol : symbols)
                if (prices.contains(symbol))
                    body.insert(symbol, QJsonObject{{QStringLiteral("price"), prices.value(symbol)},
                                                    {QStringLiteral("reference"), prices.value(symbol) - 1},
                                                    {QStringLiteral("asOf"), asOfSeconds >= 0 ? asOfSeconds : (m_clock ? *m_clock : 0) / 1000}});
            response.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
            return response;
        });
    }
    bool listen() { return m_server.listen(); }
    QUrl url() const { return m_server.url(); }

    // One logged request: the clock value when it arrived, the symbols split from the query, and
    // the status answered.
    struct Received
    {
        qint64 at;
        QStringList symbols;
        int status;
    };
    // A symbol absent here is left out of the answer, and the source then reports it as
    // UnknownSymbol.
    QHash<QString, double> prices;
    // Applies to every later answer; any value other than 200 sends no prices.
    int status = 200;
    QByteArray retryAfter;
    // Negative: the provider's price is made when it is asked (by the test's clock).
    qint64 asOfSeconds = 1'700'000'000;
    QList<Received> requests;
    // Shared by several providers: who was asked in which order.
    QString name;
    // Not owned; when set, each request appends name to it.
    QStringList *log = nullptr;

private:
    const qint64 *m_clock;
    TestHttpServer m_server;
};

} // namespace vantix::testing
