#pragma once

#include "LiveQuoteBook.h"
#include "model/Result.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace vantix::server {

// Where the service keeps its data: an SQLite file, or a PostgreSQL database that several
// server processes share.
struct DatabaseConfig
{
    enum class Engine { sqlite, postgresql };
    Engine engine = Engine::sqlite;
    QString sqlitePath;
    QString host;
    int port = 5432;
    QString database;
    QString user;
    QString password;
    QString options;

    // "postgresql://user:password@host:port/db", "sqlite:///path/vantix.db" or a plain path;
    // an empty text is the SQLite file in the default data folder.
    static Result<DatabaseConfig> fromUrl(const QString &url);
    static QString defaultDataDir();
    // The folder release files go to unless told otherwise.
    QString defaultReleasesDir() const;
    QString description() const;
};

struct Account
{
    QString id;
    QString email;
    QString plan;
    bool disabled = false;
    int refreshSeconds = 300;
    // Never chosen: the catalogue's default selection applies.
    std::optional<QStringList> selection;
    qint64 createdAt = 0;
    int keyCount = 0;
};

struct Release
{
    QString platform;
    QString version;
    qint64 build = 0;
    QString archive;
    QString checksum;
    qint64 publishedAt = 0;
};

struct Installation
{
    QString accountId;
    qint64 lastSeenAt = 0;
};

struct RateDecision
{
    bool allowed = true;
    double retryAfterSeconds = 0;
};

// One connection and the one set of queries both engines run. Every failure comes back as an
// Error (the caller answers 503) and makes the next call reconnect, so that the service
// recovers by itself once the database is back. One instance per thread.
class Storage
{
public:
    // What a commit waits for. Relaxed (PostgreSQL): it returns before its record is on disk,
    // so a crash of the database may lose the last moments of commits but never its
    // consistency. For the serving threads, whose writes clients repeat or can do again
    // (selections, installations, rate limits, account links).
    enum class Commits { durable, relaxed };

    Storage(DatabaseConfig config, QString connectionName, Commits commits = Commits::durable);
    ~Storage();
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;

    // Opens the connection and creates or migrates the schema.
    Status open();
    const DatabaseConfig &config() const { return m_config; }

    Result<Account> addAccount(const QString &email, const QString &plan, int refreshSeconds,
                               const QString &keyHash, qint64 now);
    Status addAppKey(const QString &accountId, const QString &keyHash, qint64 now);
    Result<std::optional<Account>> accountByKeyHash(const QString &keyHash);
    Result<std::optional<Account>> accountByEmail(const QString &email);
    // The account created on first use for requests without an app key.
    Result<Account> ensureAccount(const QString &email, const QString &plan, qint64 now);
    Result<QList<Account>> accounts();
    // False when no account has that e-mail.
    Result<bool> setDisabled(const QString &email, bool disabled);
    Result<bool> setRefreshSeconds(const QString &email, int seconds);
    Status storeSelection(const QString &accountId, const QStringList &ids);

    Result<std::optional<Installation>> installation(const QString &installId);
    Status saveInstallation(const QString &installId, const QString &accountId, qint64 now);

    // Token bucket shared by every process on the database: `capacity` requests at once, one
    // more every `refillSeconds`. Spends `count` tokens if that many are there, else none (the
    // decision then says how long until they would be).
    Result<RateDecision> takeTokens(const QString &bucket, int count, double capacity,
                                    double refillSeconds, qint64 now);
    // Puts back tokens taken but not spent, never above `capacity`.
    Status returnTokens(const QString &bucket, int count, double capacity);

    // Deletes expired links, then adds this one unless the account already has `maxLive`
    // links that have not expired (false then).
    Result<bool> addAccountLink(const QString &tokenHash, const QString &accountId, qint64 now,
                                qint64 expiresAt, int maxLive);
    // The link's account if the link exists, has not expired and was not used; marks it used.
    Result<std::optional<Account>> consumeAccountLink(const QString &tokenHash, qint64 now);

    // False when that platform already has that build.
    Result<bool> addRelease(const Release &release);
    Result<std::optional<Release>> latestRelease(const QString &platform);
    Result<bool> isPublishedFile(const QString &name);

    // The last good live quotes; a stored quote is only replaced by one delivered later.
    Status saveQuotes(const QList<StoredQuote> &quotes);
    Result<QList<StoredQuote>> liveQuotes();
    // Takes or renews the lease `name` for `holder` until `expiresAt`: true when `holder` now
    // holds it (it was free, expired at `now`, or already its own).
    Result<bool> holdLease(const QString &name, const QString &holder, qint64 now,
                           qint64 expiresAt);
    Status releaseLease(const QString &name, const QString &holder);
    // The selections of enabled accounts with an installation seen since `seenSince`, each
    // once; nothing for an account that never chose (the default selection applies).
    Result<QList<std::optional<QStringList>>> activeSelections(qint64 seenSince);

private:
    QSqlQuery *query(const char *sql);
    Result<bool> exec(QSqlQuery *q, const QVariantList &values);
    Error failure(const QSqlQuery *q) const;
    Error failure(const QString &detail) const;
    Status ensureOpen();
    Status migrate();
    Status migrateOnce();
    Result<std::optional<Account>> oneAccount(QSqlQuery *q, const QVariantList &values);

    DatabaseConfig m_config;
    QString m_connectionName;
    Commits m_commits;
    QSqlDatabase m_db;
    bool m_broken = true;
    // The process's statement failures when this connection was opened.
    quint64 m_failuresSeen = 0;
    // When a statement last went through on this connection (steady clock).
    QElapsedTimer m_lastSuccess;
    // Prepared once per connection: a PostgreSQL prepare costs a round trip.
    QHash<const char *, QSqlQuery *> m_queries;
};

} // namespace vantix::server
