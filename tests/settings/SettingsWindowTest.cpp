/*
 * Drives the settings window end to end. For each test, init builds a new StateFixture and a
 * SettingsWindow over its state, then shows and activates the window. Tests find QML items by
 * object name through the quicktree helpers, click or type into them, and check both the rendered
 * texts and the state those actions changed. The fixture's loopback server is routed per test to
 * serve catalogues, errors or stalled answers, and its recorded requests show what the window
 * asked of the service. Rows are rebuilt when the state changes, so tests wait with QTRY_* or
 * settle() before acting on a row.
 */
#include "settings/SettingsWindow.h"
#include "app/AppDelegate.h"

#include <QPointer>
#include "model/Formatting.h"
#include "QuickTree.h"
#include "settings/SettingsController.h"
#include "StateFixture.h"
#include "platform/LoginItem.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QtTest>

using namespace vantix;
using namespace Qt::StringLiterals;
using namespace quicktree;

namespace {

// Expected text of the empty instrument list. failedRefreshShowsTheErrorTwice also expects it as
// the prefix of a longer text, with a blank line before the error.
const QString kNoInstruments =
    u"No instruments loaded yet. Save a valid app key to load your VANTIX.app watchlist."_s;

// Records what the desktop would open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL passed to open, in call order. Tests compare it to see which links reached the
    // desktop, and how many.
    QList<QUrl> opened;
public Q_SLOTS:
    // The slot must keep the name "open", because setUrlHandler is given that name as a string and
    // invokes the slot by name.
    void open(const QUrl &url) { opened.append(url); }
};

// Gives the checked state of each instrument switch in the order all() returns them, which the
// tests treat as row order. For example, {true, false, true} means the first and third rows are
// tracked.
QList<bool> switchStates(QQuickWindow &window)
{
    QList<bool> states;
    for (QQuickItem *toggle : all(window, u"instrumentSwitch"_s))
        states.append(toggle->property("checked").toBool());
    return states;
}

// Gives the texts of every item named `name`. Hidden items are included, because no visibility
// filter is applied here.
QStringList textsNamed(QQuickWindow &window, const QString &name)
{
    QStringList texts;
    for (QQuickItem *item : all(window, name))
        texts.append(textOf(item));
    return texts;
}

// Opens the pull-down menu `menuName` and returns the titles of its items.
QStringList openMenu(QQuickWindow &window, const QString &menuName)
{
    // Returns an empty list when the menu button cannot be clicked, so a caller comparing against
    // a non-empty list fails.
    if (!click(window, one(window, menuName)))
        return {};
    QStringList titles;
    // Wait out the popup's opening transition so that its items take clicks.
    QTest::qWait(250);
    // Only visible menuItem objects are taken, so items of any menu that is not open are left out.
    for (QQuickItem *item : all(window, u"menuItem"_s))
        if (item->isVisible())
            titles.append(textOf(item));
    return titles;
}

// Chooses the item titled `title` of the open menu.
bool pick(QQuickWindow &window, const QString &title)
{
    // Stops at the first visible match. Returns false when no visible item has that title, so
    // QVERIFY catches a missing or misspelt entry.
    for (QQuickItem *item : all(window, u"menuItem"_s))
        if (item->isVisible() && textOf(item) == title)
            return click(window, item);
    return false;
}

} // namespace

// The settings window rendered offscreen over a real state and loopback service, inspected and
// operated through its item tree.
class SettingsWindowTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before any test, so every autostart entry written in this process lands under
    // m_config.
    void initTestCase()
    {
        // The autostart entry goes to a folder of the test's own.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }

    // Each test gets new state and a new window. Exposure and activation are awaited so that input
    // sent by click() and type() reaches an active window.
    void init()
    {
        m_fixture = std::make_unique<fixture::StateFixture>();
        m_window = std::make_unique<SettingsWindow>(m_fixture->state());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }
    // The window is destroyed before the fixture whose state it was built over.
    void cleanup()
    {
        m_window.reset();
        m_fixture.reset();
    }

    // Minimum and maximum sizes equal the size, so the window cannot be resized. The maximize hint
    // is checked as absent to match.
    void windowIsFixedAndTitled()
    {
        SettingsWindow &window = *m_window;
        QCOMPARE(window.title(), u"VANTIX.app Settings"_s);
        QCOMPARE(window.size(), QSize(560, 700));
        QCOMPARE(window.minimumSize(), QSize(560, 700));
        QCOMPARE(window.maximumSize(), QSize(560, 700));
        QVERIFY(window.flags() & Qt::WindowCloseButtonHint);
        QVERIFY(window.flags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(window.flags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(window.status(), QQuickView::Ready);
        QCOMPARE(window.rootObject()->size(), QSizeF(560, 700));
    }

    // No refresh has run, so the state has no catalogue. The window shows its placeholders and
    // defaults; "60 min" is the default interval of 3600 seconds.
    void emptyCatalogueShowsWhatIsMissing()
    {
        SettingsWindow &window = *m_window;
        const QStringList texts = visibleTexts(window);
        // The cards, in their order.
        QStringList titles;
        // Hidden card titles are skipped, so the list holds only the cards actually shown, top to
        // bottom.
        for (QQuickItem *title : all(window, u"cardTitle"_s))
            if (title->isVisible())
                titles.append(textOf(title));
        QCOMPARE(titles, (QStringList{u"Price Alerts"_s, u"Version & Updates"_s, u"Account"_s,
                                      u"Display"_s, u"Tracked Instruments"_s}));
        for (
            const QString &expected :
            {u"VANTIX.app"_s, u"Load your account before adding price alerts."_s,
             u"Installed Version"_s, u"Dev (local)"_s, u"Check for Update"_s, u"Update Rate"_s,
             u"60 min"_s, u"Paste App Key"_s, u"Save App Key"_s, u"Open Account & Pricing"_s,
             u"Headline Symbol"_s, u"Choose Symbol"_s, u"Server update interval: 60 min"_s,
             kNoInstruments,
             u"Automatic update checks run once per day. When VANTIX is installed in Applications, updates install in the background and relaunch the app."_s})
            QVERIFY2(texts.contains(expected), qPrintable(expected));
        // These texts appear only once an account, the alert form or an update is present, so none
        // may be visible yet.
        for (const QString &absent :
             {u"Account Email"_s, u"Saved Key"_s, u"Instrument"_s, u"Trigger"_s, u"Add Alert"_s,
              u"Download Update"_s, u"Installing in the background..."_s})
            QVERIFY2(!texts.contains(absent), qPrintable(absent));
        QVERIFY(all(window, u"instrumentSwitch"_s).isEmpty());
        QVERIFY(!one(window, u"accountError"_s)->isVisible());

        // The key field starts empty and shows only its placeholder.
        QQuickItem *field = one(window, u"appKeyField"_s);
        QCOMPARE(textOf(field), QString());
        QCOMPARE(field->property("placeholderText").toString(),
                 u"VANTIXAPP-XXXXXX-XXXXXX-XXXXXX-XXXXXX"_s);
    }

    // A 401 from the bootstrap route makes the refresh fail. The state's lastError must then
    // appear under the empty instrument list and in the account error line.
    void failedRefreshShowsTheErrorTwice()
    {
        m_fixture->server().route(fixture::bootstrapPath,
                                  {401, wire::encodeMessage(u"That app key is not valid."_s)});
        m_fixture->refresh();
        const QString error = m_fixture->state().lastError().value_or(QString());
        QVERIFY(!error.isEmpty());
        // QTRY is needed because the window takes up the state change asynchronously. The expected
        // text is kNoInstruments, a blank line, then the error.
        QTRY_COMPARE(textOf(one(*m_window, u"noInstrumentsText"_s)),
                     kNoInstruments + u"\n\n"_s + error);
        QVERIFY(one(*m_window, u"accountError"_s)->isVisible());
        QCOMPARE(textOf(one(*m_window, u"accountError"_s)), error);
    }

    // The document tracks btc and spx with a 300-second interval. Three rows appear, so the
    // catalogue holds gold as well, untracked.
    void loadedCatalogueShowsAccountAndInstruments()
    {
        m_fixture->serve(fixture::document({u"btc"_s, u"spx"_s},
                                           {{u"btc"_s, 23460.0}, {u"spx"_s, 5120.0}}, 300));
        m_fixture->refresh();
        SettingsWindow &window = *m_window;
        QTRY_COMPARE(all(window, u"instrumentRow"_s).size(), 3);

        // Gold sits between the two tracked rows, so row order does not follow the selection.
        QCOMPARE(textsNamed(window, u"instrumentTitle"_s),
                 (QStringList{u"\u20BF Bitcoin (BTC)"_s, u"\u25C6 Gold (XAU)"_s,
                              u"\u25B2 S&P 500 (SPX)"_s}));
        QCOMPARE(textsNamed(window, u"instrumentCategory"_s),
                 (QStringList{u"Crypto"_s, u"Precious Metals"_s, u"Us Equities"_s}));
        QCOMPARE(switchStates(window), (QList<bool>{true, false, true}));
        // Two of three: btc and spx are switched on out of the three rows.
        QCOMPARE(textOf(one(window, u"selectionCaption"_s)), u"2 of 3 instruments selected."_s);
        QVERIFY(!one(window, u"noInstrumentsText"_s)->isVisible());

        QQuickItem *email = one(window, u"accountEmailRow"_s);
        QVERIFY(email->isVisible());
        QCOMPARE(email->property("value").toString(), u"trader@example.com"_s);
        // The document's 300 seconds shows as "5 min" in both the update rate row and the server
        // interval line.
        QCOMPARE(one(window, u"updateRateRow"_s)->property("value").toString(), u"5 min"_s);
        QCOMPARE(textOf(one(window, u"serverInterval"_s)), u"Server update interval: 5 min"_s);
        // No app key was saved, so the saved-key block stays hidden even though the account
        // loaded.
        QVERIFY(!one(window, u"savedKeyBlock"_s)->isVisible());

        // Untouched alert form: the first selected instrument, above, and the hint.
        QCOMPARE(one(window, u"headlineMenu"_s)->property("title").toString(),
                 u"\u20BF Bitcoin (BTC)"_s);
        QCOMPARE(one(window, u"alertInstrumentMenu"_s)->property("title").toString(),
                 u"\u20BF Bitcoin (BTC)"_s);
        QCOMPARE(one(window, u"alertDirectionMenu"_s)->property("title").toString(), u"Above"_s);
        QVERIFY(one(window, u"alertsHint"_s)->isVisible());
        QVERIFY(!visibleTexts(window).contains(u"Load your account before adding price alerts."_s));
    }

    // The service answers with the selection it was sent, so after each request the switches
    // reflect what the window sent.
    void switchTogglesTheInstrument()
    {
        m_fixture->serveEchoingSelection({{u"btc"_s, 23460.0}, {u"gold"_s, 2400.0}});
        // Saving a key refreshes; the await lets the catalogue load before toggling.
        awaitTask(m_fixture->state().saveAppKey(u"KEY"_s));
        m_fixture->server().clearRequests();
        // The service keeps what it is sent; start from bitcoin alone.
        m_fixture->state().toggleInstrument(u"btc"_s, true);
        QTRY_COMPARE(switchStates(*m_window).size(), 3);
        QTRY_COMPARE(m_fixture->state().isRefreshing(), false);
        // Without settle(), a late rebuild could replace the switch row between finding it and
        // clicking it.
        settle();
        QCOMPARE(switchStates(*m_window), (QList<bool>{true, false, false}));
        m_fixture->server().clearRequests();

        // Index 1 is gold, the middle row.
        QQuickItem *gold = all(*m_window, u"instrumentSwitch"_s).at(1);
        QVERIFY(click(*m_window, gold));
        // The selection changes synchronously on click. The request to the service follows, and
        // its header lists both tracked ids as btc,gold.
        QVERIFY(m_fixture->state().selectedInstrumentIDs().contains(u"gold"_s));
        QTRY_COMPARE(m_fixture->server().requests().size(), 1);
        QCOMPARE(m_fixture->server().requests().first().header("X-Vantix-Selected-Instruments"),
                 QByteArray("btc,gold"));
        QTRY_COMPARE(m_fixture->state().isRefreshing(), false);
        settle();
        QCOMPARE(switchStates(*m_window), (QList<bool>{true, true, false}));

        // Turning btc off leaves gold on. QTRY is needed because the switches follow the echoed
        // answer.
        QVERIFY(click(*m_window, all(*m_window, u"instrumentSwitch"_s).at(0)));
        QVERIFY(!m_fixture->state().selectedInstrumentIDs().contains(u"btc"_s));
        QTRY_COMPARE(switchStates(*m_window), (QList<bool>{false, true, false}));
    }

    void headlineMenuChoosesTheHeadline()
    {
        // Two-instrument catalogue with the default interval; btc comes first and becomes the
        // headline.
        m_fixture->serve(
            fixture::document({u"btc"_s, u"spx"_s}, {{u"btc"_s, 23460.0}, {u"spx"_s, 5120.0}}));
        m_fixture->refresh();
        m_fixture->server().clearRequests();
        SettingsWindow &window = *m_window;
        QTRY_COMPARE(one(window, u"headlineMenu"_s)->property("title").toString(),
                     u"\u20BF Bitcoin (BTC)"_s);

        // Only the selected instruments are offered.
        QCOMPARE(openMenu(window, u"headlineMenu"_s),
                 (QStringList{u"\u20BF Bitcoin (BTC)"_s, u"\u25B2 S&P 500 (SPX)"_s}));
        QVERIFY(pick(window, u"\u25B2 S&P 500 (SPX)"_s));
        QCOMPARE(m_fixture->state().headlineInstrumentID(), u"spx"_s);
        // The summary updates at once from the quote already held: 5120 formats as $5,120, with no
        // cents.
        QCOMPARE(m_fixture->state().summary().priceText, u"$5,120"_s);
        QTRY_COMPARE(one(window, u"headlineMenu"_s)->property("title").toString(),
                     u"\u25B2 S&P 500 (SPX)"_s);
        // Choosing a headline asks the service nothing.
        QTest::qWait(50);
        // After the short wait, any request the choice had sent would have been recorded; there
        // must be none.
        QCOMPARE(m_fixture->server().requests().size(), 0);
    }

    // The controller's appKeyEntry keeps the typed text exactly. Saving trims and upper-cases it,
    // as both the stored key and the X-Vantix-App-Key header show.
    void saveAppKeyStoresTheTrimmedKey()
    {
        m_fixture->serve(fixture::document({u"btc"_s}, {{u"btc"_s, 23460.0}}));
        SettingsWindow &window = *m_window;
        QQuickItem *field = one(window, u"appKeyField"_s);
        QVERIFY(type(window, field, u"  vantixapp-abc-123 "_s));
        QCOMPARE(m_window->controller()->appKeyEntry(), u"  vantixapp-abc-123 "_s);

        QVERIFY(click(window, one(window, u"saveAppKeyButton"_s)));
        QCOMPARE(m_fixture->state().appKey(), u"VANTIXAPP-ABC-123"_s);
        // Exactly one request: saving the key refreshes with the new key.
        QTRY_COMPARE(m_fixture->server().requests().size(), 1);
        QCOMPARE(m_fixture->server().requests().first().header("X-Vantix-App-Key"),
                 QByteArray("VANTIXAPP-ABC-123"));
        // The field keeps what was typed; the saved key shows as stored.
        QCOMPARE(textOf(field), u"  vantixapp-abc-123 "_s);
        // QTRY is needed because the saved-key block appears only after the state has updated.
        QTRY_VERIFY(one(window, u"savedKeyBlock"_s)->isVisible());
        QCOMPARE(one(window, u"savedKey"_s)->property("text").toString(), u"VANTIXAPP-ABC-123"_s);

        // Showing the window again starts with an empty field.
        window.close();
        // Closing and showing again must clear the entry field; the stored key is not touched.
        QVERIFY(!window.isVisible());
        window.show();
        QTRY_COMPARE(textOf(field), QString());
    }

    void addAlertUsesTheFormAndEmptiesTheTarget()
    {
        m_fixture->serve(
            fixture::document({u"btc"_s, u"spx"_s}, {{u"btc"_s, 23460.0}, {u"spx"_s, 5120.0}}));
        m_fixture->refresh();
        SettingsWindow &window = *m_window;
        // The add button exists only once the catalogue has loaded. Before that, the card shows
        // the load-your-account hint instead, so the item is polled both for existence and for
        // visibility.
        QTRY_VERIFY(one(window, u"addAlertButton"_s) &&
                    one(window, u"addAlertButton"_s)->isVisible());

        // The whole catalogue is offered, not only the tracked instruments.
        QCOMPARE(openMenu(window, u"alertInstrumentMenu"_s),
                 (QStringList{u"\u20BF Bitcoin (BTC)"_s, u"\u25C6 Gold (XAU)"_s,
                              u"\u25B2 S&P 500 (SPX)"_s}));
        QVERIFY(pick(window, u"\u25C6 Gold (XAU)"_s));
        // The menu choice reaches the controller as the instrument id, not the title.
        QCOMPARE(m_window->controller()->alertInstrumentID(), u"gold"_s);
        QTRY_COMPARE(one(window, u"alertInstrumentMenu"_s)->property("title").toString(),
                     u"\u25C6 Gold (XAU)"_s);
        QCOMPARE(openMenu(window, u"alertDirectionMenu"_s), (QStringList{u"Above"_s, u"Below"_s}));
        QVERIFY(pick(window, u"Below"_s));
        QTRY_COMPARE(one(window, u"alertDirectionMenu"_s)->property("title").toString(),
                     u"Below"_s);

        QQuickItem *target = one(window, u"alertTargetField"_s);
        // The placeholder is checked while the field is still empty, before typing.
        QCOMPARE(target->property("placeholderText").toString(), u"$110.00"_s);
        QVERIFY(type(window, target, u"2500"_s));
        QVERIFY(click(window, one(window, u"addAlertButton"_s)));

        const auto &alerts = m_fixture->state().priceAlerts();
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts.first().instrumentID, u"gold"_s);
        // Direction below and target 2500.0 come straight from the form. The chip then formats the
        // target as $2,500, with the ticker and icon taken from the catalogue.
        QCOMPARE(alerts.first().direction, PriceAlertDirection::below);
        QCOMPARE(alerts.first().targetPrice, 2500.0);
        QCOMPARE(textOf(target), QString());
        QTRY_COMPARE(all(window, u"alertChip"_s).size(), 1);
        QQuickItem *chip = all(window, u"alertChip"_s).first();
        QCOMPARE(textOf(within(chip, u"alertLine"_s).first()), u"XAU below $2,500"_s);
        QCOMPARE(textOf(within(chip, u"alertName"_s).first()), u"Gold"_s);
        QCOMPARE(textOf(within(chip, u"alertIcon"_s).first()), u"\u25C6"_s);
        QStringList chipTexts;
        quicktree::visibleTexts(chip, chipTexts);
        QVERIFY(chipTexts.contains(u"Active"_s));
        QVERIFY(!one(window, u"alertsHint"_s)->isVisible());

        // A price that does not parse adds nothing, still empties the field and shows why.
        QVERIFY(type(window, target, u"lots"_s));
        QVERIFY(click(window, one(window, u"addAlertButton"_s)));
        QCOMPARE(m_fixture->state().priceAlerts().size(), 1);
        QCOMPARE(textOf(target), QString());
        // The parse failure is reported through the state's lastError, which the account error
        // line displays.
        const QString error = m_fixture->state().lastError().value_or(QString());
        QVERIFY(!error.isEmpty());
        QTRY_COMPARE(textOf(one(window, u"accountError"_s)), error);
        QVERIFY(one(window, u"accountError"_s)->isVisible());

        // The chip's remove button removes it; the hint comes back.
        QVERIFY(click(window,
                      within(all(window, u"alertChip"_s).first(), u"removeAlertButton"_s).first()));
        // Removal is synchronous in the state; the chip list follows asynchronously, hence the
        // QTRY.
        QVERIFY(m_fixture->state().priceAlerts().isEmpty());
        QTRY_VERIFY(all(window, u"alertChip"_s).isEmpty());
        QVERIFY(one(window, u"alertsHint"_s)->isVisible());
    }

    void alertOfAnInstrumentThatLeftTheCatalogue()
    {
        m_fixture->serve(fixture::document({u"btc"_s}, {{u"btc"_s, 23460.0}}));
        m_fixture->refresh();
        // The target is passed as text, 999.5; at this point spx is still in the catalogue the
        // fixture served.
        m_fixture->state().addPriceAlert(u"spx"_s, PriceAlertDirection::above, u"999.5"_s);
        QCOMPARE(m_fixture->state().priceAlerts().size(), 1);

        auto shrunk = fixture::document({u"btc"_s}, {{u"btc"_s, 23460.0}});
        // The fixture's document still lists spx as an instrument, so it is removed here to leave
        // the alert's instrument unknown.
        shrunk.instruments.removeIf([](const Instrument &i) { return i.id == u"spx"; });
        m_fixture->serve(shrunk);
        m_fixture->refresh();
        SettingsWindow &window = *m_window;
        // value(0) rather than first(), so an empty list while chips are rebuilt does not trip
        // first() on an empty list. With no catalogue entry, the line falls back to "Price above"
        // and shows 999.5 as $999.50.
        QTRY_COMPARE(textOf(within(all(window, u"alertChip"_s).value(0), u"alertLine"_s).value(0)),
                     u"Price above $999.50"_s);
        QQuickItem *chip = all(window, u"alertChip"_s).first();
        // The unknown instrument gets a bullet icon and a hidden name.
        QCOMPARE(textOf(within(chip, u"alertIcon"_s).first()), u"\u2022"_s);
        QVERIFY(!within(chip, u"alertName"_s).first()->isVisible());
    }

    void updateButtonFollowsTheCheck()
    {
        SettingsWindow &window = *m_window;
        QQuickItem *button = one(window, u"updateButton"_s);
        QVERIFY(button->isEnabled());
        // The update route stalls, so the check stays in progress and the button keeps its
        // disabled, checking state.
        m_fixture->server().route(fixture::updatePath, fixture::stalled());
        QVERIFY(click(window, button));
        QVERIFY(m_fixture->state().updates().isCheckingForUpdates());
        QTRY_COMPARE(textOf(button), u"Checking for Update..."_s);
        QVERIFY(!button->isEnabled());
        QVERIFY(one(window, u"updateMessage"_s)->isVisible());
        QCOMPARE(textOf(one(window, u"updateMessage"_s)), u"Checking for an update..."_s);
    }

    void foundUpdateOffersItsDownload()
    {
        const QUrl download(u"https://downloads.example.com/VANTIX-2.0.zip"_s);
        // The served update names a download URL. After a check, the download button appears and
        // the manual check goes into a cooldown.
        m_fixture->serveUpdate(
            {u"2.0"_s, 200, download, QUrl(u"https://downloads.example.com/sum"_s)});
        SettingsWindow &window = *m_window;
        QVERIFY(!one(window, u"downloadButton"_s)->isVisible());
        QVERIFY(click(window, one(window, u"updateButton"_s)));
        QTRY_VERIFY(one(window, u"downloadButton"_s)->isVisible());
        QVERIFY(!one(window, u"installingRow"_s)->isVisible());

        // After the check the cooldown holds the button.
        QQuickItem *button = one(window, u"updateButton"_s);
        const auto available = m_fixture->state().updates().manualUpdateCheckAvailableAt();
        QVERIFY(available);
        // The cooldown label ends with the time the next manual check is allowed, formatted by
        // shortTime.
        QTRY_COMPARE(textOf(button), u"Check for Update after "_s + shortTime(*available));
        QVERIFY(!button->isEnabled());
        QCOMPARE(textOf(one(window, u"updateMessage"_s)), *m_fixture->state().updates().updateMessage());

        UrlCatcher catcher;
        // The handler is removed right after the click, before the list is compared, so the URL
        // must be opened during the click itself.
        QDesktopServices::setUrlHandler(u"https"_s, &catcher, "open");
        QVERIFY(click(window, one(window, u"downloadButton"_s)));
        QDesktopServices::unsetUrlHandler(u"https"_s);
        QCOMPARE(catcher.opened, QList<QUrl>{download});
    }

    void accountButtonOpensTheAccountPage()
    {
        SettingsWindow &window = *m_window;
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(u"http"_s, &catcher, "open");
        QDesktopServices::setUrlHandler(u"https"_s, &catcher, "open");
        // Both handlers are removed on every exit, including an early return from a failed
        // QVERIFY.
        const auto unset = qScopeGuard([] {
            QDesktopServices::unsetUrlHandler(u"http"_s);
            QDesktopServices::unsetUrlHandler(u"https"_s);
        });

        // Without a key: the service's own account page.
        QVERIFY(click(window, one(window, u"openAccountButton"_s)));
        QTRY_COMPARE(catcher.opened.size(), 1);
        // With no key, no request is made: the page is the test server's own /account.
        QCOMPARE(catcher.opened.first(), m_fixture->server().url().resolved(QUrl(u"/account"_s)));

        // With a key: the signed link the service hands out.
        const QUrl link(u"https://accounts.example.com/session/abc"_s);
        m_fixture->server().route(fixture::accountLinkPath,
                                  {200, wire::encode(wire::AccountLinkResponse{link})});
        // The bootstrap route answers 401, so the refresh triggered by saving the key ends without
        // a catalogue. The account link needs only the stored key.
        m_fixture->server().route(fixture::bootstrapPath, {401, wire::encodeMessage(u"No."_s)});
        awaitTask(m_fixture->state().saveAppKey(u"KEY"_s));
        QVERIFY(click(window, one(window, u"openAccountButton"_s)));
        QTRY_COMPARE(catcher.opened.size(), 2);
        QCOMPARE(catcher.opened.last(), link);

        // A link that is not a web address is not handed to the desktop.
        QDesktopServices::setUrlHandler(u"file"_s, &catcher, "open");
        const auto unsetFile = qScopeGuard([] { QDesktopServices::unsetUrlHandler(u"file"_s); });
        m_fixture->server().route(
            fixture::accountLinkPath,
            {200, wire::encode(wire::AccountLinkResponse{QUrl(u"file:///etc/passwd"_s)})});
        // The request count before the click lets the test wait for the account-link request. It
        // then leaves time for any open call before checking that nothing new was opened.
        const qsizetype requests = m_fixture->server().requests().size();
        QVERIFY(click(window, one(window, u"openAccountButton"_s)));
        QTRY_COMPARE(m_fixture->server().requests().size(), requests + 1);
        QTest::qWait(100);
        // Still 2: the file: link was fetched but not handed to the desktop.
        QCOMPARE(catcher.opened.size(), 2);
    }

    void openedTwiceIsOneWindow()
    {
        // Dropping m_window leaves only the settings windows that the delegate makes through its
        // factory.
        m_window.reset();
        auto delegate = std::make_unique<AppDelegate>(
            m_fixture->state(), [](AppState &state) -> QWindow * { return new SettingsWindow(state); });
        QVERIFY(!delegate->settingsWindow());
        // The spy checks that closing the settings window is not treated as the last window
        // closing.
        QSignalSpy lastClosed(qGuiApp, &QGuiApplication::lastWindowClosed);

        delegate->showSettingsWindow();
        QPointer<SettingsWindow> first = qobject_cast<SettingsWindow *>(delegate->settingsWindow());
        QVERIFY(first);
        QVERIFY(QTest::qWaitForWindowExposed(first));
        // A form value set on the first window, to show later that reopening keeps the same
        // controller state.
        first->controller()->setAlertDirectionName(u"below"_s);
        delegate->showSettingsWindow();
        QCOMPARE(delegate->settingsWindow(), static_cast<QWindow *>(first.data()));
        int settingsWindows = 0;
        // Counting SettingsWindow top-levels across the application catches a second window, even
        // if settingsWindow() still returned the first.
        for (QWindow *window : QGuiApplication::topLevelWindows())
            settingsWindows += qobject_cast<SettingsWindow *>(window) ? 1 : 0;
        QCOMPARE(settingsWindows, 1);

        // Moved, closed and opened again: the same window, where it was left, form intact.
        const QPoint moved = first->position() + QPoint(37, 21);
        first->setPosition(moved);
        first->close();
        QVERIFY(!first->isVisible());
        QCOMPARE(lastClosed.size(), 0);
        delegate->showSettingsWindow();
        QCOMPARE(delegate->settingsWindow(), static_cast<QWindow *>(first.data()));
        QVERIFY(first->isVisible());
        QCOMPARE(first->position(), moved);
        QCOMPARE(first->controller()->alertDirectionName(), u"below"_s);
        // The window ends with the tray run.
        delegate.reset();
        QVERIFY(first.isNull());
    }

    void startAtLoginSwitchFollowsTheEntry()
    {
        // The entry path lies under the temporary config folder set in initTestCase.
        const QString entry = m_config.filePath(u"autostart/vantix-bar.desktop"_s);
        QVERIFY(!QFile::exists(entry));
        QQuickItem *toggle = one(*m_window, u"startAtLoginSwitch"_s);
        QCOMPARE(toggle->property("checked").toBool(), false);

        QVERIFY(click(*m_window, toggle));
        QVERIFY(QFile::exists(entry));
        QTRY_COMPARE(toggle->property("checked").toBool(), true);
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The Exec line must name the running program, here the test binary, on a line of its own.
        QVERIFY(QString::fromUtf8(file.readAll())
                    .contains(u"\nExec="_s + QCoreApplication::applicationFilePath() + u'\n'));

        QVERIFY(click(*m_window, toggle));
        QVERIFY(!QFile::exists(entry));
        QTRY_COMPARE(toggle->property("checked").toBool(), false);

        // Made outside the program while the window was closed: shown when it opens again.
        QVERIFY(LoginItem::enable(u"/usr/bin/vantix-bar"_s));
        m_window->close();
        m_window->show();
        QTRY_COMPARE(toggle->property("checked").toBool(), true);
        QVERIFY(LoginItem::disable());
        m_window->close();
        m_window->show();
        QTRY_COMPARE(toggle->property("checked").toBool(), false);

        // An entry that cannot be written leaves the switch off and says why.
        QFile blocker(m_config.filePath(u"autostart"_s));
        QVERIFY(QDir(m_config.filePath(u"autostart"_s)).removeRecursively());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(click(*m_window, toggle));
        QTRY_COMPARE(toggle->property("checked").toBool(), false);
        QQuickItem *error = one(*m_window, u"startAtLoginError"_s);
        QVERIFY(error->isVisible());
        // The error text must mention autostart, the folder that could not be used.
        QVERIFY(textOf(error).contains(u"autostart"_s));
        // Removing the blocker lets entries be written again later in the run.
        QVERIFY(blocker.remove());
    }

private:
    // Lets the window take in every change of the state so far, so that no row is replaced
    // under the pointer.
    void settle()
    {
        // sync() pulls the current state into the controller. The second event pass handles work
        // posted during the first.
        m_window->controller()->sync();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Lives for the whole run, so the XDG_CONFIG_HOME set in initTestCase stays valid.
    QTemporaryDir m_config;
    std::unique_ptr<fixture::StateFixture> m_fixture;
    // Declared after m_fixture, so on destruction the window goes first.
    std::unique_ptr<SettingsWindow> m_window;
};

// QTEST_MAIN rather than the GUI-less variant, because the tests create and show windows.
QTEST_MAIN(SettingsWindowTest)
#include "SettingsWindowTest.moc"
