// The smallest tray program the tray's memory is compared with: one QSystemTrayIcon with a
// drawn icon and a QMenu of as many lines as the tray's menu shows for a small watchlist.
// bench/tray-memory.sh compiles it on its own; it is not part of the build.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tray-baseline"));
    QApplication::setQuitOnLastWindowClosed(false);

    QPixmap picture(22, 22);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setBrush(QColor(0x1e, 0x1e, 0x1e));
    painter.drawRoundedRect(QRectF(0, 0, 22, 22), 4, 4);
    painter.setPen(Qt::white);
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("237"));
    painter.end();

    QMenu menu;
    menu.addAction(QStringLiteral("Settings\u2026"));
    menu.addSeparator();
    for (const char *line : {"BTC  Bitcoin  $67,250", "AAPL  Apple  $237.21", "SPX  S&&P 500  $5,986",
                             "EUR/USD  Euro  $1.10", "XAU  Gold  $2,624"})
        menu.addAction(QString::fromUtf8(line));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Version 1.0 (1)"))->setEnabled(false);
    menu.addAction(QStringLiteral("Check for Update"));
    QObject::connect(menu.addAction(QStringLiteral("Quit")), &QAction::triggered, &app,
                     &QApplication::quit);

    QSystemTrayIcon tray{QIcon(picture)};
    tray.setContextMenu(&menu);
    tray.setToolTip(QStringLiteral("AAPL $237.21"));
    tray.show();
    return app.exec();
}
