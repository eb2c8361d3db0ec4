// Writes the application icon as PNG files for installing: one per size, laid out as an icon
// theme's folders (<size>x<size>/apps/vantix-bar.png) under the folder given.
#include "artwork/AppIconFactory.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    // Drawing needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: vantix-icon FOLDER SIZE...\n");
        return 2;
    }
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        bool ok = false;
        const int size = arguments[i].toInt(&ok);
        if (!ok || size <= 0 || size > 4096) {
            std::fprintf(stderr, "vantix-icon: not a size: %s\n", qPrintable(arguments[i]));
            return 2;
        }
        const QString folder = u"%1/%2x%2/apps"_s.arg(arguments[1]).arg(size);
        if (!QDir().mkpath(folder) ||
            !vantix::AppIconFactory::make(size).save(folder + u"/vantix-bar.png"_s, "PNG")) {
            std::fprintf(stderr, "vantix-icon: cannot write into %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
