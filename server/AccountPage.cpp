/*
 * Builds the self-contained HTML page behind the account link, choosing one of three bodies from
 * the link state and the account passed in. page() wraps every body in the same document shell
 * with an inline stylesheet, and howToGetAKey() adds fixed setup instructions to the expired and
 * fallback bodies. The title and the account's stored texts are HTML-escaped before they go in,
 * while the content argument of page() is inserted as given, so callers pass ready markup. The
 * result is returned as UTF-8 bytes.
 */
#include "AccountPage.h"

namespace vantix::server {

using namespace Qt::StringLiterals;

namespace {

// Embedded in every page, so the page needs no second request; the custom properties switch
// between a light and a dark palette on the reader's preferred colour scheme.
const QString kStyle = uR"(
:root { color-scheme: light dark; --fg: #1d1d1f; --muted: #6e6e73; --card: #ffffff;
        --bg: #f2f2f7; --accent: #0a7cff; }
@media (prefers-color-scheme: dark) {
  :root { --fg: #f5f5f7; --muted: #a1a1a6; --card: #1c1c1e; --bg: #000000; --accent: #4aa3ff; }
}
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
       background: var(--bg); color: var(--fg);
       font: 16px/1.5 system-ui, -apple-system, "Segoe UI", Cantarell, sans-serif; }
main { background: var(--card); border-radius: 14px; padding: 32px 36px; width: min(440px, 92vw);
       box-shadow: 0 8px 30px rgba(0, 0, 0, .08); }
h1 { font-size: 22px; margin: 0 0 4px; }
.brand { font-size: 13px; letter-spacing: .12em; color: var(--muted); margin: 0 0 20px; }
dl { display: grid; grid-template-columns: auto 1fr; gap: 8px 16px; margin: 20px 0 0; }
dt { color: var(--muted); }
dd { margin: 0; font-weight: 600; overflow-wrap: anywhere; }
ol { padding-left: 20px; }
code { font: 13px ui-monospace, "DejaVu Sans Mono", monospace; background: var(--bg);
       padding: 2px 6px; border-radius: 6px; overflow-wrap: anywhere; }
p.note { color: var(--muted); font-size: 14px; }
)"_s;

// Only the title is escaped here; content goes in unchanged and must already be valid markup built
// from escaped parts.
QString page(const QString &title, const QString &content)
{
    return u"<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>"_s +
           title.toHtmlEscaped() + u" · VANTIX</title><style>"_s + kStyle +
           u"</style></head><body><main><p class=\"brand\">VANTIX</p>"_s + content +
           u"</main></body></html>\n"_s;
}

// Fixed markup with no caller data, shared by the expired page and the page shown without a usable
// link.
QString howToGetAKey()
{
    return u"<p>To see your account, open it from the VANTIX app with your app key saved.</p>"
           "<h2 style=\"font-size:17px\">No app key yet?</h2>"
           "<ol><li>Ask the operator of this VANTIX service for an app key. It looks like "
           "<code>VANTIXAPP-XXXXXX-XXXXXX-XXXXXX-XXXXXX</code>.</li>"
           "<li>Open VANTIX Settings, paste it under “Paste App Key” and choose "
           "“Save App Key”.</li></ol>"
           "<p class=\"note\">Operators create keys with "
           "<code>vantix-server account add --email you@example.com</code>.</p>"_s;
}

} // namespace

// Only the valid state together with an account shows details; a valid state with no account falls
// through to the generic page.
QByteArray accountPageHtml(AccountLinkState state, const std::optional<Account> &account)
{
    if (state == AccountLinkState::valid && account) {
        const QString status = account->disabled ? u"Disabled"_s : u"Active"_s;
        // E-mail and plan come from storage and are escaped; the status is one of two fixed words
        // and the refresh interval a formatted number, so neither needs escaping.
        return page(u"Your account"_s,
                    u"<h1>Your account</h1><dl><dt>E-mail</dt><dd>"_s +
                        account->email.toHtmlEscaped() + u"</dd><dt>Plan</dt><dd>"_s +
                        account->plan.toHtmlEscaped() + u"</dd><dt>Status</dt><dd>"_s + status +
                        u"</dd><dt>Refresh</dt><dd>every "_s +
                        QString::number(account->refreshSeconds) +
                        u" seconds</dd></dl><p class=\"note\">This link worked once and has "
                        "now expired; open the account page from the app again to come back."
                        "</p>"_s)
            .toUtf8();
    }
    if (state == AccountLinkState::expired)
        return page(u"Link expired"_s,
                    u"<h1>This link has expired</h1><p>Account links work once and for ten "
                    "minutes. Open the account page from the VANTIX app again.</p>"_s +
                        howToGetAKey())
            .toUtf8();
    // Reached for the none state, and for a valid state whose account is absent.
    return page(u"Account"_s, u"<h1>Your VANTIX account</h1>"_s + howToGetAKey()).toUtf8();
}

} // namespace vantix::server
