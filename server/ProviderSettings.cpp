/*
 * Collects the operator's provider settings from three sources: the --provider-url option, a JSON
 * file and the environment. They go into the urls, keys and rates maps, and a later write for the
 * same name replaces an earlier one. setups() checks every name in those maps against the known
 * sources, then builds one ProviderSetup per usable source. Any setting not given falls back to
 * that source's own default. Error messages name the file, the provider and the field.
 */
#include "ProviderSettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace vantix::server {

using namespace Qt::StringLiterals;

namespace {

bool isProviderName(const QString &name)
{
    // A lower-case letter followed by at most 31 lower-case letters or digits: "coinbase" passes,
    // "Coinbase", "9x" and an empty name do not.
    static const QRegularExpression pattern(u"^[a-z][a-z0-9]{0,31}$"_s);
    return pattern.match(name).hasMatch();
}

Result<QUrl> providerUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"http"_s && url.scheme() != u"https"_s) ||
        url.host().isEmpty())
        return Error{Error::Kind::Usage,
                     u"“%1” is not a provider address such as https://api.example.com"_s.arg(text)};
    return url;
}

} // namespace

Status ProviderSettings::addUrl(const QString &option)
{
    // The option is split at its first '=', so the URL part may itself contain '='. Without any
    // '=', left(-1) returns the whole text, so the check on equals is what refuses it.
    const qsizetype equals = option.indexOf(u'=');
    const QString name = option.left(equals);
    if (equals < 0 || !isProviderName(name))
        return Error{Error::Kind::Usage,
                     u"--provider-url wants NAME=URL with a lower-case provider name, for "
                     "example coinbase=http://127.0.0.1:9000"_s};
    // Everything after the first '=' is the URL; "a=" gives an empty text, which providerUrl()
    // refuses.
    auto url = providerUrl(option.mid(equals + 1));
    if (!url)
        return url.error();
    urls.insert(name, url.value());
    return Done{};
}

Status ProviderSettings::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{Error::Kind::File,
                     u"Cannot read the provider settings %1: %2"_s.arg(path, file.errorString())};
    // Any read or write bit for group or others refuses the file; modes 600 and 400 pass.
    if (file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                              QFile::WriteOther))
        return Error{Error::Kind::File,
                     u"The provider settings %1 hold keys and other users may read them: "
                     "chmod 600 %1"_s.arg(path)};
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    const auto problem = [&](const QString &what) {
        return Error{Error::Kind::File, u"The provider settings %1: %2"_s.arg(path, what)};
    };
    // Both an unparsable file and valid JSON that is not an object end here; the parser's message
    // is shown only when parsing failed.
    if (!document.isObject())
        return problem(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                     : u"not a JSON object"_s);
    const QJsonValue providers = document.object().value("providers"_L1);
    if (!providers.isObject())
        return problem(u"“providers” is missing or not an object"_s);
    const QJsonObject byName = providers.toObject();
    for (auto it = byName.constBegin(); it != byName.constEnd(); ++it) {
        const QString name = it.key();
        if (!isProviderName(name))
            return problem(u"“%1” is not a lower-case provider name"_s.arg(name));
        if (!it.value().isObject())
            return problem(u"providers.%1 is not an object"_s.arg(name));
        const QJsonObject provider = it.value().toObject();
        // The key's value never appears in a message.
        if (const QJsonValue key = provider.value("key"_L1); !key.isUndefined()) {
            // A key that is present must be a string that is not blank; the stored key is trimmed.
            if (!key.isString() || key.toString().trimmed().isEmpty())
                return problem(u"providers.%1.key is not a text"_s.arg(name));
            keys.insert(name, key.toString().trimmed());
        }
        if (const QJsonValue url = provider.value("url"_L1); !url.isUndefined()) {
            // A non-string url gives an empty text from toString(), which providerUrl() refuses as
            // well; both cases share one message.
            auto parsed = providerUrl(url.toString());
            if (!url.isString() || !parsed)
                return problem(u"providers.%1.url is not an http(s) address"_s.arg(name));
            urls.insert(name, parsed.value());
        }
        const QJsonValue requests = provider.value("requests"_L1);
        const QJsonValue per = provider.value("perSeconds"_L1);
        const auto whole = [](const QJsonValue &value) {
            const double number = value.toDouble(-1);
            return value.isDouble() && number >= 1 && number <= 1e9 && number == std::floor(number);
        };
        // Once either field is present, requests is required; perSeconds alone is refused.
        // {"requests": 30} means 30 requests per 1 second.
        if (!requests.isUndefined() || !per.isUndefined()) {
            if (!whole(requests) || !(per.isUndefined() || whole(per)))
                return problem(u"providers.%1: requests and perSeconds must be whole numbers "
                               "of 1 or more"_s.arg(name));
            rates.insert(name, {int(requests.toDouble()),
                                std::chrono::seconds(qint64(per.isUndefined() ? 1 : per.toDouble()))});
        }
    }
    return Done{};
}

void ProviderSettings::readEnvironment(const QProcessEnvironment &environment,
                                       const QStringList &names)
{
    for (const QString &name : names) {
        // The variable name upper-cases the provider name, as in finnhub to
        // VANTIX_SERVER_FINNHUB_KEY. A blank or missing value leaves any key from the file in
        // place.
        const QString key = environment.value(u"VANTIX_SERVER_%1_KEY"_s.arg(name.toUpper())).trimmed();
        if (!key.isEmpty())
            keys.insert(name, key);
    }
}

Result<QHash<QString, ProviderSetup>>
ProviderSettings::setups(const QList<const sources::QuoteSource *> &known) const
{
    QSet<QString> names;
    for (const auto *source : known)
        names.insert(source->name());
    // All three maps are checked before anything is built, so one misspelt provider name in any
    // setting refuses the whole set.
    for (const QStringList &named : {urls.keys(), keys.keys(), rates.keys()})
        for (const QString &name : named)
            if (!names.contains(name))
                return Error{Error::Kind::Usage,
                             u"There is no market-data provider called “%1”"_s.arg(name)};
    QHash<QString, ProviderSetup> result;
    for (const auto *source : known) {
        const QString name = source->name();
        const QString key = keys.value(name);
        // A source that needs a key and has none is left out without an error, so it is never
        // polled.
        if (source->needsKey() && key.isEmpty())
            continue;
        ProviderSetup setup;
        setup.source = source;
        // Each missing setting falls back to the source's default; a set staleAfter overrides the
        // freshness of every provider.
        setup.baseUrl = urls.value(name, source->defaultBaseUrl());
        setup.key = key;
        setup.rate = rates.value(name, source->documentedRate());
        setup.freshness = staleAfter.value_or(source->freshness());
        result.insert(name, setup);
    }
    return result;
}

} // namespace vantix::server
