#include "AdminCommands.h"
#include "HttpFrontEnd.h"
#include "LiveService.h"
#include "ProviderSettings.h"
#include "sources/NetworkUpstreamHttp.h"
#include "sources/QuoteSourceRegistry.h"
#include "protocol/ServiceProtocol.h"
#include "MarketSimulator.h"
#include "ServiceRoutes.h"
#include "Storage.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <cstdio>

#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace vantix;
using namespace vantix::server;
using namespace Qt::StringLiterals;

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int usage(const QString &message)
{
    err() << "vantix-server: " << message << "\nRun vantix-server --help for the usage."
          << Qt::endl;
    return 2;
}

// "HOST:PORT", "[::1]:PORT" or ":PORT".
bool parseListen(const QString &text, QHostAddress *address, quint16 *port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0)
        return false;
    QString host = text.left(colon);
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        host = u"127.0.0.1"_s;
    else if (host == u"localhost"_s)
        host = u"127.0.0.1"_s;
    if (!address->setAddress(host))
        return false;
    *port = quint16(value);
    return true;
}

// The providers this server may ask, from the options, the provider settings file and the
// environment; with --live the built-in live catalogue becomes the catalogue.
Result<QHash<QString, ProviderSetup>>
liveSetup(const QCommandLineParser &parser, const QList<const sources::QuoteSource *> &known,
          ServiceConfig &config)
{
    const auto refuse = [](const QString &message) {
        return Error{Error::Kind::Usage, message};
    };
    ProviderSettings settings;
    for (const QString &option : parser.values(u"provider-url"_s))
        if (auto added = settings.addUrl(option); !added)
            return added.error();
    if (parser.isSet(u"provider-settings"_s))
        if (auto read = settings.readFile(parser.value(u"provider-settings"_s)); !read)
            return read.error();
    QStringList names;
    for (const auto *source : known)
        names.append(source->name());
    settings.readEnvironment(QProcessEnvironment::systemEnvironment(), names);
    if (parser.isSet(u"stale-after"_s)) {
        bool ok = false;
        const qint64 seconds = parser.value(u"stale-after"_s).toLongLong(&ok);
        if (!ok || seconds < 1)
            return refuse(u"--stale-after wants a number of seconds"_s);
        settings.staleAfter = std::chrono::seconds(seconds);
    }
    auto setups = settings.setups(known);
    if (!setups)
        return setups.error();
    if (parser.isSet(u"live"_s)) {
        if (parser.isSet(u"catalogue"_s))
            return refuse(u"--live serves the built-in live catalogue: leave out --catalogue, "
                          "or name sources in the catalogue file"_s);
        const auto usable = setups.value().keys();
        config.catalogue = Catalogue::builtInLive(QSet<QString>(usable.cbegin(), usable.cend()));
        if (!config.catalogue.isLive())
            return refuse(u"--live: no market-data provider can be used"_s);
    }
    for (const CatalogueEntry &entry : config.catalogue.entries())
        for (const SourceRef &source : entry.sources)
            if (!names.contains(source.provider))
                return refuse(u"The catalogue names an unknown provider “%1” for %2"_s.arg(
                    source.provider, entry.instrument.id));
    return setups;
}

int runServer(const QCommandLineParser &parser, ServiceConfig config)
{
    if (parser.isSet(u"listen"_s) &&
        !parseListen(parser.value(u"listen"_s), &config.address, &config.port))
        return usage(u"--listen wants HOST:PORT, for example 127.0.0.1:8787"_s);
    config.tlsCertPath = parser.value(u"tls-cert"_s);
    config.tlsKeyPath = parser.value(u"tls-key"_s);
    if (config.tlsCertPath.isEmpty() != config.tlsKeyPath.isEmpty())
        return usage(u"--tls-cert and --tls-key go together"_s);
    // Plain HTTP never leaves the machine; anything else is served over TLS only.
    if (!config.tls() && !config.address.isLoopback())
        return usage(u"listening on %1 needs --tls-cert and --tls-key: plain HTTP is only "
                     "served on loopback"_s.arg(config.address.toString()));
    config.demo = parser.isSet(u"demo"_s);
    bool ok = true;
    if (parser.isSet(u"seed"_s))
        config.seed = parser.value(u"seed"_s).toULongLong(&ok);
    if (!ok)
        return usage(u"--seed wants a whole number"_s);
    if (parser.isSet(u"rate-burst"_s)) {
        config.rateBurst = parser.value(u"rate-burst"_s).toDouble(&ok);
        if (!ok || !(config.rateBurst >= 1))
            return usage(u"--rate-burst wants a number of 1 or more"_s);
    }
    if (parser.isSet(u"client-timeout"_s)) {
        config.clientTimeoutSeconds = parser.value(u"client-timeout"_s).toInt(&ok);
        if (!ok || config.clientTimeoutSeconds < 1)
            return usage(u"--client-timeout wants a number of seconds"_s);
    }
    if (parser.isSet(u"catalogue"_s)) {
        auto catalogue = Catalogue::fromFile(parser.value(u"catalogue"_s));
        if (!catalogue)
            return usage(catalogue.error().message);
        config.catalogue = std::move(catalogue).value();
    }
    config.apiToken = parser.value(u"api-token"_s);
    if (config.apiToken.isEmpty())
        config.apiToken = qEnvironmentVariable("VANTIX_SERVER_API_TOKEN");
    if (config.apiToken.isEmpty())
        config.apiToken = ServiceProtocol::builtInApiToken();
    if (parser.isSet(u"public-url"_s)) {
        config.publicUrl = QUrl(parser.value(u"public-url"_s), QUrl::StrictMode);
        if (!config.publicUrl.isValid() || config.publicUrl.host().isEmpty())
            return usage(u"--public-url wants an address such as https://vantix.example.com"_s);
    }

    for (const QString &proxy : parser.values(u"trusted-proxy"_s)) {
        QHostAddress address;
        if (!address.setAddress(proxy))
            return usage(u"--trusted-proxy wants an IP address, for example 127.0.0.1"_s);
        config.trustedProxies.append(address);
    }
    if (parser.isSet(u"max-connections"_s)) {
        config.maxConnections = parser.value(u"max-connections"_s).toInt(&ok);
        if (!ok || config.maxConnections < 1)
            return usage(u"--max-connections wants a number of 1 or more"_s);
    }
    if (parser.isSet(u"max-connections-per-address"_s)) {
        config.maxConnectionsPerAddress = parser.value(u"max-connections-per-address"_s).toInt(&ok);
        if (!ok || config.maxConnectionsPerAddress < 1)
            return usage(u"--max-connections-per-address wants a number of 1 or more"_s);
    }

    if (parser.isSet(u"threads"_s)) {
        config.threads = parser.value(u"threads"_s).toInt(&ok);
        if (!ok || config.threads < 1 || config.threads > 64)
            return usage(u"--threads wants a number from 1 to 64"_s);
    } else {
        config.threads = std::clamp(QThread::idealThreadCount(), 1, 8);
    }

    const auto registry = sources::quoteSourcesByName();
    QList<const sources::QuoteSource *> known;
    for (const auto &source : registry)
        known.append(source.get());
    auto providers = liveSetup(parser, known, config);
    if (!providers)
        return usage(providers.error().message);

    {
        // Creates or migrates the schema once, before the workers connect.
        Storage storage(config.database, u"vantix-main"_s);
        if (auto opened = storage.open(); !opened) {
            err() << "vantix-server: " << opened.error().message << Qt::endl;
            return 1;
        }
    }
    // SIGTERM and SIGINT end the server in order, so that the workers give back what they
    // hold. Blocked before any worker thread starts: the threads inherit the mask.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    const int stopSignals = signalfd(-1, &stopping, SFD_CLOEXEC | SFD_NONBLOCK);
    if (stopSignals < 0) {
        err() << "vantix-server: cannot watch for stop signals" << Qt::endl;
        return 1;
    }
    QSocketNotifier stopRequested(stopSignals, QSocketNotifier::Read);
    QObject::connect(&stopRequested, &QSocketNotifier::activated, qApp,
                     [] { QCoreApplication::quit(); });

    // Every connection is a descriptor: allow as many as the system lets this process have.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // A client that goes away mid-answer is an error on that connection, not a signal.
    signal(SIGPIPE, SIG_IGN);

    // Shared by the serving threads: recently read rows and rate-limit leases. The main
    // thread gives back expired leases with a database connection of its own.
    RecentRows recent;
    RateLimiter limiter(config.rateBurst);
    Storage settling(config.database, u"vantix-settle"_s, Storage::Commits::relaxed);
    if (auto opened = settling.open(); !opened) {
        err() << "vantix-server: " << opened.error().message << Qt::endl;
        return 1;
    }
    // Live prices: polled by one server of those sharing the database, read by the others.
    LiveQuoteBook liveQuotes;
    sources::NetworkUpstreamHttp upstream;
    std::unique_ptr<LiveService> live;
    if (config.catalogue.isLive()) {
        QStringList wanted;
        for (const CatalogueEntry &entry : config.catalogue.entries())
            for (const SourceRef &source : entry.sources)
                if (!providers.value().contains(source.provider) && !wanted.contains(source.provider))
                    wanted.append(source.provider);
        for (const QString &name : wanted)
            err() << "vantix-server: " << name
                  << " needs a key (VANTIX_SERVER_" << name.toUpper()
                  << "_KEY or --provider-settings): its sources are left out" << Qt::endl;
        live = std::make_unique<LiveService>(config, providers.value(), upstream, liveQuotes,
                                             LiveService::Timing{}, QuotePoller::Options{});
        QObject::connect(live.get(), &LiveService::pollingChanged, [](bool polling) {
            out() << (polling ? "live prices: this server polls the providers"
                              : "live prices: another server polls; quotes come from the database")
                  << Qt::endl;
        });
    }
    HttpFrontEnd frontEnd(config, limiter, recent, live ? &liveQuotes : nullptr);
    auto port = frontEnd.start();
    if (!port) {
        err() << "vantix-server: " << port.error().message << Qt::endl;
        return 1;
    }
    config.port = port.value();
    QTimer settle;
    QObject::connect(&settle, &QTimer::timeout, [&] {
        limiter.settle(settling, QDateTime::currentMSecsSinceEpoch());
    });
    settle.start(RateLimiter::kSettleIntervalMs);
    QTimer stalled;
    QObject::connect(&stalled, &QTimer::timeout,
                     [&] { frontEnd.closeStalledRequests(QDateTime::currentMSecsSinceEpoch()); });
    stalled.start(500);
    // Connections end before the leases go back, so that nothing is taken after.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] {
        frontEnd.stop();
        if (live)
            live->stop();
        limiter.giveBackAll(settling);
    });
    const QString host = config.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + config.address.toString() + u']'
                             : config.address.toString();
    // The first line is for scripts and tests that start the server on port 0.
    out() << "listening on " << (config.tls() ? "https://" : "http://") << host << ':'
          << config.port << Qt::endl;
    out() << "database " << config.database.description() << Qt::endl;
    if (live) {
        QStringList names = providers.value().keys();
        names.sort();
        out() << "live prices from " << names.join(u", "_s) << Qt::endl;
    } else {
        out() << "simulated prices (seed " << config.seed << ")" << Qt::endl;
    }
    // After the first line: it tells whether this server polls.
    if (live) {
        if (auto started = live->start(); !started) {
            err() << "vantix-server: " << started.error().message << Qt::endl;
            return 1;
        }
    }
    if (config.demo)
        out() << "demo account " << kDemoEmail << " for requests without an app key"
              << Qt::endl;
    const int status = QCoreApplication::exec();
    stopRequested.setEnabled(false);
    ::close(stopSignals);
    return status;
}

int runAdmin(const QCommandLineParser &parser, const ServiceConfig &config)
{
    const QStringList args = parser.positionalArguments();
    const QString group = args.value(0);
    const QString command = args.value(1);
    Storage storage(config.database, u"vantix-admin"_s);
    auto needStorage = [&]() -> bool {
        if (auto opened = storage.open(); !opened) {
            err() << "vantix-server: " << opened.error().message << Qt::endl;
            return false;
        }
        return true;
    };
    AdminCommands admin(storage, out(), err());
    const QString email = parser.value(u"email"_s).isEmpty() ? args.value(2)
                                                             : parser.value(u"email"_s);
    if (group == u"account"_s) {
        if (command == u"list"_s)
            return needStorage() ? admin.accountList() : 1;
        if (email.isEmpty())
            return usage(u"account %1 needs --email ADDRESS"_s.arg(command));
        if (command == u"add"_s) {
            bool ok = true;
            const int refresh = parser.value(u"refresh-seconds"_s).toInt(&ok);
            if (!ok)
                return usage(u"--refresh-seconds wants a number of seconds"_s);
            return needStorage() ? admin.accountAdd(email, parser.value(u"plan"_s), refresh) : 1;
        }
        if (command == u"disable"_s || command == u"enable"_s)
            return needStorage() ? admin.accountSetDisabled(email, command == u"disable"_s) : 1;
        if (command == u"set-refresh"_s) {
            bool ok = true;
            const int refresh = parser.value(u"refresh-seconds"_s).toInt(&ok);
            if (!ok || !parser.isSet(u"refresh-seconds"_s))
                return usage(u"account set-refresh needs --refresh-seconds N"_s);
            return needStorage() ? admin.accountSetRefresh(email, refresh) : 1;
        }
        return usage(u"unknown account command “%1” (add, list, disable, enable, set-refresh)"_s
                         .arg(command));
    }
    if (group == u"release"_s && command == u"publish"_s) {
        if (args.size() != 3)
            return usage(u"release publish needs the release record: release publish FILE.json"_s);
        const QString releases = parser.value(u"releases"_s).isEmpty()
                                     ? config.database.defaultReleasesDir()
                                     : parser.value(u"releases"_s);
        return needStorage() ? admin.releasePublish(args.value(2), releases) : 1;
    }
    return usage(u"unknown command “%1”"_s.arg(args.join(u' ')));
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own poll() event loop serves many connections with less work per wake-up than
    // the GLib one; a server has no desktop event sources to share a loop with.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"vantix-server"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"VANTIX market-data service.\n\n"
        "  vantix-server [options]                     serve\n"
        "  vantix-server account add --email E         create an account, print its app key\n"
        "  vantix-server account list\n"
        "  vantix-server account disable|enable --email E\n"
        "  vantix-server account set-refresh --email E --refresh-seconds N\n"
        "  vantix-server release publish FILE.json     publish a release record and its files"_s);
    parser.addHelpOption();
    parser.addPositionalArgument(u"command"_s, u"account … or release publish …"_s,
                                 u"[command]"_s);
    parser.addOptions({
        {u"listen"_s, u"Address and port to serve on (default 127.0.0.1:8787; port 0 picks one)."_s,
         u"host:port"_s},
        {u"database"_s, u"sqlite:///path/vantix.db (default: the data folder) or "
                        "postgresql://user@host:port/database."_s,
         u"url"_s},
        {u"tls-cert"_s, u"PEM certificate chain: serve HTTPS."_s, u"file"_s},
        {u"tls-key"_s, u"PEM private key of the certificate."_s, u"file"_s},
        {u"releases"_s, u"Folder of published release files (default: beside the database)."_s,
         u"dir"_s},
        {u"demo"_s, u"Serve a demo account to requests without an app key."_s},
        {u"seed"_s, u"Seed of the simulated market (default 0)."_s, u"n"_s},
        {u"catalogue"_s, u"JSON file that replaces the built-in instrument catalogue."_s,
         u"file"_s},
        {u"live"_s, u"Serve the built-in live catalogue: prices from public market-data "
                    "providers (crypto and currencies need no key)."_s},
        {u"provider-url"_s, u"Replace a provider's base address, e.g. "
                            "coinbase=http://127.0.0.1:9000 (repeatable)."_s,
         u"name=url"_s},
        {u"provider-settings"_s, u"JSON file of provider keys, addresses and rates; only its "
                                 "owner may read it."_s,
         u"file"_s},
        {u"stale-after"_s, u"Seconds after which a price whose sources fail is marked stale "
                           "(replaces every provider's limit)."_s,
         u"seconds"_s},
        {u"public-url"_s, u"Address clients reach this service at (links and downloads)."_s,
         u"url"_s},
        {u"api-token"_s, u"Bearer token the app must send (default: $VANTIX_SERVER_API_TOKEN, "
                         "else the app's built-in token)."_s,
         u"token"_s},
        {u"rate-burst"_s, u"Requests an installation may make at once (default 5)."_s, u"n"_s},
        {u"client-timeout"_s, u"Seconds a connection may go without sending or receiving "
                              "anything (default 30)."_s,
         u"seconds"_s},
        {u"trusted-proxy"_s, u"Address of a proxy whose X-Forwarded-For is believed "
                             "(repeatable)."_s,
         u"address"_s},
        {u"max-connections"_s, u"Connections served at once (default 4000)."_s, u"n"_s},
        {u"max-connections-per-address"_s, u"Connections one client address may hold "
                                           "(default 64; an IPv6 /64 counts as one)."_s,
         u"n"_s},
        {u"threads"_s, u"Threads that serve requests (default: one per processor, at most 8)."_s,
         u"n"_s},
        {u"email"_s, u"Account e-mail for the account commands."_s, u"address"_s},
        {u"plan"_s, u"Plan name of a new account."_s, u"name"_s, u"Personal"_s},
        {u"refresh-seconds"_s, u"Refresh interval the account's apps are given."_s, u"n"_s,
         u"300"_s},
    });
    parser.process(app);

    ServiceConfig config;
    auto database = DatabaseConfig::fromUrl(parser.value(u"database"_s));
    if (!database)
        return usage(database.error().message);
    config.database = database.value();
    config.releasesDir = parser.value(u"releases"_s).isEmpty()
                             ? config.database.defaultReleasesDir()
                             : parser.value(u"releases"_s);

    if (!parser.positionalArguments().isEmpty())
        return runAdmin(parser, config);
    return runServer(parser, config);
}
