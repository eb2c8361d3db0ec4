#pragma once

#include "alerts/PriceAlert.h"

#include <QCommandLineOption>
#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <optional>

class QCommandLineParser;
class QCoreApplication;

namespace vantix {

class AppState;

// The price-alert commands of the command line (--add-alert, --remove-alert, --list-alerts):
// the settings window's alert operations for headless use. They go through the same AppState
// operations, run once and exit; the refresh loop is not started.
class AlertCommands
{
public:
    struct Addition
    {
        QString instrumentID;
        PriceAlertDirection direction = PriceAlertDirection::above;
        QString targetPriceText;

        friend bool operator==(const Addition &, const Addition &) = default;
    };

    struct Request
    {
        QList<Addition> additions;
        QStringList removals;
        bool list = false;
        // Saved (with its refresh) before anything else, as --app-key does for --print.
        std::optional<QString> appKey;
    };

    static QList<QCommandLineOption> options();
    // Whether the command line holds any alert command.
    static bool requested(const QCommandLineParser &parser);
    // "ID:above|below:PRICE". The price is the text after the last ":" and the direction the
    // word before it, so an instrument id may itself hold ":". The price text is left as
    // typed: AppState cleans and checks it.
    static std::optional<Addition> parseAddition(const QString &text);

    // Runs the commands on a state of its own with an event loop; returns the exit status.
    static int run(QCoreApplication &app, const QCommandLineParser &parser);

    // Removals first, then (when something needs the catalogue) one refresh, then additions,
    // then the list. Refused additions print the state's message on `err`. The status is 0
    // when everything succeeded, else 1.
    static QCoro::Task<int> execute(AppState &state, Request request, std::FILE *out,
                                    std::FILE *err);
};

} // namespace vantix
