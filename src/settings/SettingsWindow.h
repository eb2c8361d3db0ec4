#pragma once

#include <QQuickView>

namespace vantix {

class AppState;
class SettingsController;

// The one settings window: the settings content in a fixed 560 by 700 window titled
// "VANTIX.app Settings". Closing it only hides it; every showing runs the content's appear
// actions. Creating it starts the QML engine, so it is made on first use only.
class SettingsWindow : public QQuickView
{
    Q_OBJECT
public:
    explicit SettingsWindow(AppState &state);
    ~SettingsWindow() override;

    SettingsController *controller() const { return m_controller; }

    static constexpr QSize contentSize{560, 700};

    // Chooses how Qt Quick draws, before the first window is made: cards and text need no GPU,
    // and the software renderer spares the process a graphics driver (unless the user picked a
    // backend with QT_QUICK_BACKEND).
    static void prepareRendering();
    static QString windowTitle();
    static QUrl contentURL();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    SettingsController *m_controller;
};

} // namespace vantix
