#pragma once

#include "QuotePoller.h"
#include "model/Result.h"
#include "sources/QuoteSource.h"

#include <QHash>
#include <QProcessEnvironment>
#include <QUrl>

#include <chrono>
#include <optional>

namespace vantix::server {

// What the operator says about the market-data providers: keys, other addresses, rates and a
// freshness limit for tests. Keys go to their provider only: they are never logged and never
// part of an answer to clients.
struct ProviderSettings
{
    QHash<QString, QUrl> urls;
    QHash<QString, QString> keys;
    QHash<QString, sources::RateLimit> rates;
    // Replaces every provider's freshness limit.
    std::optional<std::chrono::seconds> staleAfter;

    // "NAME=URL" of --provider-url.
    Status addUrl(const QString &option);
    // {"providers": {"finnhub": {"key": "…", "url": "…", "requests": 30, "perSeconds": 1}}}.
    // Refused when users other than its owner may read it: it holds keys.
    Status readFile(const QString &path);
    // VANTIX_SERVER_<NAME>_KEY for each provider name, over what the file said.
    void readEnvironment(const QProcessEnvironment &environment, const QStringList &names);

    // The providers among `known` this server can use (those needing a key only with one).
    // Settings that name an unknown provider are refused.
    Result<QHash<QString, ProviderSetup>>
    setups(const QList<const sources::QuoteSource *> &known) const;
};

} // namespace vantix::server
