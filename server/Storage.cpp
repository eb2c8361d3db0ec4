/*
 * Holds one thread's database connection to SQLite or PostgreSQL and every statement the server
 * runs. DatabaseConfig::fromUrl turns the configured address into connection fields. open()
 * connects and applies the numbered migrations under a lock. The query methods go through
 * ensureOpen first, which reconnects after any failure seen anywhere in the process. Statements
 * are prepared once per connection through query() and run by exec(), which binds positional
 * values and queues this process's SQLite writes. Rate-limit spending, leases, account links and
 * quote saving are each decided by one statement, so concurrent servers sharing the database
 * agree.
 */
#include "Storage.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <atomic>
#include <mutex>

namespace vantix::server {

using namespace Qt::StringLiterals;

namespace {

// Both engines understand this SQL as it stands: TEXT, BIGINT, DOUBLE PRECISION, INTEGER
// flags, ON CONFLICT, and CASTs wherever PostgreSQL would otherwise guess a parameter's type.
const char *const kMigrations[] = {
    R"(CREATE TABLE accounts (
        id TEXT PRIMARY KEY,
        email TEXT NOT NULL UNIQUE,
        plan TEXT NOT NULL,
        disabled INTEGER NOT NULL DEFAULT 0,
        refresh_seconds INTEGER NOT NULL DEFAULT 300,
        selection TEXT,
        created_at BIGINT NOT NULL))",
    R"(CREATE TABLE app_keys (
        key_hash TEXT PRIMARY KEY,
        account_id TEXT NOT NULL REFERENCES accounts (id),
        created_at BIGINT NOT NULL))",
    R"(CREATE TABLE installations (
        install_id TEXT PRIMARY KEY,
        account_id TEXT NOT NULL REFERENCES accounts (id),
        created_at BIGINT NOT NULL,
        last_seen_at BIGINT NOT NULL))",
    R"(CREATE TABLE rate_limits (
        bucket TEXT PRIMARY KEY,
        tokens DOUBLE PRECISION NOT NULL,
        updated_at BIGINT NOT NULL))",
    R"(CREATE TABLE account_links (
        token_hash TEXT PRIMARY KEY,
        account_id TEXT NOT NULL REFERENCES accounts (id),
        expires_at BIGINT NOT NULL,
        used_at BIGINT))",
    R"(CREATE TABLE releases (
        platform TEXT NOT NULL,
        build BIGINT NOT NULL,
        version TEXT NOT NULL,
        archive TEXT NOT NULL UNIQUE,
        checksum TEXT NOT NULL UNIQUE,
        published_at BIGINT NOT NULL,
        PRIMARY KEY (platform, build)))",
    "CREATE INDEX account_links_by_expiry ON account_links (expires_at)",
    "CREATE INDEX account_links_by_account ON account_links (account_id)",
    R"(CREATE TABLE live_quotes (
        instrument_id TEXT PRIMARY KEY,
        price DOUBLE PRECISION NOT NULL,
        reference DOUBLE PRECISION,
        as_of BIGINT NOT NULL,
        source_name TEXT NOT NULL,
        last_good_at BIGINT NOT NULL,
        fresh_for BIGINT NOT NULL))",
    R"(CREATE TABLE leases (
        name TEXT PRIMARY KEY,
        holder TEXT NOT NULL,
        expires_at BIGINT NOT NULL))",
    // What accounts with recent installations select is read every minute by the poller.
    "CREATE INDEX installations_by_account ON installations (account_id, last_seen_at)",
};
// Migration i (from 0) brings the schema to version i + 1. A database at version n is taken to
// have run exactly the first n entries, so new steps only go at the end.
constexpr int kSchemaVersion = int(std::size(kMigrations));

// The key count only matters to the account list; lookups leave it at 0.
const char kAccountColumns[] =
    "a.id, a.email, a.plan, a.disabled, a.refresh_seconds, a.selection, a.created_at";

// Column positions follow kAccountColumns. An eighth column, present only in accounts(), is the
// key count. The selection is stored as comma-joined text: NULL leaves it empty, and empty parts
// are skipped, so "a,,b" reads as two ids.
Account readAccount(const QSqlQuery &q)
{
    Account account;
    account.id = q.value(0).toString();
    account.email = q.value(1).toString();
    account.plan = q.value(2).toString();
    account.disabled = q.value(3).toLongLong() != 0;
    account.refreshSeconds = q.value(4).toInt();
    if (!q.value(5).isNull())
        account.selection = q.value(5).toString().split(u',', Qt::SkipEmptyParts);
    account.createdAt = q.value(6).toLongLong();
    if (q.record().count() > 7)
        account.keyCount = q.value(7).toInt();
    return account;
}

// Statement and connection failures in this process so far. A failure in one thread often
// means the database went away for all: the other threads' connections reconnect before their
// next statement instead of failing once each on a connection that is gone.
std::atomic<quint64> failures = 0;

// A PostgreSQL connection left unused this long is checked before use: the database may have
// restarted meanwhile, and nothing in this process would have noticed.
constexpr qint64 kIdleBeforeCheckMs = 1000;

QString normalisedEmail(const QString &email)
{
    return email.trimmed().toLower();
}

} // namespace

Result<DatabaseConfig> DatabaseConfig::fromUrl(const QString &text)
{
    DatabaseConfig config;
    if (text.isEmpty()) {
        config.sqlitePath = defaultDataDir() + u"/vantix.db"_s;
        return config;
    }
    if (text.startsWith(u"postgresql://"_s) || text.startsWith(u"postgres://"_s)) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.path().size() < 2)
            return Error{Error::Kind::Usage,
                         u"Not a PostgreSQL address: %1 (postgresql://user@host:port/database)"_s
                             .arg(text)};
        config.engine = Engine::postgresql;
        config.host = url.host().isEmpty() ? u"127.0.0.1"_s : url.host();
        config.port = url.port(5432);
        config.database = url.path().mid(1);
        config.user = url.userName();
        config.password = url.password();
        // Query items other than host become driver options after the connect timeout. For
        // example, "?sslmode=require" gives "connect_timeout=5;sslmode=require".
        QStringList options{u"connect_timeout=5"_s};
        const QUrlQuery query(url);
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
            // A "host" item names the folder of a Unix socket, as libpq has it.
            if (key == u"host"_s)
                config.host = value;
            else
                options.append(key + u'=' + value);
        }
        config.options = options.join(u';');
        return config;
    }
    QString path = text;
    if (path.startsWith(u"sqlite://"_s))
        path = path.mid(9);
    else if (path.startsWith(u"sqlite:"_s))
        path = path.mid(7);
    if (path.isEmpty())
        return Error{Error::Kind::Usage, u"No SQLite file named in %1"_s.arg(text)};
    config.sqlitePath = QFileInfo(path).absoluteFilePath();
    return config;
}

QString DatabaseConfig::defaultDataDir()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + u"/.local/share"_s;
    return base + u"/VANTIX-server"_s;
}

QString DatabaseConfig::defaultReleasesDir() const
{
    // SQLite keeps releases beside its database file; PostgreSQL has no local file, so releases go
    // under the data folder.
    if (engine == Engine::sqlite)
        return QFileInfo(sqlitePath).absolutePath() + u"/releases"_s;
    return defaultDataDir() + u"/releases"_s;
}

QString DatabaseConfig::description() const
{
    if (engine == Engine::sqlite)
        return u"sqlite:"_s + sqlitePath;
    // The password stays out, since this text goes into every error message failure() builds.
    return u"postgresql://%1@%2:%3/%4"_s.arg(user, host).arg(port).arg(database);
}

Storage::Storage(DatabaseConfig config, QString connectionName, Commits commits)
    : m_config(std::move(config)), m_connectionName(std::move(connectionName)), m_commits(commits)
{
}

// QSqlDatabase::removeDatabase expects no query or handle still using the connection, so both are
// released first.
Storage::~Storage()
{
    qDeleteAll(m_queries);
    m_queries.clear();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

Error Storage::failure(const QString &detail) const
{
    return Error{Error::Kind::Service, u"Database %1: %2"_s.arg(m_config.description(), detail)};
}

// With a query, its own error is reported; with null, the connection's error is.
Error Storage::failure(const QSqlQuery *q) const
{
    return failure(q ? q->lastError().text() : m_db.lastError().text());
}

Status Storage::ensureOpen()
{
    // Example: thread A's statement fails and the counter goes from 4 to 5. Thread B last saw 4,
    // so its next call reconnects even though its own connection never failed. SQLite is never
    // pinged. PostgreSQL is pinged only when the last success is more than kIdleBeforeCheckMs old.
    if (!m_broken && failures.load(std::memory_order_relaxed) == m_failuresSeen) {
        if (m_config.engine == DatabaseConfig::Engine::sqlite || !m_lastSuccess.isValid() ||
            !m_lastSuccess.hasExpired(kIdleBeforeCheckMs))
            return Done{};
        if (QSqlQuery(m_db).exec(u"SELECT 1"_s)) {
            m_lastSuccess.start();
            return Done{};
        }
        // A failed ping counts for every thread and falls through to reconnect.
        failures.fetch_add(1, std::memory_order_relaxed);
    }
    // The counter is read before reconnecting. If another thread records a failure during the
    // reopen, the counter ends up above `seen`, so the next call reconnects again.
    const quint64 seen = failures.load(std::memory_order_relaxed);
    m_broken = true;
    // Prepared statements belong to the old connection; query() prepares them afresh on the new
    // one.
    qDeleteAll(m_queries);
    m_queries.clear();
    // The driver connection is registered only once under m_connectionName; later reconnects reuse
    // it.
    if (!m_db.isValid()) {
        const bool sqlite = m_config.engine == DatabaseConfig::Engine::sqlite;
        m_db = QSqlDatabase::addDatabase(sqlite ? u"QSQLITE"_s : u"QPSQL"_s, m_connectionName);
        if (!m_db.isValid())
            return failure(u"the Qt SQL driver for it is not installed"_s);
        if (sqlite) {
            m_db.setDatabaseName(m_config.sqlitePath);
            // Waits for another process's write instead of failing at once.
            m_db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=2000"_s);
        } else {
            m_db.setHostName(m_config.host);
            m_db.setPort(m_config.port);
            m_db.setDatabaseName(m_config.database);
            m_db.setUserName(m_config.user);
            m_db.setPassword(m_config.password);
            m_db.setConnectOptions(m_config.options);
        }
    }
    // Closing first drops whatever is left of a connection that failed.
    m_db.close();
    // SQLite creates a missing database file but not its folder.
    if (m_config.engine == DatabaseConfig::Engine::sqlite &&
        !QDir().mkpath(QFileInfo(m_config.sqlitePath).absolutePath()))
        return failure(u"cannot create its folder"_s);
    if (!m_db.open()) {
        failures.fetch_add(1, std::memory_order_relaxed);
        return failure(m_db.lastError().text());
    }
    if (m_config.engine == DatabaseConfig::Engine::sqlite) {
        QSqlQuery pragma(m_db);
        // WAL lets readers run beside a writer; NORMAL syncs at checkpoints, not per commit.
        for (const char *sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                                "PRAGMA foreign_keys=ON"})
            if (!pragma.exec(QLatin1StringView(sql)))
                return failure(&pragma);
    } else if (m_commits == Commits::relaxed) {
        // With synchronous_commit off, PostgreSQL acknowledges commits before flushing them, so
        // the last few can be lost if the database crashes.
        QSqlQuery setting(m_db);
        if (!setting.exec(u"SET synchronous_commit = off"_s))
            return failure(&setting);
    }
    // Only a fully set-up connection clears the broken flag.
    m_broken = false;
    m_failuresSeen = seen;
    m_lastSuccess.start();
    return Done{};
}

// Marking the connection broken forces a fresh connect even if one exists. Migrations run only
// after that connect succeeds.
Status Storage::open()
{
    m_broken = true;
    if (auto opened = ensureOpen(); !opened)
        return opened;
    return migrate();
}

Status Storage::migrate()
{
    // Several processes may start at once on an empty database. Migrations hold a lock, but
    // creating the version table itself can still race: the loser tries again.
    Status migrated = migrateOnce();
    // At most five tries, sleeping 50, 100, 150 and 200 ms between them.
    for (int attempt = 1; attempt < 5 && !migrated; ++attempt) {
        QThread::msleep(50 * attempt);
        migrated = migrateOnce();
    }
    return migrated;
}

Status Storage::migrateOnce()
{
    // The version table is created outside the transaction. Two processes can both see it missing,
    // and the loser's CREATE fails, which is what migrate() retries.
    QSqlQuery q(m_db);
    if (!q.exec(u"CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"_s))
        return failure(&q);
    // One process migrates at a time, and reads the version only once it holds the lock.
    const bool sqlite = m_config.engine == DatabaseConfig::Engine::sqlite;
    // BEGIN IMMEDIATE takes SQLite's write lock at once. On PostgreSQL, LOCK TABLE in a mode that
    // conflicts with itself makes a second migrator wait. In both cases the version read below
    // cannot go stale before COMMIT.
    if (!q.exec(sqlite ? u"BEGIN IMMEDIATE"_s : u"BEGIN"_s))
        return failure(&q);
    // The failed statement's error is read before ROLLBACK runs.
    const auto abandon = [&](QSqlQuery *failed) {
        const Error error = failure(failed);
        QSqlQuery(m_db).exec(u"ROLLBACK"_s);
        return error;
    };
    if (!sqlite && !q.exec(u"LOCK TABLE schema_version IN SHARE ROW EXCLUSIVE MODE"_s))
        return abandon(&q);
    if (!q.exec(u"SELECT MAX(version) FROM schema_version"_s) || !q.next())
        return abandon(&q);
    // An empty table gives a NULL maximum, which means version 0, so every migration runs.
    const int current = q.value(0).isNull() ? 0 : q.value(0).toInt();
    q.finish();
    // A schema newer than kSchemaVersion is refused rather than used, and the lock is released.
    if (current > kSchemaVersion) {
        QSqlQuery(m_db).exec(u"ROLLBACK"_s);
        return failure(u"its schema version %1 is newer than this server knows (%2)"_s
                           .arg(current)
                           .arg(kSchemaVersion));
    }
    // Each step records its version and then runs its SQL in the same transaction. Going from 8 to
    // 11 records 9, 10 and 11 and runs entries 8, 9 and 10. Any failure rolls back all of them.
    for (int version = current; version < kSchemaVersion; ++version) {
        QSqlQuery step(m_db);
        step.prepare(u"INSERT INTO schema_version (version) VALUES (?)"_s);
        step.addBindValue(version + 1);
        if (!step.exec() || !step.exec(QString::fromUtf8(kMigrations[version])))
            return abandon(&step);
    }
    if (!q.exec(u"COMMIT"_s))
        return abandon(&q);
    return Done{};
}

// The statement for this text is prepared on first use and then handed back on every call until a
// reconnect drops it. A failed prepare is kept: it marks the connection broken, so exec() returns
// its error and the next ensureOpen reconnects.
QSqlQuery *Storage::query(const char *sql)
{
    if (auto it = m_queries.constFind(sql); it != m_queries.cend())
        return *it;
    auto *q = new QSqlQuery(m_db);
    if (!q->prepare(QString::fromUtf8(sql))) {
        // Keep the failed query: exec() reports its error and the connection is reset.
        m_broken = true;
        failures.fetch_add(1, std::memory_order_relaxed);
    }
    m_queries.insert(sql, q);
    return q;
}

// A broken connection refuses every statement until ensureOpen reconnects. values[i] binds to the
// i-th placeholder.
Result<bool> Storage::exec(QSqlQuery *q, const QVariantList &values)
{
    if (m_broken)
        return failure(q);
    for (qsizetype i = 0; i < values.size(); ++i)
        q->bindValue(int(i), values[i]);
    // SQLite takes one writer at a time: the threads of this process queue here rather than
    // in SQLite's busy handler, which sleeps for milliseconds between tries.
    static std::mutex sqliteWriter;
    std::unique_lock<std::mutex> writing;
    // Any statement not starting with SELECT counts as a write. The mutex is static, so it queues
    // the writes of every Storage in the process.
    if (m_config.engine == DatabaseConfig::Engine::sqlite &&
        !q->lastQuery().startsWith(QLatin1StringView("SELECT")))
        writing = std::unique_lock(sqliteWriter);
    // A failure marks this connection broken and bumps the shared counter, so every thread
    // reconnects before its next statement.
    if (!q->exec()) {
        m_broken = true;
        failures.fetch_add(1, std::memory_order_relaxed);
        return failure(q);
    }
    // Records the moment for ensureOpen's idle check.
    m_lastSuccess.start();
    return true;
}

// Returns from the enclosing function with the error of any failed Status or Result.
#define VX_TRY(expr)                                                                               \
    do {                                                                                           \
        if (auto vx_status = (expr); !vx_status)                                                   \
            return vx_status.error();                                                              \
    } while (false)

// Only the first row counts; no row gives an empty optional. finish() releases the result before
// the statement is run again.
Result<std::optional<Account>> Storage::oneAccount(QSqlQuery *q, const QVariantList &values)
{
    VX_TRY(exec(q, values));
    std::optional<Account> account;
    if (q->next())
        account = readAccount(*q);
    q->finish();
    return account;
}

// Both inserts share one transaction, so an account is never left without its key. A taken email
// or key hash fails its insert, and everything rolls back. The returned account is built from the
// inputs rather than read back.
Result<Account> Storage::addAccount(const QString &email, const QString &plan,
                                    int refreshSeconds, const QString &keyHash, qint64 now)
{
    VX_TRY(ensureOpen());
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!m_db.transaction())
        return failure(m_db.lastError().text());
    auto insert = exec(query("INSERT INTO accounts (id, email, plan, disabled, refresh_seconds, "
                             "created_at) VALUES (?, ?, ?, 0, ?, ?)"),
                       {id, normalisedEmail(email), plan, refreshSeconds, now});
    if (insert)
        insert = exec(query("INSERT INTO app_keys (key_hash, account_id, created_at) "
                            "VALUES (?, ?, ?)"),
                      {keyHash, id, now});
    if (!insert) {
        m_db.rollback();
        return insert.error();
    }
    if (!m_db.commit())
        return failure(m_db.lastError().text());
    Account account;
    account.id = id;
    account.email = normalisedEmail(email);
    account.plan = plan;
    account.refreshSeconds = refreshSeconds;
    account.createdAt = now;
    account.keyCount = 1;
    return account;
}

Status Storage::addAppKey(const QString &accountId, const QString &keyHash, qint64 now)
{
    VX_TRY(ensureOpen());
    VX_TRY(exec(query("INSERT INTO app_keys (key_hash, account_id, created_at) VALUES (?, ?, ?)"),
                {keyHash, accountId, now}));
    return Done{};
}

Result<std::optional<Account>> Storage::accountByKeyHash(const QString &keyHash)
{
    VX_TRY(ensureOpen());
    // Built once and kept, so every call hands query() the same text buffer.
    static const QByteArray sql = QByteArray("SELECT ") + kAccountColumns +
                                  " FROM app_keys k JOIN accounts a ON a.id = k.account_id "
                                  "WHERE k.key_hash = ?";
    return oneAccount(query(sql.constData()), {keyHash});
}

Result<std::optional<Account>> Storage::accountByEmail(const QString &email)
{
    VX_TRY(ensureOpen());
    static const QByteArray sql =
        QByteArray("SELECT ") + kAccountColumns + " FROM accounts a WHERE a.email = ?";
    return oneAccount(query(sql.constData()), {normalisedEmail(email)});
}

// Reads first, inserts only when the account is missing, then reads again. If another server
// inserts the same email in between, ON CONFLICT skips this insert and the second read finds
// theirs. New accounts refresh every 300 seconds.
Result<Account> Storage::ensureAccount(const QString &email, const QString &plan, qint64 now)
{
    auto existing = accountByEmail(email);
    if (!existing)
        return existing.error();
    if (existing.value())
        return *existing.value();
    VX_TRY(exec(query("INSERT INTO accounts (id, email, plan, disabled, refresh_seconds, "
                      "created_at) VALUES (?, ?, ?, 0, 300, ?) ON CONFLICT (email) DO NOTHING"),
                {QUuid::createUuid().toString(QUuid::WithoutBraces), normalisedEmail(email), plan,
                 now}));
    auto created = accountByEmail(email);
    if (!created)
        return created.error();
    if (!created.value())
        return failure(u"the account %1 vanished as it was created"_s.arg(email));
    return *created.value();
}

Result<QList<Account>> Storage::accounts()
{
    VX_TRY(ensureOpen());
    static const QByteArray sql =
        QByteArray("SELECT ") + kAccountColumns +
        ", (SELECT COUNT(*) FROM app_keys k WHERE k.account_id = a.id) "
        "FROM accounts a ORDER BY a.email";
    QSqlQuery *q = query(sql.constData());
    VX_TRY(exec(q, {}));
    QList<Account> result;
    while (q->next())
        result.append(readAccount(*q));
    q->finish();
    return result;
}

// True only when an account with that email exists and its row was updated.
Result<bool> Storage::setDisabled(const QString &email, bool disabled)
{
    VX_TRY(ensureOpen());
    QSqlQuery *q = query("UPDATE accounts SET disabled = ? WHERE email = ?");
    VX_TRY(exec(q, {disabled ? 1 : 0, normalisedEmail(email)}));
    return q->numRowsAffected() > 0;
}

Result<bool> Storage::setRefreshSeconds(const QString &email, int seconds)
{
    VX_TRY(ensureOpen());
    QSqlQuery *q = query("UPDATE accounts SET refresh_seconds = ? WHERE email = ?");
    VX_TRY(exec(q, {seconds, normalisedEmail(email)}));
    return q->numRowsAffected() > 0;
}

// An empty list is stored as "", not NULL. activeSelections reports "" as an empty list and NULL
// as no selection.
Status Storage::storeSelection(const QString &accountId, const QStringList &ids)
{
    VX_TRY(ensureOpen());
    // Written only when it differs: most requests repeat the stored selection.
    const QString text = ids.join(u',');
    VX_TRY(exec(query("UPDATE accounts SET selection = ? WHERE id = ? "
                      "AND (selection IS NULL OR selection <> ?)"),
                {text, accountId, text}));
    return Done{};
}

Result<std::optional<Installation>> Storage::installation(const QString &installId)
{
    VX_TRY(ensureOpen());
    QSqlQuery *q = query("SELECT account_id, last_seen_at FROM installations WHERE install_id = ?");
    VX_TRY(exec(q, {installId}));
    std::optional<Installation> result;
    if (q->next())
        result = Installation{q->value(0).toString(), q->value(1).toLongLong()};
    q->finish();
    return result;
}

// An install id seen before moves to the given account and gets a new last-seen time. created_at
// keeps its first value.
Status Storage::saveInstallation(const QString &installId, const QString &accountId, qint64 now)
{
    VX_TRY(ensureOpen());
    VX_TRY(exec(query("INSERT INTO installations (install_id, account_id, created_at, "
                      "last_seen_at) VALUES (?, ?, ?, ?) ON CONFLICT (install_id) DO UPDATE "
                      "SET account_id = excluded.account_id, last_seen_at = excluded.last_seen_at"),
                {installId, accountId, now, now}));
    return Done{};
}

Result<RateDecision> Storage::takeTokens(const QString &bucket, int count, double capacity,
                                         double refillSeconds, qint64 now)
{
    VX_TRY(ensureOpen());
    // One statement decides and spends, so that concurrent servers never both spend the last
    // tokens. A clock that went backwards refills nothing.
    const double perMs = 1.0 / (refillSeconds * 1000.0);
    // New tokens = min(capacity, tokens + regained) − count. The WHERE lets the update through
    // only when tokens + regained ≥ count. Time before updated_at regains nothing, and updated_at
    // never moves back.
    QSqlQuery *spend = query(
        "UPDATE rate_limits SET "
        "tokens = (CASE WHEN tokens + (CASE WHEN CAST(? AS BIGINT) > updated_at "
        "  THEN CAST(? AS BIGINT) - updated_at ELSE 0 END) * CAST(? AS DOUBLE PRECISION) "
        "  > CAST(? AS DOUBLE PRECISION) THEN CAST(? AS DOUBLE PRECISION) "
        "  ELSE tokens + (CASE WHEN CAST(? AS BIGINT) > updated_at "
        "  THEN CAST(? AS BIGINT) - updated_at ELSE 0 END) * CAST(? AS DOUBLE PRECISION) END) "
        "  - CAST(? AS DOUBLE PRECISION), "
        "updated_at = CASE WHEN CAST(? AS BIGINT) > updated_at THEN CAST(? AS BIGINT) "
        "  ELSE updated_at END "
        "WHERE bucket = ? AND tokens + (CASE WHEN CAST(? AS BIGINT) > updated_at "
        "  THEN CAST(? AS BIGINT) - updated_at ELSE 0 END) * CAST(? AS DOUBLE PRECISION) "
        "  >= CAST(? AS DOUBLE PRECISION)");
    const double wanted = count;
    // Bound in placeholder order: sixteen values.
    const QVariantList values{now, now, perMs, capacity, capacity, now, now, perMs, wanted,
                              now, now, bucket, now, now, perMs, wanted};
    VX_TRY(exec(spend, values));
    if (spend->numRowsAffected() > 0)
        return RateDecision{true, 0};

    QSqlQuery *read = query("SELECT tokens, updated_at FROM rate_limits WHERE bucket = ?");
    VX_TRY(exec(read, {bucket}));
    const bool exists = read->next();
    const double tokens = exists ? read->value(0).toDouble() : 0;
    const qint64 updatedAt = exists ? read->value(1).toLongLong() : 0;
    read->finish();
    // A missing bucket is created full and the same spend is tried once more. If that still fails,
    // because count exceeds capacity or another server drained the bucket, the wait is
    // refillSeconds × count, e.g. 18 s for 3 tokens at 6 s each.
    if (!exists) {
        // A new bucket starts full; if another server created it meanwhile, theirs stands.
        VX_TRY(exec(query("INSERT INTO rate_limits (bucket, tokens, updated_at) "
                          "VALUES (?, CAST(? AS DOUBLE PRECISION), CAST(? AS BIGINT)) "
                          "ON CONFLICT (bucket) DO NOTHING"),
                    {bucket, capacity, now}));
        VX_TRY(exec(spend, values));
        if (spend->numRowsAffected() > 0)
            return RateDecision{true, 0};
        return RateDecision{false, refillSeconds * count};
    }
    // The wait comes from the row just read and is never under one second.
    const qint64 elapsed = std::max<qint64>(0, now - updatedAt);
    const double available = std::min(capacity, tokens + elapsed * perMs);
    return RateDecision{false, std::max(1.0, std::ceil((wanted - available) * refillSeconds))};
}

// Adds count back, capped at capacity. updated_at stays as it was, and a missing bucket is left
// missing.
Status Storage::returnTokens(const QString &bucket, int count, double capacity)
{
    VX_TRY(ensureOpen());
    VX_TRY(exec(query("UPDATE rate_limits SET tokens = CASE "
                      "WHEN tokens + CAST(? AS DOUBLE PRECISION) > CAST(? AS DOUBLE PRECISION) "
                      "THEN CAST(? AS DOUBLE PRECISION) ELSE tokens + CAST(? AS DOUBLE PRECISION) "
                      "END WHERE bucket = ?"),
                {double(count), capacity, capacity, double(count), bucket}));
    return Done{};
}

// Expired links are purged first so they do not count. Used but unexpired links still count. False
// means the account already has maxLive live links.
Result<bool> Storage::addAccountLink(const QString &tokenHash, const QString &accountId,
                                     qint64 now, qint64 expiresAt, int maxLive)
{
    VX_TRY(ensureOpen());
    VX_TRY(exec(query("DELETE FROM account_links WHERE expires_at <= ?"), {now}));
    // Counted and added in one statement, so that requests of one account served at the same
    // moment cannot each see room for one more.
    QSqlQuery *add = query("INSERT INTO account_links (token_hash, account_id, expires_at) "
                           "SELECT ?, ?, ? WHERE (SELECT COUNT(*) FROM account_links "
                           "WHERE account_id = ?) < ?");
    VX_TRY(exec(add, {tokenHash, accountId, expiresAt, accountId, maxLive}));
    return add->numRowsAffected() > 0;
}

// Only the UPDATE decides, so a token is used once even when two requests present it together. An
// unknown, used or expired token gives an empty optional.
Result<std::optional<Account>> Storage::consumeAccountLink(const QString &tokenHash, qint64 now)
{
    VX_TRY(ensureOpen());
    QSqlQuery *use = query("UPDATE account_links SET used_at = ? "
                           "WHERE token_hash = ? AND used_at IS NULL AND expires_at > ?");
    VX_TRY(exec(use, {now, tokenHash, now}));
    if (use->numRowsAffected() <= 0)
        return std::optional<Account>();
    static const QByteArray sql = QByteArray("SELECT ") + kAccountColumns +
                                  " FROM account_links l JOIN accounts a ON a.id = l.account_id "
                                  "WHERE l.token_hash = ?";
    return oneAccount(query(sql.constData()), {tokenHash});
}

// False means this platform already has this build. A repeated archive or checksum breaks a UNIQUE
// constraint and comes back as an error.
Result<bool> Storage::addRelease(const Release &release)
{
    VX_TRY(ensureOpen());
    QSqlQuery *q = query("INSERT INTO releases (platform, build, version, archive, checksum, "
                         "published_at) VALUES (?, ?, ?, ?, ?, ?) "
                         "ON CONFLICT (platform, build) DO NOTHING");
    VX_TRY(exec(q, {release.platform, release.build, release.version, release.archive,
                    release.checksum, release.publishedAt}));
    return q->numRowsAffected() > 0;
}

// The newest release is the highest build number, not the latest publish time.
Result<std::optional<Release>> Storage::latestRelease(const QString &platform)
{
    VX_TRY(ensureOpen());
    QSqlQuery *q = query("SELECT platform, version, build, archive, checksum, published_at "
                         "FROM releases WHERE platform = ? ORDER BY build DESC LIMIT 1");
    VX_TRY(exec(q, {platform}));
    std::optional<Release> release;
    if (q->next())
        release = Release{q->value(0).toString(), q->value(1).toString(),
                          q->value(2).toLongLong(), q->value(3).toString(),
                          q->value(4).toString(), q->value(5).toLongLong()};
    q->finish();
    return release;
}

// A name counts as published when it matches either a release's archive or its checksum.
Result<bool> Storage::isPublishedFile(const QString &name)
{
    VX_TRY(ensureOpen());
    QSqlQuery *q = query("SELECT COUNT(*) FROM releases WHERE archive = ? OR checksum = ?");
    VX_TRY(exec(q, {name, name}));
    const bool found = q->next() && q->value(0).toLongLong() > 0;
    q->finish();
    return found;
}

// A stored quote with a later last_good_at is kept. A missing reference is stored as a typed NULL.
// There is no transaction, so a failure returns at that quote with the earlier ones already saved.
Status Storage::saveQuotes(const QList<StoredQuote> &quotes)
{
    VX_TRY(ensureOpen());
    QSqlQuery *q = query(
        "INSERT INTO live_quotes (instrument_id, price, reference, as_of, source_name, "
        "last_good_at, fresh_for) VALUES (?, CAST(? AS DOUBLE PRECISION), "
        "CAST(? AS DOUBLE PRECISION), CAST(? AS BIGINT), ?, CAST(? AS BIGINT), CAST(? AS BIGINT)) "
        "ON CONFLICT (instrument_id) DO UPDATE SET price = excluded.price, "
        "reference = excluded.reference, as_of = excluded.as_of, "
        "source_name = excluded.source_name, last_good_at = excluded.last_good_at, "
        "fresh_for = excluded.fresh_for WHERE live_quotes.last_good_at <= excluded.last_good_at");
    for (const StoredQuote &quote : quotes)
        VX_TRY(exec(q, {quote.instrumentId, quote.price,
                        quote.reference ? QVariant(*quote.reference)
                                        : QVariant(QMetaType::fromType<double>()),
                        quote.asOfMs, quote.sourceName, quote.lastGoodAtMs, quote.freshForMs}));
    return Done{};
}

Result<QList<StoredQuote>> Storage::liveQuotes()
{
    VX_TRY(ensureOpen());
    QSqlQuery *q = query("SELECT instrument_id, price, reference, as_of, source_name, "
                         "last_good_at, fresh_for FROM live_quotes");
    VX_TRY(exec(q, {}));
    QList<StoredQuote> quotes;
    while (q->next()) {
        StoredQuote quote;
        quote.instrumentId = q->value(0).toString();
        quote.price = q->value(1).toDouble();
        if (!q->value(2).isNull())
            quote.reference = q->value(2).toDouble();
        quote.asOfMs = q->value(3).toLongLong();
        quote.sourceName = q->value(4).toString();
        quote.lastGoodAtMs = q->value(5).toLongLong();
        quote.freshForMs = q->value(6).toLongLong();
        quotes.append(quote);
    }
    q->finish();
    return quotes;
}

// The lease is taken when the name is free, renewed when this holder has it, or taken over when
// expires_at < now. Example: a lease expiring at 1000 can be taken over at 1001 but not at 1000.
Result<bool> Storage::holdLease(const QString &name, const QString &holder, qint64 now,
                                qint64 expiresAt)
{
    VX_TRY(ensureOpen());
    // One statement decides, so that two processes never both take an expired lease.
    QSqlQuery *q = query("INSERT INTO leases (name, holder, expires_at) "
                         "VALUES (?, ?, CAST(? AS BIGINT)) ON CONFLICT (name) DO UPDATE "
                         "SET holder = excluded.holder, expires_at = excluded.expires_at "
                         "WHERE leases.holder = excluded.holder "
                         "OR leases.expires_at < CAST(? AS BIGINT)");
    VX_TRY(exec(q, {name, holder, expiresAt, now}));
    return q->numRowsAffected() > 0;
}

// Only the current holder's row is removed.
Status Storage::releaseLease(const QString &name, const QString &holder)
{
    VX_TRY(ensureOpen());
    VX_TRY(exec(query("DELETE FROM leases WHERE name = ? AND holder = ?"), {name, holder}));
    return Done{};
}

// Returns the distinct selection texts of enabled accounts with an installation seen at or after
// seenSince. Two accounts with the same text give one entry, and NULL comes back as nullopt.
Result<QList<std::optional<QStringList>>> Storage::activeSelections(qint64 seenSince)
{
    VX_TRY(ensureOpen());
    QSqlQuery *q = query("SELECT DISTINCT a.selection FROM accounts a WHERE a.disabled = 0 "
                         "AND EXISTS (SELECT 1 FROM installations i WHERE i.account_id = a.id "
                         "AND i.last_seen_at >= CAST(? AS BIGINT))");
    VX_TRY(exec(q, {seenSince}));
    QList<std::optional<QStringList>> selections;
    while (q->next())
        selections.append(q->value(0).isNull()
                              ? std::nullopt
                              : std::optional(q->value(0).toString().split(u',', Qt::SkipEmptyParts)));
    q->finish();
    return selections;
}

} // namespace vantix::server
