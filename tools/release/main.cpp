// vantix-release: makes the update signing key and signed release archives.
//
//   vantix-release keygen --out DIR
//   vantix-release bundle --install-tree DIR --version V --build N --platform linux
//                         --key KEYFILE --out DIR [--identifier ID]
#include "ReleaseBuilder.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

// Writes the message to stderr after the tool's name and hands back the exit status, so callers
// can write `return fail(...)`; usage errors pass 2, other failures keep the default 1.
int fail(const QString &message, int status = 1)
{
    std::fprintf(stderr, "vantix-release: %s\n", qPrintable(message));
    return status;
}

const char *const usage =
    "usage: vantix-release keygen --out DIR\n"
    "       vantix-release bundle --install-tree DIR --version V --build N --platform linux\n"
    "                             --key KEYFILE --out DIR [--identifier ID]\n";

// Prints the files a command wrote, one per line; a usage error exits 2, any other 1.
int report(const Result<QStringList> &written)
{
    // A Result that holds an error converts to false; only Error::Kind::Usage maps to 2, so
    // scripts can tell bad arguments from work that failed.
    if (!written)
        return fail(written.error().message, written.error().kind == Error::Kind::Usage ? 2 : 1);
    for (const QString &path : written.value())
        std::printf("%s\n", qPrintable(path));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    // With no command at all, usage goes to stderr and the exit is 2; --help or -h in the command
    // position prints usage to stdout and exits 0.
    if (arguments.size() < 2 || arguments[1] == u"--help"_s || arguments[1] == u"-h"_s) {
        std::fputs(usage, arguments.size() < 2 ? stderr : stdout);
        return arguments.size() < 2 ? 2 : 0;
    }
    // Taking the command word out leaves only options after the program name, which
    // QCommandLineParser::parse skips, so the command is not reported as a stray positional
    // argument.
    const QString command = arguments.takeAt(1);

    QCommandLineParser parser;
    parser.addOptions({
        {u"out"_s, u"Folder to write into."_s, u"dir"_s},
        {u"install-tree"_s, u"The installed VANTIX.app folder (or a folder holding it)."_s,
         u"dir"_s},
        {u"version"_s, u"Marketing version of the release."_s, u"version"_s},
        {u"build"_s, u"Build number of the release."_s, u"build"_s},
        {u"platform"_s, u"Platform the release is for."_s, u"platform"_s},
        {u"key"_s, u"Signing key file made by keygen."_s, u"file"_s},
        {u"identifier"_s, u"Bundle identifier (default: the built-in one)."_s, u"id"_s},
    });
    // An unknown option, or an option given without its value, fails here with exit 2.
    if (!parser.parse(arguments))
        return fail(parser.errorText(), 2);
    if (!parser.positionalArguments().isEmpty())
        return fail(u"unexpected argument %1"_s.arg(parser.positionalArguments().constFirst()), 2);

    if (command == u"keygen"_s) {
        if (!parser.isSet(u"out"_s))
            return fail(u"keygen needs --out DIR"_s, 2);
        return report(ReleaseBuilder::writeKeyPair(parser.value(u"out"_s)));
    }
    if (command == u"bundle"_s) {
        // The options are checked in this order, and only the first one missing is reported.
        for (const auto &name :
             {u"install-tree"_s, u"version"_s, u"build"_s, u"platform"_s, u"key"_s, u"out"_s}) {
            if (!parser.isSet(name))
                return fail(u"bundle needs --%1"_s.arg(name), 2);
        }
        ReleaseBuilder::BundleRequest request;
        request.installTree = parser.value(u"install-tree"_s);
        request.version = parser.value(u"version"_s);
        // The build number is passed on as text; nothing here checks that it is numeric.
        request.buildText = parser.value(u"build"_s);
        request.platform = parser.value(u"platform"_s);
        request.keyFile = parser.value(u"key"_s);
        request.outputFolder = parser.value(u"out"_s);
        // Without --identifier, the VANTIX_BUNDLE_IDENTIFIER macro is used.
        request.identifier = parser.isSet(u"identifier"_s)
                                 ? parser.value(u"identifier"_s)
                                 : QStringLiteral(VANTIX_BUNDLE_IDENTIFIER);
        return report(ReleaseBuilder::writeRelease(request));
    }
    // For an unknown command, usage is printed first and the error line follows it, both on
    // stderr.
    std::fputs(usage, stderr);
    return fail(u"unknown command %1"_s.arg(command), 2);
}
