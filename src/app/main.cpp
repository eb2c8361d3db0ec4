#include "AlertCommands.h"
#include "AppState.h"
#include "PrintFrontEnd.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

int runPrint(QCoreApplication &app, QCommandLineParser &parser)
{
    const auto format = PrintFrontEnd::formatNamed(parser.value(u"format"_s));
    if (!format) {
        std::fprintf(stderr, "vantix-bar: unknown format '%s' (text, json or waybar)\n",
                     qPrintable(parser.value(u"format"_s)));
        return 2;
    }
    AppState state;
    PrintFrontEnd frontEnd(state, *format, parser.isSet(u"once"_s));
    const bool hasKey = parser.isSet(u"app-key"_s);
    const QString key = parser.value(u"app-key"_s);
    QTimer::singleShot(0, &state, [&state, hasKey, key]() -> QCoro::Task<> {
        if (hasKey)
            co_await state.saveAppKey(key);
        co_await state.start();
    });
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"vantix-bar"_s);
    QCoreApplication::setApplicationVersion(BundleInfo::current().appVersion() + u" ("_s +
                                            BundleInfo::current().appBuild() + u')');

    QCommandLineParser parser;
    parser.setApplicationDescription(u"VANTIX market watchlist."_s);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {u"print"_s, u"Run without a display and print what the tray would show."_s},
        {u"once"_s, u"With --print: exit after the first refresh (status 1 if it failed)."_s},
        {u"format"_s, u"With --print: text, json or waybar."_s, u"format"_s, u"text"_s},
        {u"app-key"_s, u"Save this app key before the first refresh."_s, u"key"_s},
    });
    parser.addOptions(AlertCommands::options());
    parser.process(app);
    if (AlertCommands::requested(parser))
        return AlertCommands::run(app, parser);
    return runPrint(app, parser);
}
