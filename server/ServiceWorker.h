#pragma once

#include "HttpFrontEnd.h"
#include "MarketSimulator.h"
#include "RateLimiter.h"
#include "ServiceConfig.h"
#include "ServiceRoutes.h"
#include "Storage.h"

#include <QObject>
#include <QThread>

#include <memory>
#include <vector>

namespace vantix::server {

// One thread's share of the service: its own database connection, simulated market, routes
// and HTTP front end, serving the connections it accepts from the shared listener. QtSql
// connections and the simulator belong to one thread each; the database is where state is
// shared, between threads as between processes, and the process's recently read rows and
// rate-limit leases are shared by its threads.
class ServiceWorker : public QObject
{
    Q_OBJECT
public:
    ServiceWorker(const ServiceConfig &config, Listener &listener, RecentRows &recent,
                  RateLimiter &limiter, int index);
    ~ServiceWorker() override;

    // Called in the worker's own thread: opens the database and starts accepting.
    Status start();

private:
    const ServiceConfig &m_config;
    Listener &m_listener;
    RecentRows &m_recent;
    RateLimiter &m_limiter;
    int m_index;
    std::unique_ptr<Storage> m_storage;
    std::unique_ptr<MarketSimulator> m_market;
    std::unique_ptr<ServiceRoutes> m_routes;
    HttpFrontEnd *m_frontEnd = nullptr;
};

// The worker threads of a server process; stops and joins them when destroyed.
class WorkerPool
{
public:
    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Starts `count` workers and waits until each serves, or reports the first failure.
    Status start(const ServiceConfig &config, Listener &listener, int count);
    void stop();

private:
    RecentRows m_recent;
    std::unique_ptr<RateLimiter> m_limiter;
    std::vector<std::unique_ptr<QThread>> m_threads;
};

} // namespace vantix::server
