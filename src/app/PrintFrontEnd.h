#pragma once

#include <QByteArray>
#include <QObject>

namespace vantix {

class AppState;

// The headless front end: one record per finished refresh on standard output, as plain text,
// JSON lines or the JSON that desktop status bars (waybar and the like) read.
class PrintFrontEnd : public QObject
{
    Q_OBJECT
public:
    enum class Format { text, json, waybar };

    PrintFrontEnd(AppState &state, Format format, bool once, QObject *parent = nullptr);

    static QByteArray record(const AppState &state, Format format);
    static std::optional<Format> formatNamed(const QString &name);

private:
    void onRefreshFinished(bool succeeded);

    AppState &m_state;
    Format m_format;
    bool m_once;
};

} // namespace vantix
