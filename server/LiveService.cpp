/*
 * Runs this process's side of the shared poller lease. start() opens the database, loads the
 * stored quotes into the book, starts the lease and read timers and asks for the lease at once.
 * renewLease() decides whether this process polls: on winning it reads quotes and account
 * selections, starts the selection timer and starts polling; on losing it stops the selection and
 * poll timers. Quotes the poller fetches go through store() into the book and the database, and
 * processes that do not poll pick them up from the database through readQuotes() on the read
 * timer. schedulePoll() rearms the single-shot poll timer after every poll, fetch and selection
 * read.
 */
#include "LiveService.h"

#include <QDateTime>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QUuid>

#include <algorithm>

namespace vantix::server {

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcLive, "vantix.server")

const QString kPollerLease = u"poller"_s;

// Milliseconds since the epoch, shared as the poller's clock, so lease deadlines, quote times and
// poll deadlines all use one time base.
qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// The holder name joins host, process id and a fresh UUID, so each instance gets its own name even
// when a process id is reused.
LiveService::LiveService(const ServiceConfig &config, QHash<QString, ProviderSetup> providers,
                         sources::UpstreamHttp &http, LiveQuoteBook &book, Timing timing,
                         QuotePoller::Options pollerOptions)
    : m_config(config), m_book(book), m_timing(timing),
      m_holder(QHostInfo::localHostName() + u'/' + QString::number(QCoreApplication::applicationPid()) +
               u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      // Durable: a lease renewal lost in a database crash could let a second server poll.
      m_storage(config.database, u"vantix-live"_s, Storage::Commits::durable),
      m_poller(config.catalogue, std::move(providers), http, &now, pollerOptions)
{
    connect(&m_poller, &QuotePoller::quotesArrived, this, &LiveService::store);
    connect(&m_poller, &QuotePoller::fetchFinished, this, &LiveService::schedulePoll);
    m_leaseTimer.setInterval(int(m_timing.renewMs));
    connect(&m_leaseTimer, &QTimer::timeout, this, &LiveService::renewLease);
    m_readTimer.setInterval(int(m_timing.readMs));
    connect(&m_readTimer, &QTimer::timeout, this, &LiveService::readQuotes);
    m_selectionsTimer.setInterval(int(m_timing.selectionsMs));
    connect(&m_selectionsTimer, &QTimer::timeout, this, &LiveService::readSelections);
    // Single-shot: each timeout runs at most one poll, then schedulePoll() works out the next
    // wait, so polls follow the poller's deadlines and not a fixed rhythm.
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] {
        // schedulePoll() returns at once when not polling, so a timeout that arrives after the
        // lease was lost neither polls nor rearms.
        if (m_polling)
            m_poller.poll();
        schedulePoll();
    });
}

LiveService::~LiveService()
{
    stop();
}

Status LiveService::start()
{
    if (auto opened = m_storage.open(); !opened)
        return opened;
    // m_polling is still false here, so this always reads the database and the book is filled
    // before any lease decision.
    readQuotes();
    m_leaseTimer.start();
    m_readTimer.start();
    // m_announced is false on this first call, so pollingChanged() is emitted even when the lease
    // is not won.
    renewLease();
    return Done{};
}

void LiveService::stop()
{
    m_leaseTimer.stop();
    m_readTimer.stop();
    m_selectionsTimer.stop();
    m_pollTimer.stop();
    // Only a holder gives the lease back; a process that never polled leaves the lease row alone.
    if (m_polling) {
        m_polling = false;
        m_storage.releaseLease(kPollerLease, m_holder);
    }
}

void LiveService::renewLease()
{
    const qint64 at = now();
    // With the default timing (30 s lease, 10 s renewal) two renewals in a row can fail before the
    // lease runs out.
    auto held = m_storage.holdLease(kPollerLease, m_holder, at, at + m_timing.leaseMs);
    if (!held)
        qCWarning(lcLive).noquote() << held.error().message;
    // A database error counts the same as losing the lease, so a process that cannot reach the
    // database stops polling.
    const bool polling = held && held.value();
    // Unchanged state after the first announcement: no timers are touched and no signal is
    // emitted.
    if (polling == m_polling && m_announced)
        return;
    m_announced = true;
    m_polling = polling;
    if (m_polling) {
        // Quotes another poller stored until now are where this one starts from.
        readQuotes();
        readSelections();
        m_selectionsTimer.start();
        m_poller.poll();
        schedulePoll();
    } else {
        m_selectionsTimer.stop();
        m_pollTimer.stop();
    }
    Q_EMIT pollingChanged(m_polling);
}

// Runs at start and on the read timer; while polling it reads only into a book that has never
// taken a quote (generation 0).
void LiveService::readQuotes()
{
    // The poller's own quotes reach the book as they arrive.
    if (m_polling && m_book.generation() > 0)
        return;
    auto quotes = m_storage.liveQuotes();
    if (!quotes) {
        qCWarning(lcLive).noquote() << quotes.error().message;
        return;
    }
    // put() takes only rows newer than the book's, so reading the same rows again leaves the
    // generation unchanged.
    m_book.put(quotes.value());
}

void LiveService::readSelections()
{
    // Cutoff for activity: with the default of 7 days, only accounts seen within the last week
    // count.
    auto selections = m_storage.activeSelections(now() - m_timing.activeAccountMs);
    if (!selections) {
        qCWarning(lcLive).noquote() << selections.error().message;
        return;
    }
    QSet<QString> selected;
    for (const auto &selection : selections.value()) {
        // An account with no selection of its own counts as choosing the catalogue's default
        // selection; each id goes through currentId() before it reaches the poller.
        const QStringList ids = selection ? *selection : m_config.catalogue.defaultSelection();
        for (const QString &id : ids)
            selected.insert(m_config.catalogue.currentId(id));
    }
    m_poller.setSelected(selected);
    // setSelected() may have made newly selected instruments due now, so the poll timer is rearmed
    // at once.
    schedulePoll();
}

void LiveService::schedulePoll()
{
    if (!m_polling)
        return;
    // nextPollAt() returns the largest qint64 when nothing is pending; the clamp keeps the int
    // cast in range and wakes at least every renewMs. Example: a deadline 500 ms in the past gives
    // 0; none gives 10000 with the defaults.
    const qint64 wait = std::clamp<qint64>(m_poller.nextPollAt() - now(), 0, m_timing.renewMs);
    m_pollTimer.start(int(wait));
}

void LiveService::store(const QList<StoredQuote> &quotes)
{
    // The book is updated before saving; a failed save is only logged and the quote stays served
    // from memory.
    m_book.put(quotes);
    if (auto saved = m_storage.saveQuotes(quotes); !saved)
        qCWarning(lcLive).noquote() << saved.error().message;
}

} // namespace vantix::server
