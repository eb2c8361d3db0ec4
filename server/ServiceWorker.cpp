/*
 * Starts the server's worker threads and builds each worker's own stack. WorkerPool::start makes
 * one RateLimiter for all workers. For each worker it creates a QThread, moves a new ServiceWorker
 * onto it, and blocks until that worker's start() has run in its own thread, so a failure is known
 * before the next thread starts. ServiceWorker::start opens its Storage, then builds the
 * simulator, routes and front end on top of it, and arms a timer that settles the limiter through
 * that same connection. Stopping quits and joins every thread, and finished→deleteLater destroys
 * each worker inside its own thread.
 */
#include "ServiceWorker.h"

#include <QDateTime>
#include <QTimer>

namespace vantix::server {

using namespace Qt::StringLiterals;

ServiceWorker::ServiceWorker(const ServiceConfig &config, Listener &listener, RecentRows &recent,
                             RateLimiter &limiter, int index)
    : m_config(config), m_listener(listener), m_recent(recent), m_limiter(limiter), m_index(index)
{
}

// The front end (a child) goes first: it refers to the routes, which refer to the storage.
// Leases go back while this thread still has its connection.
ServiceWorker::~ServiceWorker()
{
    delete m_frontEnd;
    if (m_storage)
        m_limiter.giveBackAll(*m_storage);
}

Status ServiceWorker::start()
{
    // The connection name carries the worker index because each Storage registers a QtSql
    // connection under its own name. Relaxed commits turn synchronous_commit off on PostgreSQL.
    m_storage = std::make_unique<Storage>(m_config.database, u"vantix-worker-%1"_s.arg(m_index),
                                          Storage::Commits::relaxed);
    if (auto opened = m_storage->open(); !opened)
        return opened;
    m_market = std::make_unique<MarketSimulator>(m_config.catalogue, m_config.seed);
    m_routes = std::make_unique<ServiceRoutes>(m_config, *m_storage, *m_market, m_limiter,
                                               m_recent);
    m_frontEnd = new HttpFrontEnd(m_config, *m_routes, this);
    auto *settling = new QTimer(this);
    // The timer belongs to the worker, so settle runs in this thread on this thread's connection.
    connect(settling, &QTimer::timeout, this,
            [this] { m_limiter.settle(*m_storage, QDateTime::currentMSecsSinceEpoch()); });
    settling->start(RateLimiter::kSettleIntervalMs);
    return m_frontEnd->serve(m_listener);
}

WorkerPool::~WorkerPool()
{
    stop();
}

Status WorkerPool::start(const ServiceConfig &config, Listener &listener, int count)
{
    m_limiter = std::make_unique<RateLimiter>(config.rateBurst);
    for (int i = 0; i < count; ++i) {
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(u"vantix-worker-%1"_s.arg(i));
        auto *worker = new ServiceWorker(config, listener, m_recent, *m_limiter, i);
        worker->moveToThread(thread.get());
        QObject::connect(thread.get(), &QThread::finished, worker, &QObject::deleteLater);
        thread->start();
        Status started = Done{};
        // BlockingQueuedConnection runs the lambda in the worker's thread while this thread waits,
        // so `started` holds its result when invokeMethod returns.
        QMetaObject::invokeMethod(
            worker, [&started, worker] { started = worker->start(); },
            Qt::BlockingQueuedConnection);
        // The thread is kept before the check so that stop() quits and joins it as well.
        m_threads.push_back(std::move(thread));
        if (!started) {
            stop();
            return started;
        }
    }
    return Done{};
}

void WorkerPool::stop()
{
    for (const auto &thread : m_threads)
        thread->quit();
    for (const auto &thread : m_threads)
        thread->wait();
    m_threads.clear();
}

} // namespace vantix::server
