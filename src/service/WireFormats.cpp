/*
 * Decodes the market-data service's JSON answers into the wire structs through JsonReader, turns a
 * bootstrap answer into an AppPayload, and encodes the structs back to compact JSON. Every encoder
 * builds QJsonObject and QJsonArray values and hands the top-level object to compact(). Quote
 * decoding reads the instrument members and the price fields from the same object, which mirrors
 * the encoder building each quote on top of encodeInstrument.
 */
#include "WireFormats.h"

#include "JsonReader.h"

#include <QJsonDocument>

namespace vantix::wire {

namespace {

using namespace Qt::StringLiterals;

// Shared by the "instruments" entries and each quote, because a quote object holds the
// instrument's members flat beside its own.
Instrument readInstrument(const JsonReader &r)
{
    // Braced initialisation reads left to right, so the first bad member is the one reported.
    return {r.string("id"_L1),       r.string("symbol"_L1),   r.string("name"_L1),
            r.string("icon"_L1),     r.string("unit"_L1),     r.string("category"_L1),
            r.string("description"_L1), r.string("provider"_L1), r.boolean("enabledByDefault"_L1)};
}

// An absent value becomes JSON null, so the key stays in the object for the optional readers on
// the decoding side.
QJsonValue optionalValue(const std::optional<double> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonValue optionalValue(const std::optional<QString> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The label handed to JsonReader::decode for the bootstrap document.
const QString kBootstrap = u"service's answer"_s;

} // namespace

Result<BootstrapResponse> decodeBootstrap(const QByteArray &body)
{
    return JsonReader::decode<BootstrapResponse>(body, kBootstrap, [](const JsonReader &r) {
        BootstrapResponse response;
        response.nextClientRefreshSeconds = r.number("nextClientRefreshSeconds"_L1);
        response.installId = r.string("installId"_L1);
        response.account.email = r.object("account"_L1).string("email"_L1);
        response.selectedInstrumentIds = r.stringArray("selectedInstrumentIds"_L1);
        // Reserves space from the array's reported size before appending its elements.
        response.instruments.reserve(r.arraySize("instruments"_L1));
        r.objectArray("instruments"_L1, [&](const JsonReader &element) {
            response.instruments.append(readInstrument(element));
        });
        response.quotes.reserve(r.arraySize("quotes"_L1));
        r.objectArray("quotes"_L1, [&](const JsonReader &q) {
            // Five members are given, so isStale keeps its default nullopt for every quote decoded
            // here.
            response.quotes.append({readInstrument(q), q.optionalNumber("price"_L1),
                                    q.optionalNumber("previousClose"_L1), q.string("fetchedAt"_L1),
                                    q.optionalString("sourceName"_L1),
                                    q.optionalString("sourceNote"_L1)});
        });
        return response;
    });
}

Result<AccountLinkResponse> decodeAccountLink(const QByteArray &body)
{
    return JsonReader::decode<AccountLinkResponse>(
        body, u"account link"_s, [](const JsonReader &r) {
            const QString text = r.string("url"_L1);
            QUrl url(text, QUrl::StrictMode);
            // Any valid address with a scheme is accepted. Text without a scheme, such as
            // "account", fails.
            if (!url.isValid() || url.scheme().isEmpty())
                r.fail("url"_L1, u"is not a web address"_s);
            return AccountLinkResponse{url};
        });
}

Result<RateLimitResponse> decodeRateLimit(const QByteArray &body)
{
    return JsonReader::decode<RateLimitResponse>(body, u"rate-limit answer"_s,
                                                 [](const JsonReader &r) {
                                                     // Only retryAfterSeconds is read; the message
                                                     // written next to it is ignored.
                                                     return RateLimitResponse{
                                                         r.number("retryAfterSeconds"_L1)};
                                                 });
}

Result<AccessDeniedResponse> decodeAccessDenied(const QByteArray &body)
{
    return JsonReader::decode<AccessDeniedResponse>(
        body, u"access-denied answer"_s,
        [](const JsonReader &r) { return AccessDeniedResponse{r.string("message"_L1)}; });
}

// Takes the response by value so its lists and strings can be moved into the payload.
AppPayload toAppPayload(BootstrapResponse response)
{
    AppPayload payload;
    payload.snapshots.reserve(response.quotes.size());
    for (auto &quote : response.quotes) {
        // A priced quote becomes a snapshot. An unpriced quote leaves only its instrument id in
        // unavailableIDs.
        if (quote.price)
            payload.snapshots.append({std::move(quote.instrument), *quote.price,
                                      quote.previousClose, std::nullopt});
        else
            payload.unavailableIDs.insert(quote.instrument.id);
    }
    payload.instruments = std::move(response.instruments);
    payload.refreshSeconds = response.nextClientRefreshSeconds;
    payload.installID = std::move(response.installId);
    payload.accountEmail = std::move(response.account.email);
    // Duplicate ids in the list collapse into one set entry.
    payload.selectedInstrumentIDs =
        QSet<QString>(response.selectedInstrumentIds.begin(), response.selectedInstrumentIds.end());
    return payload;
}

// These keys must match the names readInstrument reads, or decoding fails on the first missing
// one.
QJsonObject encodeInstrument(const Instrument &i)
{
    return {{u"id"_s, i.id},
            {u"symbol"_s, i.symbol},
            {u"name"_s, i.name},
            {u"icon"_s, i.icon},
            {u"unit"_s, i.unit},
            {u"category"_s, i.category},
            {u"description"_s, i.description},
            {u"provider"_s, i.provider},
            {u"enabledByDefault"_s, i.enabledByDefault}};
}

QByteArray encode(const BootstrapResponse &response)
{
    QJsonArray instruments;
    for (const auto &instrument : response.instruments)
        instruments.append(encodeInstrument(instrument));
    QJsonArray quotes;
    for (const auto &quote : response.quotes) {
        // Each quote starts as its instrument's object and gets the price fields added beside
        // those members.
        QJsonObject object = encodeInstrument(quote.instrument);
        // An absent price or previousClose becomes null, not a missing key.
        object.insert(u"price"_s, optionalValue(quote.price));
        object.insert(u"previousClose"_s, optionalValue(quote.previousClose));
        object.insert(u"fetchedAt"_s, quote.fetchedAt);
        object.insert(u"sourceName"_s, optionalValue(quote.sourceName));
        object.insert(u"sourceNote"_s, optionalValue(quote.sourceNote));
        quotes.append(object);
    }
    // Builds the whole document as nested QJson values and serialises it in one step.
    return compact({{u"nextClientRefreshSeconds"_s, response.nextClientRefreshSeconds},
                    {u"installId"_s, response.installId},
                    {u"account"_s, QJsonObject{{u"email"_s, response.account.email}}},
                    {u"selectedInstrumentIds"_s, QJsonArray::fromStringList(response.selectedInstrumentIds)},
                    {u"instruments"_s, instruments},
                    {u"quotes"_s, quotes}});
}

QByteArray encode(const AccountLinkResponse &response)
{
    // The link is written FullyEncoded so decodeAccountLink's strict parse accepts it.
    return compact({{u"url"_s, response.url.toString(QUrl::FullyEncoded)}});
}

QByteArray encode(const RateLimitResponse &response)
{
    // The message is fixed text for a human reader; decodeRateLimit reads only retryAfterSeconds.
    return compact({{u"retryAfterSeconds"_s, response.retryAfterSeconds},
                    {u"message"_s, u"Too many requests; try again later."_s}});
}

QByteArray encodeMessage(const QString &message)
{
    // A body of the form {"message": ...}, the shape that decodeAccessDenied reads.
    return compact({{u"message"_s, message}});
}

} // namespace vantix::wire
