/*
 * Keeps e-mail and password accounts in one SQLite file per project and checks passwords against
 * salted PBKDF2 hashes. Constructing an AuthAccounts opens the file, or joins the connection this
 * process already has on it, and brings in an older JSON accounts file first if one is there.
 * Creating an account validates the input, hashes the password and then inserts the row in one
 * write transaction. Signing in looks up the row, hashes the given password with that row's salt
 * and iterations, and compares. Wrong passwords are counted in memory for the whole process and
 * lengthen the wait before the next try.
 */
#include "platform/cloud/AuthAccounts.h"

#include "platform/cloud/PrivateFile.h"
#include "platform/foundation/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::cloud {

namespace {

// Length of newly made salts only; a stored salt may have another length, as the import accepts
// any that is not empty.
constexpr int saltBytes = 16;
// Stored hashes must have exactly this length: the import and checkPassword both reject others, so
// changing it shuts out existing accounts.
constexpr int hashBytes = 32;

// PBKDF2 with HMAC-SHA-256 over the password's UTF-8 bytes. The result is hashBytes long, or empty
// when OpenSSL fails, so callers check its size before using it.
QByteArray pbkdf2(const QString& password, const QByteArray& salt, int iterations) {
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(hashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), hashBytes, reinterpret_cast<unsigned char*>(out.data())) != 1)
        return {};
    return out;
}

QString normalisedEmail(const QString& email) { return email.trimmed().toLower(); }

// An account as the database keeps it.
struct AccountRow {
    AuthAccount account;
    QByteArray salt;
    QByteArray hash;
    // Kept per account, so hashIterations can change for new accounts while older hashes are still
    // checked with the count they were made with.
    int iterations = 0;
};

// 21 bytes encode to exactly 28 base64 characters without padding. The two URL-safe symbols are
// swapped for letters, which leaves only letters and digits.
QString newUid() {
    QByteArray raw(21, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), int(raw.size()));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)).replace('-', 'x').replace('_', 'y');
}

// The whole file, not following a link; none when it cannot be read.
std::optional<QByteArray> readWhole(const QString& path, QString* why) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(strerror(errno));
        return std::nullopt;
    }
    // Once open() succeeds the QFile owns the descriptor and closes it on each later return; when
    // it fails, the descriptor is still ours to close.
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // readAll() returns what it got even after an error, so without this check a partly read file
    // would pass for a whole one.
    if (file.error() != QFileDevice::NoError) {
        *why = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

// The accounts of an older version's file; none (and why) when any of it cannot be read.
std::optional<QList<AccountRow>> legacyAccounts(const QByteArray& bytes, QString* why) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value("accounts").isArray()) {
        *why = QStringLiteral("it is not an accounts list");
        return std::nullopt;
    }
    // All or nothing: one bad entry rejects the list, so the import never drops an account
    // silently. An entry that is not an object reads as an empty one and fails the check below.
    // The message counts from 1: with two good rows behind it, the bad one is "account 3".
    QList<AccountRow> rows;
    for (const QJsonValue& entry : doc.object().value("accounts").toArray()) {
        const QJsonObject o = entry.toObject();
        AccountRow row{{o.value("uid").toString(), o.value("email").toString(), o.value("displayName").toString(),
                        QDateTime::fromSecsSinceEpoch(o.value("createdAt").toInteger(), Qt::UTC)},
                       QByteArray::fromBase64(o.value("salt").toString().toLatin1()),
                       QByteArray::fromBase64(o.value("hash").toString().toLatin1()),
                       o.value("iterations").toInt()};
        if (row.account.uid.isEmpty() || row.account.email.isEmpty() || row.salt.isEmpty() || row.hash.size() != hashBytes || row.iterations < 1) {
            *why = QStringLiteral("account %1 of it is incomplete").arg(rows.size() + 1);
            return std::nullopt;
        }
        rows.append(row);
    }
    return rows;
}

}  // namespace

// One connection per database file in the process, used under its mutex.
class AuthAccounts::Database {
public:
    // The registry holds weak pointers, so the connection closes when its last AuthAccounts goes.
    // Its lock stays held during openFile(), so two threads cannot open or import the same file at
    // once. A failed open is returned too, with unavailable set, and is shared until its last user
    // lets go; a later open then tries afresh.
    static std::shared_ptr<Database> open(const QString& path, const QString& legacyPath) {
        static std::mutex registryMutex;
        static QHash<QString, std::weak_ptr<Database>> registry;
        std::lock_guard lock(registryMutex);
        if (auto existing = registry.value(path).lock()) return existing;
        auto made = std::make_shared<Database>();
        made->openFile(path, legacyPath);
        registry.insert(path, made);
        return made;
    }
    ~Database() {
        // Statements go before their connection. After a failed open some are still null, which
        // SQLite accepts here.
        for (sqlite3_stmt* s : {byEmail_, byUid_, insert_, insertOrSkip_, countAttempt_}) sqlite3_finalize(s);
        sqlite3_close_v2(db_);
    }

    // Set only while openFile() runs, before open() hands the object out, which is why it can be
    // read without the mutex.
    std::optional<QString> unavailable;

    // failed is kept apart from absent so that a database error is never taken for a free address
    // or a wrong password.
    enum class Lookup { found, absent, failed };
    Lookup find(bool byEmail, const QString& key, AccountRow* row) {
        std::lock_guard lock(mutex_);
        return findLocked(byEmail, key, row);
    }

    enum class Insert { inserted, taken, failed };
    // Adds the account (with a fresh uid) when its address is free; with
    // countAttempt the attempt is also counted, so that a taken address
    // costs the same write as a free one.
    Insert insert(AccountRow* row, bool countAttempt) {
        std::lock_guard lock(mutex_);
        // IMMEDIATE takes the write lock at once, so no other process can add the same address
        // between the lookup and the insert. Another writer is waited for up to the busy timeout.
        if (unavailable || !exec("BEGIN IMMEDIATE")) return Insert::failed;
        Insert result = Insert::failed;
        AccountRow existing;
        const Lookup taken = findLocked(true, row->account.email, &existing);
        if (taken == Lookup::found) result = Insert::taken;
        // Runs only when the address is free. A uid that is already in use leads to another draw,
        // at most eight in all; a database error ends the loop with result still failed.
        for (int tries = 0; taken == Lookup::absent && tries < 8 && result == Insert::failed; ++tries) {
            row->account.uid = newUid();
            AccountRow other;
            const Lookup clash = findLocked(false, row->account.uid, &other);
            if (clash == Lookup::failed) break;
            if (clash == Lookup::found) continue;
            if (!step(insert_, *row)) break;
            result = Insert::inserted;
        }
        // Counts for a taken address as well as a new one, inside the same transaction, so both
        // end in a commit that has written something.
        if (result != Insert::failed && countAttempt) {
            if (sqlite3_step(countAttempt_) != SQLITE_DONE) result = Insert::failed;
            sqlite3_reset(countAttempt_);
        }
        // A failed COMMIT is rolled back as well; otherwise the transaction could stay open and
        // the next BEGIN would fail.
        if (result == Insert::failed || !exec("COMMIT")) {
            exec("ROLLBACK");
            return Insert::failed;
        }
        return result;
    }

private:
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // Runs an insert of the row; false when it failed.
    static bool step(sqlite3_stmt* s, const AccountRow& row) {
        // The UTF-8 temporaries die at the end of each statement, so SQLITE_TRANSIENT makes SQLite
        // take its own copy. The numbers match ?1 to ?7 in openFile().
        sqlite3_bind_text(s, 1, row.account.uid.toUtf8().constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, row.account.email.toUtf8().constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, row.account.displayName.toUtf8().constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(s, 4, row.salt.constData(), int(row.salt.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(s, 5, row.hash.constData(), int(row.hash.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 6, row.iterations);
        sqlite3_bind_int64(s, 7, row.account.createdAt.toSecsSinceEpoch());
        // A row skipped by INSERT OR IGNORE also ends in SQLITE_DONE, so for insertOrSkip_ true
        // means added or already there.
        const bool done = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return done;
    }
    QString lastError() const { return QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : "no memory"); }

    // The caller holds mutex_. insert() calls this rather than find(), which would lock the same
    // non-recursive mutex twice. row is written only when the result is found.
    Lookup findLocked(bool byEmail, const QString& key, AccountRow* row) {
        if (unavailable) return Lookup::failed;
        sqlite3_stmt* s = byEmail ? byEmail_ : byUid_;
        sqlite3_bind_text(s, 1, key.toUtf8().constData(), -1, SQLITE_TRANSIENT);
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            // SQLite's column pointers are valid only until the reset below, so both helpers copy.
            // Column numbers follow the SELECT list in openFile().
            auto text = [&](int c) { return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c)), sqlite3_column_bytes(s, c)); };
            auto blob = [&](int c) { return QByteArray(static_cast<const char*>(sqlite3_column_blob(s, c)), sqlite3_column_bytes(s, c)); };
            *row = AccountRow{{text(0), text(1), text(2), QDateTime::fromSecsSinceEpoch(sqlite3_column_int64(s, 6), Qt::UTC)}, blob(3), blob(4),
                              sqlite3_column_int(s, 5)};
        }
        // Ends the read; a statement left on its row would keep a read transaction open on the
        // connection.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return rc == SQLITE_ROW ? Lookup::found : rc == SQLITE_DONE ? Lookup::absent : Lookup::failed;
    }

    void openFile(const QString& path, const QString& legacyPath) {
        // Records the reason and leaves the object in place; from then on lookups and inserts
        // answer failed.
        auto fail = [&](const QString& why) { unavailable = QStringLiteral("the accounts in %1 cannot be used: %2").arg(path, why); };
        // Only this user reads the accounts: the folder 0700, the file (and
        // the -wal and -shm SQLite makes with its mode) 0600.
        makePrivateFolder(QFileInfo(path).absolutePath());
        // Files from an earlier run may have a wider mode, so they are tightened before SQLite
        // opens them.
        for (const char* suffix : {"", "-wal", "-shm"}) tightenPrivateFile(path + QLatin1String(suffix));
        const QByteArray name = QFile::encodeName(path);
        // The file is created here, with mode 0600, because SQLite would create it with its own
        // default mode. That is why the open below does not ask SQLite to create it.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return fail(QString::fromLocal8Bit(strerror(errno)));
        ::close(fd);
        if (sqlite3_open_v2(name.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
            return fail(lastError());
        // Milliseconds: a lock held by another process is waited for up to five seconds before a
        // statement fails.
        sqlite3_busy_timeout(db_, 5000);
        // Runs at each open, so each statement must be harmless on a database that is already set
        // up. synchronous=FULL makes a commit reach the disk before it returns.
        const char* setup =
            "PRAGMA journal_mode=WAL;"
            "PRAGMA synchronous=FULL;"
            "CREATE TABLE IF NOT EXISTS accounts ("
            " uid TEXT PRIMARY KEY NOT NULL, email TEXT NOT NULL UNIQUE, display_name TEXT NOT NULL,"
            " salt BLOB NOT NULL, hash BLOB NOT NULL, iterations INTEGER NOT NULL, created_at INTEGER NOT NULL);"
            "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL);"
            "INSERT OR IGNORE INTO meta (key, value) VALUES ('signUpAttempts', 0);";
        if (!exec(setup)) return fail(lastError());
        const char* values = " accounts (uid, email, display_name, salt, hash, iterations, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
        const char* columns = "SELECT uid, email, display_name, salt, hash, iterations, created_at FROM accounts WHERE ";
        // Prepared after the setup, since preparing fails while the tables do not exist, and
        // before importLegacy(), which uses insertOrSkip_.
        const std::pair<sqlite3_stmt**, QByteArray> statements[] = {
            {&byEmail_, QByteArray(columns) + "email = ?1"},
            {&byUid_, QByteArray(columns) + "uid = ?1"},
            {&insert_, QByteArray("INSERT INTO") + values},
            // An older file's account whose uid or address came before is left out.
            {&insertOrSkip_, QByteArray("INSERT OR IGNORE INTO") + values},
            {&countAttempt_, "UPDATE meta SET value = value + 1 WHERE key = 'signUpAttempts'"},
        };
        for (const auto& [stmt, sql] : statements)
            if (sqlite3_prepare_v3(db_, sql.constData(), -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) != SQLITE_OK) return fail(lastError());
        if (auto why = importLegacy(legacyPath)) return fail(*why);
    }

    // Moves an older version's accounts file into the database, once (the
    // first process to get there does it), then renames the file.
    std::optional<QString> importLegacy(const QString& legacyPath) {
        struct stat st {};
        // No old file means nothing to import, be it a new project or one already moved.
        if (::lstat(QFile::encodeName(legacyPath).constData(), &st) != 0) return removeLegacyLeftovers(legacyPath), std::nullopt;
        // A second process waits here for the first one's commit, then finds the legacyImported
        // mark and adds nothing.
        if (!exec("BEGIN IMMEDIATE")) return lastError();
        std::optional<QString> why;
        bool imported = false;
        {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db_, "SELECT 1 FROM meta WHERE key = 'legacyImported'", -1, &s, nullptr) != SQLITE_OK) why = lastError();
            else imported = sqlite3_step(s) == SQLITE_ROW;
            // Finalized before the transaction ends, so no open read gets in the way of COMMIT or
            // ROLLBACK.
            sqlite3_finalize(s);
        }
        if (!why && !imported) {
            QString reason;
            const auto bytes = readWhole(legacyPath, &reason);
            const auto rows = bytes ? legacyAccounts(*bytes, &reason) : std::nullopt;
            if (!rows) why = QStringLiteral("the older accounts file %1 cannot be read (%2); it is left as it is").arg(legacyPath, reason);
            for (qsizetype i = 0; !why && rows && i < rows->size(); ++i) {
                AccountRow row = rows->at(i);
                row.account.email = normalisedEmail(row.account.email);
                if (!step(insertOrSkip_, row)) why = QStringLiteral("account %1 of %2 cannot be added: %3").arg(i + 1).arg(legacyPath, lastError());
            }
            // Written in the same transaction as the rows, so the mark and the accounts are stored
            // together or not at all.
            if (!why && !exec("INSERT INTO meta (key, value) VALUES ('legacyImported', 1)")) why = lastError();
        }
        // The rename comes only after the commit. A process killed between the two leaves the old
        // file in place; the next open sees the mark, skips the rows and just renames it. On
        // failure nothing is marked and the old file stays, so a later open tries again.
        if (why || !exec("COMMIT")) {
            // Read before the ROLLBACK, which would replace the error message.
            if (!why) why = lastError();
            exec("ROLLBACK");
            return why;
        }
        // The old file stays beside, renamed.
        ::rename(QFile::encodeName(legacyPath).constData(), QFile::encodeName(legacyPath + QStringLiteral(".migrated")).constData());
        removeLegacyLeftovers(legacyPath);
        return std::nullopt;
    }

    // The lock and the partly written files (of a kill) older versions left beside their file.
    static void removeLegacyLeftovers(const QString& legacyPath) {
        // Called only when the old file is absent or its accounts are committed, so a failed
        // import leaves these files alone too.
        QFile::remove(legacyPath + QStringLiteral(".lock"));
        const QFileInfo legacy(legacyPath);
        for (const QString& left : legacy.dir().entryList({legacy.fileName() + QStringLiteral(".tmp-*")}, QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(legacy.dir().filePath(left));
    }

    // Guards the connection and its statements after opening; SQLite was told with NOMUTEX not to
    // lock for itself.
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* byEmail_ = nullptr;
    sqlite3_stmt* byUid_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* insertOrSkip_ = nullptr;
    sqlite3_stmt* countAttempt_ = nullptr;
};

// For project "demo" this is cloud/demo.accounts; the database beside it is demo.accounts.sqlite,
// and the imported file ends up as demo.accounts.migrated.
QString AuthAccounts::legacyFilePath(const QString& projectID) {
    return QDir(Folders::applicationSupport()).filePath(QStringLiteral("cloud/%1.accounts").arg(projectID));
}

// Does not report a failed open itself; unavailableReason() tells why the accounts cannot be used.
AuthAccounts::AuthAccounts(const QString& projectID)
    : path_(QDir(Folders::applicationSupport()).filePath(QStringLiteral("cloud/%1.accounts.sqlite").arg(projectID))),
      db_(Database::open(path_, legacyFilePath(projectID))) {}

AuthAccounts::~AuthAccounts() = default;

std::optional<QString> AuthAccounts::unavailableReason() const { return db_->unavailable; }

std::optional<AuthAccounts::Failure> AuthAccounts::checkNewAccount(const QString& email, const QString& password) {
    static const QRegularExpression emailForm(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"));
    const QString normalised = normalisedEmail(email);
    // Limits count UTF-8 bytes, not characters, so an "é" counts as two. The password, unlike the
    // address, is not trimmed.
    if (normalised.toUtf8().size() > maxEmailBytes || !emailForm.match(normalised).hasMatch()) return Failure::invalidEmail;
    const qsizetype passwordBytes = password.toUtf8().size();
    if (passwordBytes < minPasswordBytes || passwordBytes > maxPasswordBytes) return Failure::invalidPassword;
    return std::nullopt;
}

AuthAccounts::Result AuthAccounts::insert(const QString& email, const QString& password, const QDateTime& now, bool countTaken) {
    if (const auto invalid = checkNewAccount(email, password)) return {std::nullopt, invalid};
    // The time is cut to whole seconds because the database stores seconds, so the account
    // returned equals the one read back later. The uid stays empty until Database::insert() draws
    // it.
    AccountRow row{{QString(), normalisedEmail(email), QString(), QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC)},
                   QByteArray(saltBytes, '\0'), QByteArray(), hashIterations};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(row.salt.data()), saltBytes) != 1) return {std::nullopt, Failure::storage};
    // Hashing comes before the database is asked, so the slow part runs outside its mutex and is
    // spent on a taken address as well.
    row.hash = pbkdf2(password, row.salt, hashIterations);
    if (row.hash.isEmpty()) return {std::nullopt, Failure::storage};
    switch (db_->insert(&row, countTaken)) {
    case Database::Insert::inserted: return {row.account, std::nullopt};
    case Database::Insert::taken: return {std::nullopt, Failure::emailInUse};
    case Database::Insert::failed: break;
    }
    return {std::nullopt, Failure::storage};
}

AuthAccounts::Result AuthAccounts::create(const QString& email, const QString& password, const QDateTime& now) {
    return insert(email, password, now, false);
}

// Differs from create() only in counting the attempt, which makes a taken address cost a write
// too.
AuthAccounts::Result AuthAccounts::createIfFree(const QString& email, const QString& password, const QDateTime& now) {
    return insert(email, password, now, true);
}

namespace {

// Sign-in failures per accounts file and address, in this process.
struct Attempts {
    int failures = 0;
    // Milliseconds since the epoch; sign-ins before this moment are refused without looking at the
    // password.
    qint64 notBeforeMs = 0;
};
// Guards attempts(), which all AuthAccounts in the process share.
std::mutex attemptsMutex;
QHash<QString, Attempts>& attempts() {
    static QHash<QString, Attempts> all;
    return all;
}

// The hash a password is compared with when there is no account: the same
// work as a real one.
const QByteArray& absentAccountSalt() {
    // Made once per process on first use; it need not be kept, as nothing is ever compared with
    // its hash.
    static const QByteArray salt = [] {
        QByteArray bytes(saltBytes, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), saltBytes);
        return bytes;
    }();
    return salt;
}

}  // namespace

// Does the check alone; counting and waiting are left to signIn(). Oversized input is turned away
// before any hashing, which bounds the work a call can cause.
AuthAccounts::Result AuthAccounts::checkPassword(const QString& email, const QString& password) const {
    const QString normalised = normalisedEmail(email);
    if (normalised.toUtf8().size() > maxEmailBytes) return {std::nullopt, Failure::invalidEmail};
    if (password.toUtf8().size() > maxPasswordBytes) return {std::nullopt, Failure::invalidPassword};
    AccountRow row;
    const auto found = db_->find(true, normalised, &row);
    if (found == Database::Lookup::failed) return {std::nullopt, Failure::storage};
    if (found == Database::Lookup::absent) {
        // The result is dropped on purpose: only the time matters. An unknown address also gets
        // the same failure as a wrong password, so the answer does not tell them apart.
        pbkdf2(password, absentAccountSalt(), hashIterations);
        return {std::nullopt, Failure::wrongPassword};
    }
    // The iteration count comes from the file, so a damaged row could otherwise keep this thread
    // hashing for a very long time.
    if (row.salt.isEmpty() || row.hash.size() != hashBytes || row.iterations < 1 || row.iterations > 10'000'000)
        return {std::nullopt, Failure::storage};
    const QByteArray given = pbkdf2(password, row.salt, row.iterations);
    // CRYPTO_memcmp takes the same time wherever the bytes differ. It reads hashBytes from both
    // sides, so the sizes are checked first; a failed pbkdf2() gives an empty array and counts as
    // a wrong password.
    if (given.size() != hashBytes || CRYPTO_memcmp(given.constData(), row.hash.constData(), hashBytes) != 0) return {std::nullopt, Failure::wrongPassword};
    return {row.account, std::nullopt};
}

AuthAccounts::Result AuthAccounts::signIn(const QString& email, const QString& password, const QDateTime& now) const {
    // Uses the normalised address, so other spellings of it share one count, and the path, so
    // projects do not.
    const QString attemptKey = path_ + '\n' + normalisedEmail(email);
    const qint64 nowMs = now.toMSecsSinceEpoch();
    {
        std::lock_guard lock(attemptsMutex);
        // value() gives a default entry with a zero time for an unknown key, so a first try passes
        // and nothing is stored for it.
        if (nowMs < attempts().value(attemptKey).notBeforeMs) return {std::nullopt, Failure::tooManyAttempts};
    }
    // Runs without the lock, so one slow hash does not hold up sign-ins to other addresses.
    const Result result = checkPassword(email, password);
    std::lock_guard lock(attemptsMutex);
    if (result.account) {
        // Success clears the count. Storage errors and oversized input leave it as it was, since
        // they say nothing about the password.
        attempts().remove(attemptKey);
    } else if (result.failure == Failure::wrongPassword) {
        // Addresses long past their wait are forgotten, so guesses cannot fill memory.
        if (attempts().size() >= 10000) attempts().removeIf([&](const auto& entry) { return entry.value().notBeforeMs + maxWaitMs < nowMs; });
        Attempts& a = attempts()[attemptKey];
        // The cap keeps the shift below at 29 or less, so it cannot run past the width of the
        // number.
        a.failures = std::min(a.failures + 1, 30);
        // Each failure doubles the wait: with a first wait of W, the second failure gives 2W, the
        // third 4W, the fourth 8W, up to maxWaitMs.
        a.notBeforeMs = nowMs + std::min(maxWaitMs, waitAfterFirstFailureMs << (a.failures - 1));
    }
    return result;
}

std::optional<AuthAccount> AuthAccounts::account(const QString& uid) const {
    AccountRow row;
    // A failed lookup gives none, just as a missing account does; unavailableReason() shows
    // whether the database could be opened at all.
    if (db_->find(false, uid, &row) == Database::Lookup::found) return row.account;
    return std::nullopt;
}

std::optional<AuthAccount> AuthAccounts::accountByEmail(const QString& email) const {
    AccountRow row;
    if (db_->find(true, normalisedEmail(email), &row) == Database::Lookup::found) return row.account;
    return std::nullopt;
}

}  // namespace platform::cloud
