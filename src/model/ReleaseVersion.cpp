/*
 * Orders releases by build number first; only equal builds fall back to comparing version texts.
 * In those texts, runs of digits compare by numeric value and other characters compare one at a
 * time after case folding. parseBuildNumber turns optional build text into the number
 * isNewerRelease takes, giving 0 for anything unusable.
 */
#include "model/ReleaseVersion.h"

#include <algorithm>

namespace vantix {

int compareVersionText(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Compare values without converting: drop leading zeros, then length, then digits.
            QStringView da = QStringView(a).mid(i, ei - i), db = QStringView(b).mid(j, ej - j);
            // Keeps one digit, so "000" becomes "0". After this, "010" and "10" compare equal, and
            // "10" beats "9" by length.
            while (da.size() > 1 && da.front() == u'0')
                da = da.mid(1);
            while (db.size() > 1 && db.front() == u'0')
                db = db.mid(1);
            if (da.size() != db.size())
                return da.size() < db.size() ? -1 : 1;
            if (int c = da.compare(db); c != 0)
                return c < 0 ? -1 : 1;
            i = ei, j = ej;
            continue;
        }
        const char32_t ca = a[i].toCaseFolded().unicode(), cb = b[j].toCaseFolded().unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i, ++j;
    }
    // A text that goes on after an equal prefix sorts later: "1.2.1" > "1.2".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

bool isNewerRelease(const QString &latestVersion, qint64 latestBuild,
                    const QString &currentVersion, qint64 currentBuild)
{
    if (latestBuild != currentBuild)
        return latestBuild > currentBuild;
    return compareVersionText(latestVersion, currentVersion) > 0;
}

qint64 parseBuildNumber(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return 0;
    QStringView digits = *text;
    if (digits.front() == u'+' || digits.front() == u'-')
        digits = digits.mid(1);
    // After an optional leading sign, only a nonempty run of ASCII digits is accepted, so " 12" or
    // "1.0" give 0. toLongLong then reports overflow through ok.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        }))
        return 0;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok, 10);
    return ok ? value : 0;
}

} // namespace vantix
