/*
 * Decodes the market-data service's JSON answers into the wire structs through JsonReader, turns a
 * bootstrap answer into the application's AppPayload, and encodes the same structs back into
 * compact JSON. The small answers are encoded by building a QJsonObject and passing it to
 * compact(). The bootstrap answer instead goes through the private JsonWriter, which appends bytes
 * directly and decides where commas go with a single flag. kInstrumentTexts lists the instrument's
 * text keys once, so encodeInstrument and JsonWriter::instrumentMembers write the same keys in the
 * same order that readInstrument reads them.
 */
#include "protocol/WireFormats.h"

#include "protocol/JsonReader.h"
#include "protocol/ServiceProtocol.h"

#include <QJsonDocument>
#include <QLocale>
#include <QStringEncoder>

#include <cmath>

namespace vantix::wire {

namespace {

using namespace Qt::StringLiterals;

// Used both for entries of "instruments" and for each quote, because a quote object carries the
// instrument's members flat beside its own price fields.
Instrument readInstrument(const JsonReader &r)
{
    // Braced initialisation reads left to right, so the first bad member is the one reported.
    return {r.string("id"_L1),       r.string("symbol"_L1),   r.string("name"_L1),
            r.string("icon"_L1),     r.string("unit"_L1),     r.string("category"_L1),
            r.string("description"_L1), r.string("provider"_L1), r.boolean("enabledByDefault"_L1)};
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
        // Reserving with arraySize before objectArray fills the list lets every append go into
        // capacity that is already there.
        response.instruments.reserve(r.arraySize("instruments"_L1));
        r.objectArray("instruments"_L1, [&](const JsonReader &element) {
            response.instruments.append(readInstrument(element));
        });
        response.quotes.reserve(r.arraySize("quotes"_L1));
        r.objectArray("quotes"_L1, [&](const JsonReader &q) {
            // fetchedAt is the only required quote member. price, previousClose, both source
            // fields and isStale may be absent, and isStale has to be optional because the encoder
            // writes it only when it is true.
            response.quotes.append({readInstrument(q), q.optionalNumber("price"_L1),
                                    q.optionalNumber("previousClose"_L1), q.string("fetchedAt"_L1),
                                    q.optionalString("sourceName"_L1),
                                    q.optionalString("sourceNote"_L1),
                                    q.optionalBoolean("isStale"_L1)});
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
            // Any valid address with a scheme is accepted, so this check is looser than an
            // absolute-URL check. Text such as "account" has an empty scheme and fails.
            if (!url.isValid() || url.scheme().isEmpty())
                r.fail("url"_L1, u"is not a web address"_s);
            return AccountLinkResponse{url};
        });
}

Result<RateLimitResponse> decodeRateLimit(const QByteArray &body)
{
    return JsonReader::decode<RateLimitResponse>(body, u"rate-limit answer"_s,
                                                 [](const JsonReader &r) {
                                                     // Only retryAfterSeconds is read; the "message" text
                                                     // that encode writes next to it is ignored.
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

// Takes the response by value so that instruments, ids and strings can be moved out of it instead
// of copied.
AppPayload toAppPayload(BootstrapResponse response)
{
    AppPayload payload;
    payload.snapshots.reserve(response.quotes.size());
    for (auto &quote : response.quotes) {
        // A quote with a price becomes a snapshot. A quote without one contributes only its
        // instrument id to unavailableIDs, so a null price for "x" leaves "x" in unavailableIDs
        // and builds no snapshot.
        if (quote.price) {
            QuoteSnapshot snapshot{std::move(quote.instrument), *quote.price, quote.previousClose,
                                   std::nullopt};
            // A missing isStale counts as not stale, which matches the encoder leaving the key out
            // when the value is false.
            snapshot.isStale = quote.isStale.value_or(false);
            // The comparison is true only for an exact "Simulated" source name. An absent
            // sourceName compares false.
            snapshot.isSimulated = quote.sourceName == ServiceProtocol::kSimulatedSourceName;
            payload.snapshots.append(std::move(snapshot));
        }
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

namespace {

// The instrument's text members in wire order, shared by both encoders below.
struct InstrumentText
{
    QLatin1StringView key;
    // A pointer to member, which lets one table drive both the JsonWriter path and the QJsonObject
    // path.
    QString Instrument::*member;
};
// The order here is the wire order and must stay in step with readInstrument, whose braced list
// follows Instrument's declaration order.
const InstrumentText kInstrumentTexts[] = {
    {"id"_L1, &Instrument::id},         {"symbol"_L1, &Instrument::symbol},
    {"name"_L1, &Instrument::name},     {"icon"_L1, &Instrument::icon},
    {"unit"_L1, &Instrument::unit},     {"category"_L1, &Instrument::category},
    {"description"_L1, &Instrument::description}, {"provider"_L1, &Instrument::provider},
};
const auto kEnabledByDefault = "enabledByDefault"_L1;

// Compact JSON written straight into bytes: the bootstrap document is the service's hottest
// answer, and building it as QJsonObjects first costs several times more.
class JsonWriter
{
public:
    // Moves the buffer out, so the writer is empty afterwards and is meant to be used only once.
    QByteArray take() { return std::move(m_out); }
    void reserve(qsizetype size) { m_out.reserve(size); }

    // Writes an object with no key, either the top-level object or an array element. At the top
    // level m_first is still true, so no comma is written.
    void beginObject()
    {
        comma();
        open('{');
    }
    void beginObject(QLatin1StringView key)
    {
        writeKey(key);
        open('{');
    }
    void beginArray(QLatin1StringView key)
    {
        writeKey(key);
        open('[');
    }
    // The caller supplies the matching bracket and nothing checks it. Setting m_first to false
    // makes a sibling written after the closed container get its comma.
    void end(char bracket)
    {
        m_out += bracket;
        m_first = false;
    }
    void value(QLatin1StringView key, const QString &text)
    {
        writeKey(key);
        writeString(text);
    }
    void value(QLatin1StringView key, bool flag)
    {
        writeKey(key);
        m_out += flag ? "true" : "false";
    }
    void value(QLatin1StringView key, double number)
    {
        writeKey(key);
        writeNumber(number);
    }
    void value(QLatin1StringView key, const std::optional<double> &number)
    {
        writeKey(key);
        // An absent value is written as null, so the key is always present for optionalNumber to
        // read.
        number ? writeNumber(*number) : void(m_out += "null");
    }
    void value(QLatin1StringView key, const std::optional<QString> &text)
    {
        writeKey(key);
        text ? writeString(*text) : void(m_out += "null");
    }
    // Writes an unkeyed string inside an array that is already open, such as
    // selectedInstrumentIds.
    void element(const QString &text)
    {
        comma();
        writeString(text);
    }
    // Writes into whichever object is currently open, so quote members can follow directly in the
    // same object.
    void instrumentMembers(const Instrument &i)
    {
        for (const auto &field : kInstrumentTexts)
            value(field.key, i.*field.member);
        value(kEnabledByDefault, i.enabledByDefault);
    }

private:
    void comma()
    {
        // m_first is true right after an opening bracket and false after anything is written, so
        // only the first member of a container goes without a comma.
        if (!m_first)
            m_out += ',';
        m_first = false;
    }
    void open(char bracket)
    {
        m_out += bracket;
        m_first = true;
    }
    // Keys are written as raw Latin-1 bytes without escaping, so they must be plain ASCII with no
    // quotes, which every key literal here is.
    void writeKey(QLatin1StringView key)
    {
        comma();
        m_out += '"';
        m_out += QByteArrayView(key.data(), key.size());
        m_out += "\":";
    }
    // JSON has no NaN or infinity, so those become null. Whole numbers under the bound are cast to
    // qint64 and written without a fraction, so 30.0 becomes "30". Everything else, such as 0.25
    // or 1e300, takes the shortest round-tripping 'g' form.
    void writeNumber(double number)
    {
        // As QJsonDocument writes numbers: whole values without a fraction, others shortest.
        if (!std::isfinite(number))
            m_out += "null";
        else if (number == std::trunc(number) && std::abs(number) < 9007199254740992.0)
            m_out += QByteArray::number(qint64(number));
        else
            m_out += QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
    }
    void writeString(const QString &text)
    {
        static const char hex[] = "0123456789abcdef";
        m_out += '"';
        // Runs without anything to escape go out in one conversion.
        const QStringView view(text);
        qsizetype runStart = 0;
        for (qsizetype i = 0; i < view.size(); ++i) {
            const char16_t c = view[i].unicode();
            if (c >= 0x20 && c != u'"' && c != u'\\')
                continue;
            // Flushes the unescaped run before this character, then starts the next run just after
            // it.
            appendUtf8(view.sliced(runStart, i - runStart));
            runStart = i + 1;
            m_out += '\\';
            if (c == u'"' || c == u'\\') {
                m_out += char(c);
            } else {
                m_out += "u00";
                m_out += hex[c >> 4];
                m_out += hex[c & 0xf];
            }
        }
        // Flushes whatever run remains after the last escape. It is the whole string when nothing
        // needed escaping.
        appendUtf8(view.sliced(runStart));
        m_out += '"';
    }
    // Grows the buffer by the encoder's upper bound for this many UTF-16 units, encodes in place,
    // then shrinks the buffer to where the encoder actually stopped.
    void appendUtf8(QStringView text)
    {
        if (text.isEmpty())
            return;
        const qsizetype used = m_out.size();
        m_out.resize(used + m_encoder.requiredSpace(text.size()));
        char *end = m_encoder.appendToBuffer(m_out.data() + used, text);
        m_out.resize(end - m_out.constData());
    }

    QByteArray m_out;
    // Kept as a member so each run reuses one encoder instead of creating a new one.
    QStringEncoder m_encoder{QStringEncoder::Utf8};
    bool m_first = true;
};

} // namespace

// The QJsonObject form of an instrument, with the same keys as the byte writer because both walk
// kInstrumentTexts.
QJsonObject encodeInstrument(const Instrument &i)
{
    QJsonObject object;
    for (const auto &field : kInstrumentTexts)
        object.insert(field.key, i.*field.member);
    object.insert(kEnabledByDefault, i.enabledByDefault);
    return object;
}

QByteArray encode(const BootstrapResponse &response)
{
    JsonWriter w;
    // This is only a starting capacity, and QByteArray grows past it if needed. For example, 10
    // instruments and 10 quotes reserve 512 + 400 × 20 = 8512 bytes.
    w.reserve(512 + 400 * (response.instruments.size() + response.quotes.size()));
    w.beginObject();
    w.value("nextClientRefreshSeconds"_L1, response.nextClientRefreshSeconds);
    w.value("installId"_L1, response.installId);
    w.beginObject("account"_L1);
    w.value("email"_L1, response.account.email);
    w.end('}');
    w.beginArray("selectedInstrumentIds"_L1);
    for (const auto &id : response.selectedInstrumentIds)
        w.element(id);
    w.end(']');
    w.beginArray("instruments"_L1);
    for (const auto &instrument : response.instruments) {
        w.beginObject();
        w.instrumentMembers(instrument);
        w.end('}');
    }
    w.end(']');
    w.beginArray("quotes"_L1);
    for (const auto &quote : response.quotes) {
        w.beginObject();
        w.instrumentMembers(quote.instrument);
        // An absent price or previousClose is written as null, not omitted.
        w.value("price"_L1, quote.price);
        w.value("previousClose"_L1, quote.previousClose);
        w.value("fetchedAt"_L1, quote.fetchedAt);
        w.value("sourceName"_L1, quote.sourceName);
        w.value("sourceNote"_L1, quote.sourceNote);
        // isStale is written only when it is true; both false and absent leave the key out.
        if (quote.isStale.value_or(false))
            w.value("isStale"_L1, true);
        w.end('}');
    }
    w.end(']');
    w.end('}');
    return w.take();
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

// The body of every error answer, including access denied, which decodeAccessDenied reads back
// through its "message" key.
QByteArray encodeMessage(const QString &message)
{
    return compact({{u"message"_s, message}});
}

} // namespace vantix::wire
