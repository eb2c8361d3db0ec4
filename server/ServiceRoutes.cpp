/*
 * Turns each service request into a response, choosing a handler by exact path and then by method.
 * Handlers that serve the app first pass authorise(), which checks the shared bearer token and
 * then the app key. The account and installation views are looked up in `m_recent` before
 * `m_storage`. Bootstrap then takes a token from the rate limiter, records the installation,
 * stores a changed selection, and asks `m_documents` for a document under a key built from the
 * account view and the live quotes. Any storage failure goes through unavailable(), which empties
 * `m_recent` and answers 503. Account links are random secrets kept only as hashes, which the
 * account page later consumes.
 */
#include "ServiceRoutes.h"

#include "AccountPage.h"
#include "ClientAddress.h"
#include "protocol/ServiceProtocol.h"
#include "protocol/UpdateDocument.h"
#include "protocol/WireFormats.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLoggingCategory>
#include <QTimeZone>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

namespace vantix::server {

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcService, "vantix.server")

constexpr qint64 kAccountLinkLifetimeMs = 10 * 60 * 1000;
// Links of one account that may be alive at once.
constexpr int kMaxLiveAccountLinks = 10;
// After its burst, an address may start one new installation this often.
constexpr double kNewInstallRefillSeconds = 60;
// The last-seen time of an installation is written at most this often.
constexpr qint64 kLastSeenResolutionMs = 60 * 60 * 1000;

const QString kUnavailable =
    u"VANTIX is temporarily unavailable. Please try again in a minute."_s;

// Sets only the body; status, content type and headers keep whatever a default ServiceResponse
// holds, so callers set a non-default status themselves.
ServiceResponse json(QByteArray body)
{
    ServiceResponse response;
    response.body = std::move(body);
    return response;
}

// HTTP requires the Allow header on a 405; here it always names the single method the matched path
// answers.
ServiceResponse methodNotAllowed(const QByteArray &allowed)
{
    ServiceResponse response = jsonError(405, u"This address only answers %1 requests."_s
                                                  .arg(QString::fromLatin1(allowed)));
    response.headers.append({QByteArray("Allow"), allowed});
    return response;
}

// 8 to 64 letters, digits or hyphens. bootstrap() treats any other header value, including an
// absent one, as a new installation and replaces it with an upper-case UUID, which is 36
// characters and so passes this check on later requests.
bool isValidInstallId(const QString &id)
{
    static const QRegularExpression pattern(u"^[A-Za-z0-9-]{8,64}$"_s);
    return pattern.match(id).hasMatch();
}

// Folds the XOR of every byte pair into one value rather than stopping at the first mismatch, so
// the time taken depends on the length and not on how many leading bytes match. Inputs of
// different sizes return at once.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

// The status is the caller's; the message is encoded through wire::encodeMessage, so every error
// has the same shape.
ServiceResponse jsonError(int status, const QString &message)
{
    ServiceResponse response;
    response.status = status;
    response.body = wire::encodeMessage(message);
    return response;
}

ServiceRoutes::ServiceRoutes(const ServiceConfig &config, Storage &storage, MarketSimulator &market,
                             RateLimiter &limiter, RecentRows &recent, const LiveQuoteBook *live)
    : m_config(config), m_storage(storage), m_market(market), m_limiter(limiter), m_recent(recent),
      m_live(live)
{
}

// Builds "VANTIXAPP" followed by four groups, each a hyphen and six characters drawn by the system
// generator from the 36 upper-case letters and digits. That is 24 random characters, and the
// result always matches looksLikeAppKey().
QString ServiceRoutes::newAppKey()
{
    static constexpr char16_t alphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString key = u"VANTIXAPP"_s;
    auto *random = QRandomGenerator::system();
    for (int group = 0; group < 4; ++group) {
        key += u'-';
        for (int i = 0; i < 6; ++i)
            key += QChar(alphabet[random->bounded(36)]);
    }
    return key;
}

// authorise() trims and upper-cases the header before this check, so a key typed in lower case
// still passes.
bool ServiceRoutes::looksLikeAppKey(const QString &key)
{
    static const QRegularExpression pattern(u"^VANTIXAPP(-[A-Z0-9]{6}){4}$"_s);
    return pattern.match(key).hasMatch();
}

// SHA-256 of the UTF-8 bytes as lower-case hex. App keys and link tokens are stored and looked up
// only in this form.
QString ServiceRoutes::hashOf(const QString &secret)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Must start with a letter or digit, be at most 200 characters and contain no "..". The allowed
// characters exclude '/', so releaseFile() can append the name directly to releasesDir.
bool ServiceRoutes::isReleaseFileName(const QString &name)
{
    static const QRegularExpression pattern(u"^[A-Za-z0-9][A-Za-z0-9._+-]{0,199}$"_s);
    return pattern.match(name).hasMatch() && !name.contains(u".."_s);
}

// Each comma-separated part is trimmed and mapped through currentId(), and ids the catalogue does
// not hold are dropped. A set removes duplicates, and the result follows catalogue order rather
// than header order. Example: header "b, a, x, a" over a catalogue listing a then b gives [a, b].
QStringList ServiceRoutes::parseSelection(const QByteArray &header, const Catalogue &catalogue)
{
    QSet<QString> wanted;
    for (const QByteArray &part : header.split(',')) {
        const QString id = catalogue.currentId(QString::fromUtf8(part.trimmed()));
        if (catalogue.find(id))
            wanted.insert(id);
    }
    QStringList ids;
    for (const auto &entry : catalogue.entries())
        if (wanted.contains(entry.instrument.id))
            ids.append(entry.instrument.id);
    return ids;
}

// Reads the clock once, so every step of one request sees the same time. Only "/releases/" is
// matched by prefix; every other path must match exactly.
ServiceResponse ServiceRoutes::handle(const ServiceRequest &request)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString &path = request.path;
    const QByteArray &method = request.method;
    if (path == ServiceProtocol::kBootstrapPath)
        return method == "GET" ? bootstrap(request, now) : methodNotAllowed("GET");
    if (path == ServiceProtocol::kAccountLinkPath)
        return method == "POST" ? accountLink(request, now) : methodNotAllowed("POST");
    if (path == ServiceProtocol::kUpdatePath)
        return method == "GET" ? update(request) : methodNotAllowed("GET");
    if (path == u"/account"_s)
        return method == "GET" ? accountPage(request, now) : methodNotAllowed("GET");
    if (path.startsWith(u"/releases/"_s))
        return method == "GET" ? releaseFile(request) : methodNotAllowed("GET");
    return jsonError(404, u"There is nothing at this address."_s);
}

// Clearing `m_recent` makes the next requests read accounts and installations from storage again
// instead of trusting views cached before the failure.
ServiceResponse ServiceRoutes::unavailable(const Error &error)
{
    // For the operator: the client only learns that the service is away.
    qCWarning(lcService).noquote() << error.message;
    m_recent.clear();
    ServiceResponse response = jsonError(503, kUnavailable);
    response.headers.append({QByteArray("Retry-After"), QByteArray("30")});
    return response;
}

// The checks run in a fixed order: the bearer token (401), then a missing key, which is allowed
// only in demo mode and maps to the shared demo account, then the key's format, and only then a
// lookup. The disabled check comes after caching, so a disabled account is cached but is still
// refused on each request.
std::variant<ServiceRoutes::Authorised, ServiceResponse>
ServiceRoutes::authorise(const ServiceRequest &request, qint64 now)
{
    const QByteArray expected = "Bearer " + m_config.apiToken.toUtf8();
    if (!constantTimeEquals(request.header(ServiceProtocol::kAuthorizationHeader), expected))
        return jsonError(401, u"This copy of the app may not use this VANTIX service."_s);

    // Normalised here, before both the format check and the hash, so spacing and letter case never
    // make two lookups of the same key differ.
    const QString key = QString::fromUtf8(request.header(ServiceProtocol::kAppKeyHeader)).trimmed().toUpper();
    if (key.isEmpty() && !m_config.demo)
        return jsonError(403, u"Add your app key in Settings to see prices. The operator of "
                              "this VANTIX service can give you one."_s);
    if (!key.isEmpty() && !looksLikeAppKey(key))
        return jsonError(403, u"This app key is not valid. Check it in Settings: it looks "
                              "like VANTIXAPP-XXXXXX-XXXXXX-XXXXXX-XXXXXX."_s);

    const QString keyHash = key.isEmpty() ? QString() : hashOf(key);
    // The cache key holds the hash, never the raw key; "demo" cannot collide with a "key:" entry.
    const QString lookup = key.isEmpty() ? u"demo"_s : u"key:"_s + keyHash;
    Authorised authorised;
    if (auto recent = m_recent.accounts.find(lookup, now)) {
        authorised = {*std::move(recent), true};
    } else if (key.isEmpty()) {
        auto demo = m_storage.ensureAccount(kDemoEmail, u"Demo"_s, now);
        if (!demo)
            return unavailable(demo.error());
        authorised.view = viewOf(demo.value());
    } else {
        auto found = m_storage.accountByKeyHash(keyHash);
        if (!found)
            return unavailable(found.error());
        if (!found.value())
            return jsonError(403, u"This app key is not known to this VANTIX service. Check it "
                                  "in Settings or ask the operator for a new one."_s);
        authorised.view = viewOf(*found.value());
    }
    // `cached` tells bootstrap() that the view may predate a change another server made, which
    // decides whether a selection is written again.
    if (!authorised.cached)
        m_recent.accounts.put(lookup, authorised.view, now);
    if (authorised.view.account.disabled)
        return jsonError(403, u"Your VANTIX account is disabled. Contact the operator of this "
                              "service to enable it again."_s);
    return authorised;
}

// Only installations that exist are cached, so an unknown id goes to storage on every call. A
// storage error is returned unchanged for the caller to turn into a 503.
Result<std::optional<Installation>> ServiceRoutes::installation(const QString &installId,
                                                               qint64 now)
{
    if (auto recent = m_recent.installations.find(installId, now))
        return recent;
    auto found = m_storage.installation(installId);
    if (found && found.value())
        m_recent.installations.put(installId, *found.value(), now);
    return found;
}

// A missing stored selection means the catalogue default. A stored selection is mapped through
// currentId(), and entries no longer in the catalogue are dropped. The result is in catalogue
// order, so two views of the same choice compare equal.
AccountView ServiceRoutes::viewOf(Account account) const
{
    AccountView view;
    if (!account.selection) {
        view.selection = m_config.catalogue.defaultSelection();
    } else {
        // The catalogue may have changed since the selection was stored.
        QSet<QString> stored;
        for (const QString &id : *account.selection)
            stored.insert(m_config.catalogue.currentId(id));
        for (const auto &entry : m_config.catalogue.entries())
            if (stored.contains(entry.instrument.id))
                view.selection.append(entry.instrument.id);
    }
    // find() is dereferenced unchecked because every id here came from the catalogue's entries or
    // its default selection.
    for (const QString &id : view.selection)
        view.anyPriceless = view.anyPriceless || m_config.catalogue.find(id)->priceless;
    // Everything the document holds but the install id and the time.
    view.documentKey = u'|' + QString::number(account.refreshSeconds) + u'|' +
                       view.selection.join(u',') + u'|' + account.email;
    view.account = std::move(account);
    return view;
}

ServiceResponse ServiceRoutes::bootstrap(const ServiceRequest &request, qint64 now)
{
    auto authorised = authorise(request, now);
    if (auto *refusal = std::get_if<ServiceResponse>(&authorised))
        return *refusal;
    // Named members, not a structured binding: the lambdas below capture them.
    Authorised granted = std::get<Authorised>(std::move(authorised));
    AccountView &view = granted.view;
    const bool accountCached = granted.cached;
    const QString accountId = view.account.id;

    // When the header is invalid, `known` stays empty and a fresh id is issued; the response
    // carries it back to the client.
    QString installId = QString::fromUtf8(request.header(ServiceProtocol::kInstallIdHeader)).trimmed();
    std::optional<Installation> known;
    if (isValidInstallId(installId)) {
        auto found = installation(installId, now);
        if (!found)
            return unavailable(found.error());
        known = found.value();
    } else {
        installId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    }

    // A new installation draws on the bucket of the address it comes from, so that inventing
    // install ids does not buy fresh bursts, and nobody's invented ids hold back anyone else.
    const QString bucket = known ? u"install:"_s + installId
                                 : u"new-install-from:"_s +
                                       QString::fromLatin1(ClientAddress::limitKey(request.client));
    // A known installation refills at the account's own refresh cadence; a new one refills once
    // per kNewInstallRefillSeconds from its address's bucket.
    const double refill = known ? view.account.refreshSeconds : kNewInstallRefillSeconds;
    auto decision = m_limiter.take(m_storage, bucket, refill, now);
    if (!decision)
        return unavailable(decision.error());
    // Retry-After truncates the limiter's seconds, so 2.7 becomes "2", while the body carries the
    // exact value.
    if (!decision.value().allowed) {
        const double retry = decision.value().retryAfterSeconds;
        ServiceResponse response = json(wire::encode(wire::RateLimitResponse{retry}));
        response.status = 429;
        response.headers.append({QByteArray("Retry-After"), QByteArray::number(qint64(retry))});
        return response;
    }

    // Writes when the installation is new, has moved to another account, or was last seen more
    // than an hour ago. Example: a write at 10:00 is followed by no write at 10:30, then by a
    // write at 11:01.
    if (!known || known->accountId != accountId ||
        now - known->lastSeenAt > kLastSeenResolutionMs) {
        if (auto saved = m_storage.saveInstallation(installId, accountId, now); !saved)
            return unavailable(saved.error());
        m_recent.installations.put(installId, Installation{accountId, now}, now);
    }

    // An absent header leaves the stored selection untouched.
    if (request.hasHeader(ServiceProtocol::kSelectedInstrumentsHeader)) {
        // Only known ids count; a header with none of them keeps what is stored. A selection
        // read a moment ago may already have been changed by another server: the database
        // decides then.
        const QStringList sent =
            parseSelection(request.header(ServiceProtocol::kSelectedInstrumentsHeader), m_config.catalogue);
        // A cached view may hold an outdated selection, so in that case the selection is written
        // even when it looks unchanged.
        if (!sent.isEmpty() && (sent != view.selection || accountCached)) {
            if (auto stored = m_storage.storeSelection(accountId, sent); !stored)
                return unavailable(stored.error());
            if (sent != view.selection) {
                view.account.selection = sent;
                // viewOf() recomputes anyPriceless and documentKey for the new selection. Every
                // cached view of this account is then replaced with the new one.
                view = viewOf(std::move(view.account));
                m_recent.accounts.update([&](AccountView &cached) {
                    if (cached.account.id == accountId)
                        cached = view;
                });
            }
        }
    }

    // A selection with an instrument without a price is dated to the second, the quotes to
    // their minute.
    QString key =
        view.anyPriceless ? QString::number(now / 1000) + view.documentKey : view.documentKey;
    // Live quotes change, and turn stale, within the minute the cache keeps a document for.
    if (m_live) {
        // The book's generation comes first, then one mark per live-sourced instrument in
        // selection order: '-' for no quote, 's' for stale, 'f' for fresh. Example: generation 42
        // and three instruments give "42fs-#|60|a,b,c|email".
        QString marks = QString::number(m_live->generation());
        for (const QString &id : view.selection) {
            if (m_config.catalogue.find(id)->sources.isEmpty())
                continue;
            const auto live = m_live->find(id);
            marks += !live ? u'-' : live->isStale(now) ? u's' : u'f';
        }
        key.prepend(marks + u'#');
    }
    // The builder receives an id from document() and passes it to bootstrapDocument() as the
    // install id, while the key, the minute now/60000 and installId are handed over alongside.
    return json(m_documents.document(key, now / 60000, installId, [&](const QString &id) {
        return bootstrapDocument(view.account, id, view.selection, now);
    }));
}

// Lists the whole catalogue but quotes only the selection. An instrument with live sources takes
// its price from the book, and any other from the simulator at the same instant. An instrument
// with neither gets only a time and a note, with no price.
wire::BootstrapResponse ServiceRoutes::bootstrapDocument(const Account &account,
                                                         const QString &installId,
                                                         const QStringList &selection, qint64 now)
{
    wire::BootstrapResponse document;
    document.nextClientRefreshSeconds = account.refreshSeconds;
    document.installId = installId;
    document.account.email = account.email;
    document.selectedInstrumentIds = selection;
    document.instruments = m_config.catalogue.instruments();
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC);
    const QString sourceName = ServiceProtocol::kSimulatedSourceName.toString();
    const QString sourceNote = u"Simulated prices (seed %1), not market data."_s.arg(m_config.seed);
    for (const QString &id : selection) {
        // Not null-checked: `selection` comes from viewOf(), whose ids all exist in the catalogue.
        const CatalogueEntry *entry = m_config.catalogue.find(id);
        wire::QuotePayload quote;
        quote.instrument = entry->instrument;
        if (!entry->sources.isEmpty()) {
            setLivePrice(quote, now);
        } else if (const auto simulated = m_market.quote(id, at)) {
            quote.price = simulated->price;
            quote.previousClose = simulated->previousClose;
            quote.fetchedAt = simulated->fetchedAt.toString(Qt::ISODate);
            quote.sourceName = sourceName;
            quote.sourceNote = sourceNote;
        } else {
            quote.fetchedAt = at.toString(Qt::ISODate);
            quote.sourceNote = u"No price source for this instrument."_s;
        }
        document.quotes.append(std::move(quote));
    }
    return document;
}

// Without a book or a quote, the price fields stay unset and the time given is the request's. A
// stale quote keeps its last price but is marked stale with a note.
void ServiceRoutes::setLivePrice(wire::QuotePayload &quote, qint64 now) const
{
    const std::optional<StoredQuote> live =
        m_live ? m_live->find(quote.instrument.id) : std::nullopt;
    if (!live) {
        quote.fetchedAt = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC).toString(Qt::ISODate);
        quote.sourceNote = u"No price from its sources yet."_s;
        return;
    }
    quote.price = live->price;
    quote.previousClose = live->reference;
    // The time the provider gave the price, not the time it was fetched.
    quote.fetchedAt = QDateTime::fromMSecsSinceEpoch(live->asOfMs, Qt::UTC).toString(Qt::ISODate);
    quote.sourceName = live->sourceName;
    if (live->isStale(now)) {
        quote.isStale = true;
        quote.sourceNote = u"The last price known: its sources have not answered since."_s;
    }
}

// The configured public URL wins, with trailing slashes removed so that paths can be appended.
// Otherwise the local address is used: an IPv4-mapped IPv6 address is written as plain IPv4, other
// IPv6 is bracketed, and the scheme follows the connection's TLS.
QString ServiceRoutes::baseUrl(const ServiceRequest &request) const
{
    if (!m_config.publicUrl.isEmpty()) {
        QString base = m_config.publicUrl.toString(QUrl::FullyEncoded);
        while (base.endsWith(u'/'))
            base.chop(1);
        return base;
    }
    // Never the request's Host: a client could make links that point elsewhere.
    const QHostAddress address =
        request.localAddress.isNull() ? m_config.address : request.localAddress;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    const QString host = mapped ? QHostAddress(v4).toString()
                         : address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + address.toString() + u']'
                             : address.toString();
    return (request.secure ? u"https://"_s : u"http://"_s) + host + u':' +
           QString::number(m_config.port);
}

// The token is 32 bytes from the system generator, encoded as unpadded base64url (43 characters).
// Only its hash is stored, valid for ten minutes. When addAccountLink declines, given
// kMaxLiveAccountLinks, the answer is 429 with a Retry-After of ten minutes.
ServiceResponse ServiceRoutes::accountLink(const ServiceRequest &request, qint64 now)
{
    auto authorised = authorise(request, now);
    if (auto *refusal = std::get_if<ServiceResponse>(&authorised))
        return *refusal;
    const Account account = std::get<Authorised>(std::move(authorised)).view.account;

    QByteArray secret(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(secret.begin(), secret.end());
    const QString token = QString::fromLatin1(
        secret.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    auto added = m_storage.addAccountLink(hashOf(token), account.id, now,
                                          now + kAccountLinkLifetimeMs, kMaxLiveAccountLinks);
    if (!added)
        return unavailable(added.error());
    if (!added.value()) {
        ServiceResponse response = jsonError(
            429, u"Too many account links were asked for lately. Use one you have, or try "
                 "again in ten minutes."_s);
        response.headers.append({QByteArray("Retry-After"), QByteArray("600")});
        return response;
    }
    // Base64url characters need no escaping in a query, so the strict parse accepts the URL as
    // built.
    const QUrl url(baseUrl(request) + u"/account?link="_s + token, QUrl::StrictMode);
    return json(wire::encode(wire::AccountLinkResponse{url}));
}

// Answers HTML even without a link, showing the page's empty state. A storage failure still
// answers with unavailable()'s JSON 503, because that builds a fresh response.
ServiceResponse ServiceRoutes::accountPage(const ServiceRequest &request, qint64 now)
{
    ServiceResponse response;
    response.contentType = "text/html; charset=utf-8";
    // The link is a one-time secret: keep it out of caches and other sites' logs.
    response.headers = {{"Cache-Control", "no-store"},
                        {"Referrer-Policy", "no-referrer"},
                        {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
                        {"X-Content-Type-Options", "nosniff"}};
    const QString link = request.query.queryItemValue(u"link"_s, QUrl::FullyDecoded);
    if (link.isEmpty()) {
        response.body = accountPageHtml(AccountLinkState::none, std::nullopt);
        return response;
    }
    // Looked up by the same hash that accountLink() stored. An empty result, whether unknown or
    // expired, shows the expired page.
    auto account = m_storage.consumeAccountLink(hashOf(link), now);
    if (!account)
        return unavailable(account.error());
    response.body = account.value()
                        ? accountPageHtml(AccountLinkState::valid, account.value())
                        : accountPageHtml(AccountLinkState::expired, std::nullopt);
    return response;
}

// Needs no authorisation. The platform must be 1 to 32 lower-case letters, digits, '_' or '-', and
// the build an optionally signed integer of at most 18 digits, which fits in 64 bits.
ServiceResponse ServiceRoutes::update(const ServiceRequest &request)
{
    const QString platform = request.query.queryItemValue(u"platform"_s, QUrl::FullyDecoded);
    const QString buildText = request.query.queryItemValue(u"build"_s, QUrl::FullyDecoded);
    static const QRegularExpression platformPattern(u"^[a-z0-9_-]{1,32}$"_s);
    if (!platformPattern.match(platform).hasMatch())
        return jsonError(400, u"Name the platform, for example ?platform=linux."_s);
    static const QRegularExpression buildPattern(u"^[+-]?[0-9]{1,18}$"_s);
    if (!buildPattern.match(buildText).hasMatch())
        return jsonError(400, u"The build must be a whole number."_s);

    auto latest = m_storage.latestRelease(platform);
    if (!latest)
        return unavailable(latest.error());
    if (!latest.value())
        return jsonError(404, u"No release has been published for %1."_s.arg(platform));
    const Release &release = *latest.value();
    // Archive and checksum names are appended to the same base as releaseFile() serves, so the
    // links resolve back to this service.
    const QString base = baseUrl(request) + u"/releases/"_s;
    UpdateResponse document{release.version, release.build,
                            QUrl(base + release.archive, QUrl::StrictMode),
                            QUrl(base + release.checksum, QUrl::StrictMode)};
    return json(encodeUpdateResponse(document));
}

// The file name must both pass the name pattern and be recorded as published before its path under
// releasesDir is handed back for serving. Names ending in ".zip" are served as archives and all
// others as UTF-8 text.
ServiceResponse ServiceRoutes::releaseFile(const ServiceRequest &request)
{
    const QString name = request.path.mid(int(qstrlen("/releases/")));
    if (!isReleaseFileName(name))
        return jsonError(404, u"There is no such release file."_s);
    auto published = m_storage.isPublishedFile(name);
    if (!published)
        return unavailable(published.error());
    if (!published.value())
        return jsonError(404, u"There is no such release file."_s);
    ServiceResponse response;
    response.contentType = name.endsWith(u".zip"_s) ? "application/zip"
                                                      : "text/plain; charset=utf-8";
    response.filePath = m_config.releasesDir + u'/' + name;
    return response;
}

} // namespace vantix::server
