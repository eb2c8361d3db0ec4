/*
 * Turns the state's current snapshot into one record per finished refresh and writes it to
 * standard output. The constructor ties onRefreshFinished to AppState::refreshFinished; that slot
 * calls the static record, writes and flushes the bytes, and ends the event loop when the write
 * fails or, in once mode, after the first record. record only reads the state, so it can be called
 * without a front end.
 */
#include "app/PrintFrontEnd.h"

#include "state/AppState.h"
#include "model/DisplayTexts.h"
#include "model/Selection.h"
#include "model/Summary.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace vantix {

using namespace Qt::StringLiterals;

namespace {

// A missing text becomes JSON null rather than an empty string, so a reader can tell an absent
// error or update message from an empty one.
QJsonValue optionalText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// The text record and the waybar tooltip share these lines, in this order: one per quote, one per
// unavailable instrument, then the error and the update message when present.
QStringList detailLines(const AppState &state)
{
    QStringList lines;
    for (const auto &quote : state.quotes())
        lines.append(quote.menuLine());
    for (const auto &instrument : state.unavailableInstruments())
        lines.append(unavailableLine(instrument));
    if (state.lastError())
        lines.append(u"error: "_s + *state.lastError());
    if (state.updates().updateMessage())
        lines.append(u"update: "_s + *state.updates().updateMessage());
    return lines;
}

} // namespace

PrintFrontEnd::PrintFrontEnd(AppState &state, Format format, bool once, QObject *parent)
    : QObject(parent), m_state(state), m_format(format), m_once(once)
{
    connect(&state, &AppState::refreshFinished, this, &PrintFrontEnd::onRefreshFinished);
}

// Names match exactly and case-sensitively. Any other name, the empty one included, gives nullopt,
// which the caller reports as an unknown format.
std::optional<PrintFrontEnd::Format> PrintFrontEnd::formatNamed(const QString &name)
{
    if (name == u"text"_s)
        return Format::text;
    if (name == u"json"_s)
        return Format::json;
    if (name == u"waybar"_s)
        return Format::waybar;
    return std::nullopt;
}

QByteArray PrintFrontEnd::record(const AppState &state, Format format)
{
    const MenuBarSummary &summary = state.summary();
    switch (format) {
    case Format::text: {
        QStringList lines{summary.prefix + summary.priceText + u"  "_s + summary.subtitle};
        lines += detailLines(state);
        // Two newlines end each text record, so records printed one after another are split by a
        // blank line.
        return (lines.join(u'\n') + u"\n\n"_s).toUtf8();
    }
    case Format::json: {
        QJsonArray quotes, unavailable;
        // Sets keep each flagged id once, but their order is unspecified, so they go through
        // sortedByCodePoint before output.
        QSet<QString> stale, simulated;
        for (const auto &quote : state.quotes()) {
            quotes.append(quote.menuLine());
            if (quote.isStale)
                stale.insert(quote.instrument.id);
            if (quote.isSimulated)
                simulated.insert(quote.instrument.id);
        }
        for (const auto &instrument : state.unavailableInstruments())
            unavailable.append(instrument.id);
        const QJsonObject object{
            {u"summary"_s, QJsonObject{{u"prefix"_s, summary.prefix},
                                       {u"priceText"_s, summary.priceText},
                                       {u"subtitle"_s, summary.subtitle},
                                       {u"trend"_s, trendName(summary.trend)}}},
            {u"quotes"_s, quotes},
            {u"unavailable"_s, unavailable},
            {u"staleInstrumentIDs"_s, QJsonArray::fromStringList(sortedByCodePoint(stale))},
            {u"simulatedInstrumentIDs"_s,
             QJsonArray::fromStringList(sortedByCodePoint(simulated))},
            {u"lastError"_s, optionalText(state.lastError())},
            {u"selectedInstrumentIDs"_s,
             QJsonArray::fromStringList(sortedByCodePoint(state.selectedInstrumentIDs()))},
            {u"headlineInstrumentID"_s, state.headlineInstrumentID()},
            {u"refreshIntervalSeconds"_s, state.refreshIntervalSeconds()},
            {u"accountEmail"_s, state.accountEmail()},
            {u"versionDisplay"_s, state.updates().versionDisplay()},
            {u"updateMessage"_s, optionalText(state.updates().updateMessage())},
            {u"updateDownloadURL"_s,
             state.updates().updateDownloadURL()
                 ? QJsonValue(state.updates().updateDownloadURL()->toString(QUrl::FullyEncoded))
                 : QJsonValue(QJsonValue::Null)}};
        // Compact output keeps the whole object on one line, and the appended newline makes one
        // JSON line per refresh.
        return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    case Format::waybar: {
        // The trend name is the first class a status bar can style by; "error" is added only while
        // the state holds an error.
        QJsonArray classes{trendName(summary.trend)};
        if (state.lastError())
            classes.append(u"error"_s);
        const QJsonObject object{{u"text"_s, summary.prefix + summary.priceText},
                                 {u"tooltip"_s, detailLines(state).join(u'\n')},
                                 {u"class"_s, classes}};
        return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    }
    return {};
}

void PrintFrontEnd::onRefreshFinished(bool succeeded)
{
    const QByteArray bytes = record(m_state, m_format);
    // Status bars read line by line from a pipe: every record goes out at once.
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) ==
                             size_t(bytes.size()) &&
                         std::fflush(stdout) == 0;
    // A reader that went away (a status bar that quit) leaves nobody to print for; Qt ignores
    // SIGPIPE, so the failed write is what tells.
    if (!written) {
        // exit ends app.exec with status 1 whatever m_once says, so a continuous run also stops
        // once nobody reads its output.
        QCoreApplication::exit(1);
        return;
    }
    // With once, the first record ends the run with 0 on success and 1 on failure. Without it,
    // every later refresh prints another record.
    if (m_once)
        QCoreApplication::exit(succeeded ? 0 : 1);
}

} // namespace vantix
