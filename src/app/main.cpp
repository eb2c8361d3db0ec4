#include "app/AlertCommands.h"
#include "state/AppState.h"
#include "app/PrintFrontEnd.h"
#include "app/TrayApplication.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

// A plain function, not a lambda: a coroutine lambda's captures die with the lambda object
// while the coroutine is still suspended.
QCoro::Task<> startPrinting(AppState &state, std::optional<QString> key)
{
    if (key)
        co_await state.saveAppKey(*key);
    co_await state.start();
}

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
    std::optional<QString> key;
    if (parser.isSet(u"app-key"_s))
        key = parser.value(u"app-key"_s);
    QTimer::singleShot(0, &state, [&state, key] { startPrinting(state, key); });
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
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

    // The tray needs a display and a widget application; the runs without it need neither,
    // so the arguments are looked at before the application object is made.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    parser.parse(arguments);
    const bool headless = parser.isSet(u"print"_s) || parser.isSet(u"help"_s) ||
                          parser.isSet(u"help-all"_s) || parser.isSet(u"version"_s) ||
                          AlertCommands::requested(parser);
    const bool tray = !headless && TrayApplication::displayNamed();
    // A display that is named but cannot be reached would end the program inside Qt; with a
    // fallback platform it starts without a tray and falls back to printing below.
    if (tray && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                       ? "xcb;offscreen"
                                       : "wayland;xcb;offscreen");
    const std::unique_ptr<QCoreApplication> app(tray ? new QApplication(argc, argv)
                                                     : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(u"vantix-bar"_s);
    QCoreApplication::setApplicationVersion(BundleInfo::current().appVersion() + u" ("_s +
                                            BundleInfo::current().appBuild() + u')');
    parser.process(*app);
    if (AlertCommands::requested(parser))
        return AlertCommands::run(*app, parser);
    if (tray && TrayApplication::waitForSystemTray(std::chrono::seconds(3)))
        return TrayApplication::run(static_cast<QApplication &>(*app));
    if (!parser.isSet(u"print"_s))
        std::fprintf(stderr, "vantix-bar: %s; printing what the tray would show instead\n",
                     tray ? "no system tray on this display" : "no display");
    return runPrint(*app, parser);
}
