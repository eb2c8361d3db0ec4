/*
 * Implements the command-line alert options: options declares them, requested tells whether any
 * was given, and run parses them into a Request before starting an AppState. run defers execute to
 * the event loop with a zero-delay timer, and executeAndExit awaits it and ends the loop with its
 * status, which run returns. execute removes alerts first, refreshes when anything needs the
 * catalogue, then adds alerts, then lists them.
 */
#include "app/AlertCommands.h"

#include "alerts/AlertRules.h"
#include "state/AppState.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace vantix {

using namespace Qt::StringLiterals;

namespace {

void writeLine(std::FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Flushed after each line so that output and error lines appear in the order they were
    // written.
    std::fflush(stream);
}

// "<id>\t<symbol> <direction> <target>": the id first, so that scripts can cut it out for a
// later --remove-alert.
QString describe(const AppState &state, const PriceAlert &alert)
{
    return alert.id + u'\t' + alertLine(alert, state.instrument(alert));
}

// The task's parameters live in its frame, so nothing it uses dies with the timer that
// started it.
QCoro::Task<> executeAndExit(QCoro::Task<int> task, int &status)
{
    status = co_await std::move(task);
    QCoreApplication::exit(status);
}

} // namespace

QList<QCommandLineOption> AlertCommands::options()
{
    return {
        {u"add-alert"_s,
         u"Add a price alert, e.g. btc:above:$70,000 (repeatable). Loads the catalogue first."_s,
         u"id:above|below:price"_s},
        {u"remove-alert"_s, u"Remove the price alert with this id (repeatable)."_s, u"alert-id"_s},
        {u"list-alerts"_s, u"List the price alerts, one per line: id, then what it watches."_s},
    };
}

bool AlertCommands::requested(const QCommandLineParser &parser)
{
    return parser.isSet(u"add-alert"_s) || parser.isSet(u"remove-alert"_s) ||
           parser.isSet(u"list-alerts"_s);
}

std::optional<AlertCommands::Addition> AlertCommands::parseAddition(const QString &text)
{
    // The last two colons are used, so an id may itself contain colons. "btc:above:$70,000" gives
    // id "btc", above and "$70,000", while "a:b:below:5" gives id "a:b". The price text is kept
    // unparsed here. With no colon, or only a leading one, the text is refused.
    const qsizetype priceColon = text.lastIndexOf(u':');
    if (priceColon <= 0)
        return std::nullopt;
    const qsizetype directionColon = text.lastIndexOf(u':', priceColon - 1);
    if (directionColon < 0)
        return std::nullopt;
    const auto direction =
        priceAlertDirection(text.mid(directionColon + 1, priceColon - directionColon - 1));
    if (!direction)
        return std::nullopt;
    return Addition{text.left(directionColon), *direction, text.mid(priceColon + 1)};
}

int AlertCommands::run(QCoreApplication &app, const QCommandLineParser &parser)
{
    Request request;
    for (const QString &text : parser.values(u"add-alert"_s)) {
        const auto addition = parseAddition(text);
        if (!addition) {
            writeLine(stderr, u"vantix-bar: --add-alert takes ID:above|below:PRICE, not '"_s +
                                  text + u"'"_s);
            // Exit status 2 marks a malformed option, returned before any state is created.
            return 2;
        }
        request.additions.append(*addition);
    }
    request.removals = parser.values(u"remove-alert"_s);
    request.list = parser.isSet(u"list-alerts"_s);
    if (parser.isSet(u"app-key"_s))
        request.appKey = parser.value(u"app-key"_s);

    AppState state;
    int status = 1;
    // The timer fires once app.exec() has started the loop, so execute's awaits run inside it.
    // state, request and status are locals that stay alive because run waits in exec.
    QTimer::singleShot(0, &state, [&state, &request, &status] {
        executeAndExit(execute(state, std::move(request), stdout, stderr), status);
    });
    app.exec();
    // status keeps its initial 1 if the loop ends before execute finishes.
    return status;
}

QCoro::Task<int> AlertCommands::execute(AppState &state, Request request, std::FILE *out,
                                        std::FILE *err)
{
    int status = 0;
    for (const QString &id : std::as_const(request.removals)) {
        const auto &alerts = state.priceAlerts();
        const bool known = std::any_of(alerts.cbegin(), alerts.cend(),
                                       [&](const PriceAlert &alert) { return alert.id == id; });
        // removePriceAlert is called even for an unknown id; only the error line and the status
        // tell the two cases apart.
        state.removePriceAlert(id);
        if (!known) {
            writeLine(err, u"vantix-bar: no price alert has the id "_s + id);
            status = 1;
        }
    }

    // Additions are checked against the catalogue, and the list names each alert's
    // instrument: both need one refresh first. Its failure text is what the window would show.
    if (request.appKey || !request.additions.isEmpty() || request.list) {
        bool loaded = false;
        // loaded becomes true only if refreshFinished(true) arrives while the call is awaited.
        // Disconnecting afterwards keeps later signals from writing the local flag.
        const auto connection = QObject::connect(&state, &AppState::refreshFinished,
                                                 [&loaded](bool succeeded) { loaded = succeeded; });
        if (request.appKey)
            co_await state.saveAppKey(*request.appKey);
        else
            co_await state.refresh();
        QObject::disconnect(connection);
        // A failed load is reported and sets status 1, but the additions and the listing still
        // run.
        if (!loaded) {
            writeLine(err, state.lastError().value_or(QString()));
            status = 1;
        }
    }

    for (const Addition &addition : std::as_const(request.additions)) {
        // Success is recognised only by the list growing during this call.
        const qsizetype before = state.priceAlerts().size();
        state.addPriceAlert(addition.instrumentID, addition.direction, addition.targetPriceText);
        // A refused alert leaves the list as it was and says why in lastError, as in the
        // window; a successful one leaves lastError alone.
        if (state.priceAlerts().size() == before) {
            writeLine(err, state.lastError().value_or(QString()));
            status = 1;
            continue;
        }
        // The list's last entry is printed as the added alert.
        writeLine(out, describe(state, state.priceAlerts().constLast()));
    }

    if (request.list) {
        for (const PriceAlert &alert : state.priceAlerts())
            writeLine(out, describe(state, alert));
    }
    // Stays 0 only when every removal, the load and every addition succeeded.
    co_return status;
}

} // namespace vantix
