/*
 * Sends queued mails over SMTP from one worker thread and writes the outcome back to each send's
 * own record. enqueue() only stores a send in the outbox; raising the shared signal, by wake() or
 * by a clock entry, makes the worker query the due sends in order of their next attempt. For each,
 * deliver() tries the unsettled recipients one by one, then either removes the outbox entry or
 * stores a later attempt time and arms the clock. Progress lives in the outbox document rather
 * than in memory, so start() can take up what an earlier run left.
 */
#include "platform/cloud/MailRelay.h"

#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/FieldPath.h"
#include "platform/cloud/FieldValue.h"
#include "platform/cloud/PrivateFile.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/Store.h"
#include "platform/foundation/Clock.h"

#include <QFileInfo>
#include <QVariantMap>
#include <condition_variable>
#include <cstdio>
#include <curl/curl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace platform::cloud {

namespace {

// Sends looked at per pass; passes go on while one finds a due send.
constexpr int batchSize = 50;
constexpr qint64 maxCredentialBytes = 4096;

// Only what a mailbox is: no spaces, brackets, separators or control characters.
bool isPlainAddress(const QString& address) {
    // 254 characters is the longest address that SMTP's path limit of 256 leaves once the two
    // angle brackets are counted.
    if (address.isEmpty() || address.size() > 254 || address.count('@') != 1 || address.startsWith('@') || address.endsWith('@')) return false;
    // The address is put into a header line and, between angle brackets, into an SMTP command,
    // where a line break or bracket would change the meaning. The bound 0x21 also shuts out the
    // space (0x20).
    for (const QChar c : address)
        if (c.unicode() < 0x21 || c.unicode() == 0x7f || QStringLiteral("<>,;:\"()[]\\").contains(c)) return false;
    return true;
}

// With both flags false the failure counts as temporary, and deliver() keeps the recipient for a
// later attempt.
struct Outcome {
    bool delivered = false;
    // The relay refused the address for good (no retry helps).
    bool refused = false;
    QString error;
};

// libcurl calls this until it returns 0, which ends the message. Each call hands over the front of
// the pending bytes and drops it: a 300-byte body with a larger buffer gives 300, then 0.
size_t readBody(char* buffer, size_t size, size_t count, void* user) {
    auto* pending = static_cast<QByteArray*>(user);
    const size_t n = std::min(size * count, size_t(pending->size()));
    std::memcpy(buffer, pending->constData(), n);
    pending->remove(0, qsizetype(n));
    return n;
}

// libcurl's global setup belongs to the whole process, so it runs once even with several relays on
// their own threads.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Blocks until the store's queue has done the read. A missing document and one without fields both
// give an empty map; found tells them apart.
QVariantMap readIn(const std::shared_ptr<Store>& store, const QStringList& path, bool* found = nullptr) {
    const auto result = store->queue()->syncResult([&] { return store->readDocument(path); });
    if (found) *found = bool(result.document);
    return result.document ? result.document->data : QVariantMap();
}

// The store's write gives back an error if there is one, hence the negation: true means written.
bool writeIn(const std::shared_ptr<Store>& store, const QStringList& path, const QVariantMap& data, const SetOptions& options) {
    DocumentWrite write;
    write.data = data;
    write.options = options;
    return !store->queue()->syncResult([&] { return store->write(path, write); });
}

void removeIn(const std::shared_ptr<Store>& store, const QStringList& path) {
    DocumentWrite remove;
    remove.kind = DocumentWrite::Kind::remove;
    store->queue()->syncResult([&] { return store->write(path, remove); });
}

}  // namespace

// Both members are set only after all the checks have passed, so a failed call leaves the previous
// user name and password in place. reason may be null.
bool MailRelaySettings::readCredentials(const QString& path, QString* reason) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        if (reason) *reason = QStringLiteral("the credentials file %1 cannot be read").arg(path);
        return false;
    }
    // The mask 077 covers the group and other bits: 0640 leaves 040 and is turned down, while 0600
    // and 0400 leave 0 and pass.
    if ((status.st_mode & 077) != 0 || status.st_uid != ::geteuid()) {
        if (reason) *reason = QStringLiteral("the credentials file %1 must belong to this user and have mode 0600").arg(path);
        return false;
    }
    const auto bytes = readPrivateFile(path, maxCredentialBytes);
    const QStringList lines = bytes ? QString::fromUtf8(*bytes).split('\n') : QStringList();
    // A file that could not be read gives an empty list and ends here too. Lines after the second
    // are ignored, which covers the empty one behind a final line break.
    if (lines.size() < 2 || lines[0].trimmed().isEmpty() || lines[1].isEmpty()) {
        if (reason) *reason = QStringLiteral("the credentials file %1 must hold a user name and a password, one a line").arg(path);
        return false;
    }
    username = lines[0].trimmed();
    // The password is not trimmed, since spaces may belong to it; only the carriage return of a
    // CRLF line end is cut off.
    password = lines[1].endsWith('\r') ? lines[1].chopped(1) : lines[1];
    return true;
}

// settings, store and link are filled in by the constructor, before the worker exists, and only
// read afterwards, so they need no lock. The signal and the timer fields have their own mutexes.
struct MailRelay::Impl {
    MailRelaySettings settings;
    std::shared_ptr<Store> store;
    LinkMaker link;

    // Shared with the clock's entry that wakes the relay for a retry.
    struct Signal {
        std::mutex mutex;
        std::condition_variable changed;
        // Stays set until the worker takes it, so a raise while the worker is busy is kept, and
        // several raises before then lead to one pass.
        bool due = false;
        bool stopping = false;
        void raise() {
            {
                std::lock_guard lock(mutex);
                due = true;
            }
            changed.notify_all();
        }
    };
    std::shared_ptr<Signal> signal = std::make_shared<Signal>();
    std::thread worker;
    // The clock entry that wakes the relay for the earliest retry, and its time.
    std::mutex timerMutex;
    // 0 means that no wake has been armed.
    Clock::TimerId timer = 0;
    qint64 timerAtMs = 0;

    qint64 nowMs() const { return Clock::shared().currentDate().toMSecsSinceEpoch(); }

    void run() {
        for (;;) {
            {
                std::unique_lock lock(signal->mutex);
                // The condition is checked before waiting, so a raise that came earlier is not
                // missed.
                signal->changed.wait(lock, [&] { return signal->due || signal->stopping; });
                if (signal->stopping) return;
                // Cleared before the pass, not after it: a send queued while the pass runs sets it
                // again and gets a pass of its own.
                signal->due = false;
            }
            // Runs without the signal's lock, so that raise() and the destructor do not wait for
            // SMTP traffic.
            deliverDue();
        }
    }

    // Asked before each pass and each send, so that on shutdown the join waits for no more than
    // the send in progress.
    bool stopping() {
        std::lock_guard lock(signal->mutex);
        return signal->stopping;
    }

    // Delivers every due send; wakes again for the earliest waiting one.
    void deliverDue() {
        bool waiting = false;
        qint64 next = 0;
        // Each handled send is finished, moved to a later time or set aside for a link, so the
        // next query brings up others. With 120 due sends the passes take 50, 50 and 20, and a
        // fourth finds none and ends the loop.
        for (bool any = true; any && !stopping();) {
            QueryData due;
            due.collection = {QString::fromLatin1(outboxCollection)};
            // Sends set aside for want of a network address stay out of the passes until start()
            // clears the flag.
            due.filters.append({FieldPath("waitingForLink"), Query::Operator::equal, false});
            due.orders.append({FieldPath("nextAttemptAt"), false});
            due.limit = batchSize;
            const auto sends = store->queue()->syncResult([&] { return store->runQuery(due).documents; });
            any = false;
            // Only the last pass counts, as it also sees the retries that earlier passes
            // scheduled.
            waiting = false;
            for (const auto& send : sends) {
                const qint64 at = send.data.value("nextAttemptAt").toLongLong();
                // The sends come in order of nextAttemptAt, so the first one in the future is the
                // earliest retry and all behind it can wait as well.
                if (at > nowMs()) {
                    waiting = true;
                    next = at;
                    break;
                }
                if (stopping()) return;
                deliver(send.id, send.data);
                any = true;
            }
        }
        if (waiting) wakeAt(next);
    }

    // Arms the wake for a retry at atMs (wall-clock milliseconds). A wake
    // armed for that time already stays, so that the clock reaching it
    // meanwhile cannot push it later.
    void wakeAt(qint64 atMs) {
        // There is one wake at a time, and a new one replaces the old even if it is later.
        // deliver() may thus push an earlier wake back; deliverDue() corrects that at its end by
        // arming the earliest waiting send.
        std::unique_lock lock(timerMutex);
        if (timer && timerAtMs == atMs) return;
        // A time already past gives a delay of 0 instead of a negative one.
        const Clock::Duration delay = std::chrono::milliseconds(std::max<qint64>(0, atMs - nowMs()));
        // The entry holds the signal weakly, so one that fires after the relay is gone does
        // nothing.
        const Clock::TimerId fresh = Clock::shared().scheduleAfter(delay, [weak = std::weak_ptr(signal)] {
            if (const auto s = weak.lock()) s->raise();
        });
        const Clock::TimerId old = std::exchange(timer, fresh);
        timerAtMs = atMs;
        lock.unlock();
        // Never cancelled under our lock: a firing entry may wait on it.
        if (old) Clock::shared().cancel(old);
    }

    // Undoes the join in enqueue(), so no segment of the path may contain a slash.
    static QStringList pathOf(const QVariantMap& send) { return send.value("sendPath").toString().split('/'); }

    // Limited to emailDelivery, so that the other fields of the caller's record stay as they are.
    void recordState(const QVariantMap& send, QVariantMap delivery) {
        writeIn(store, pathOf(send), {{"emailDelivery", delivery}}, SetOptions::mergeFields({FieldPath("emailDelivery")}));
    }

    // Makes one attempt at one send. The send is the copy read by the pass; the lists of settled
    // recipients are carried on in local variables and written back to the outbox after each
    // change.
    void deliver(const QString& id, QVariantMap send) {
        const QStringList outboxPath{QString::fromLatin1(outboxCollection), id};
        const auto address = link(send.value("tenantId").toString(), send.value("galleryId").toString(), send.value("sessionId").toString());
        if (!address) {
            // Kept until a start with a network address.
            send.insert("waitingForLink", true);
            writeIn(store, outboxPath, {{"waitingForLink", true}}, SetOptions::merge());
            // The count is passed on unchanged: waiting for an address does not use up an attempt.
            recordState(send, {{"state", "waitingForNetworkAddress"}, {"attempts", send.value("attempts")}});
            std::fprintf(stderr, "mail relay: %s waits for a network address\n", qPrintable(id));
            return;
        }
        QStringList delivered = send.value("delivered").toStringList();
        QStringList refused = send.value("refused").toStringList();
        const int attempts = send.value("attempts").toInt() + 1;
        QString error;
        const QStringList recipients = send.value("to").toStringList();
        for (int i = 0; i < recipients.size(); ++i) {
            const QString& to = recipients[i];
            // Settled in an earlier attempt.
            if (delivered.contains(to) || refused.contains(to)) continue;
            // An address of the wrong form is refused for good without asking the relay. The index
            // goes into the Message-ID, so it must be the position in the stored list.
            const Outcome outcome = isPlainAddress(to) ? sendOne(id, i, to, *address) : Outcome{false, true, QStringLiteral("not a plain address")};
            if (outcome.delivered) {
                delivered << to;
                // Kept at once, so that a restart does not send it again.
                writeIn(store, outboxPath, {{"delivered", delivered}}, SetOptions::merge());
            } else if (outcome.refused) {
                refused << to;
                error = outcome.error;
                writeIn(store, outboxPath, {{"refused", refused}}, SetOptions::merge());
            } else {
                error = outcome.error;
                // A temporary failure ends the attempt for the remaining recipients too, so an
                // unreachable relay costs one timeout and not one for each of them.
                break;
            }
        }
        const bool finished = delivered.size() + refused.size() >= recipients.size();
        if (finished || attempts >= settings.maxAttempts) {
            // One delivered address is enough for "delivered"; the rest shows in the extra fields.
            // If the first of three went out and the second failed on the last attempt,
            // undelivered is 3 - 1 - 0 = 2.
            QVariantMap state{{"state", delivered.isEmpty() ? "failed" : "delivered"}, {"attempts", attempts}};
            if (!delivered.isEmpty()) state.insert("deliveredDate", FieldValue::serverTimestamp());
            if (!refused.isEmpty()) state.insert("refused", refused);
            if (!finished) state.insert("undelivered", recipients.size() - delivered.size() - refused.size());
            if (!error.isEmpty()) state.insert("lastError", error);
            // Recorded before the entry is removed: a stop between the two leaves the send in the
            // outbox to be taken up again, instead of losing its final state.
            recordState(send, state);
            removeIn(store, outboxPath);
            std::fprintf(stderr, "mail relay: %s %s\n", qPrintable(id), qPrintable(state.value("state").toString()));
            return;
        }
        // Doubles for each attempt made, up to the maximum. With the defaults the first failure
        // waits 30 s, the third 120 s, and the eighth 3600 s, as 3840 is cut down. The eleven
        // waits before the twelfth and last attempt add up to about five hours.
        double wait = settings.firstRetrySeconds;
        for (int i = 1; i < attempts && wait < settings.maxRetrySeconds; ++i) wait *= 2;
        wait = std::min(wait, settings.maxRetrySeconds);
        const qint64 nextAt = nowMs() + qint64(wait * 1000);
        // The count is stored with the time, so that the limit on attempts holds across restarts.
        writeIn(store, outboxPath, {{"attempts", attempts}, {"nextAttemptAt", nextAt}}, SetOptions::merge());
        // Armed before the state shows, so that nothing waits on a wake not yet set.
        wakeAt(nextAt);
        recordState(send, {{"state", "retrying"}, {"attempts", attempts}, {"lastError", error},
                           {"nextAttemptDate", QDateTime::fromMSecsSinceEpoch(nextAt, Qt::UTC)}});
        std::fprintf(stderr, "mail relay: %s retrying in %.0f s: %s\n", qPrintable(id), wait, qPrintable(error));
    }

    // Each recipient gets a message of their own and does not see the other addresses. SMTP needs
    // CRLF line ends, and the empty line divides headers from text.
    QByteArray message(const QString& id, int index, const QString& to, const QString& address) const {
        QByteArray m;
        m += "From: " + settings.from.toUtf8() + "\r\n";
        m += "To: " + to.toUtf8() + "\r\n";
        m += "Subject: Your photos\r\n";
        m += "Date: " + Clock::shared().currentDate().toUTC().toString(Qt::RFC2822Date).toUtf8() + "\r\n";
        // The same for every attempt, so that a repeat can be recognised.
        m += "Message-ID: <" + id.toUtf8() + '.' + QByteArray::number(index) + "@tolva-backend>\r\n";
        m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
        m += "Hello,\r\n\r\nyour photos are ready:\r\n" + address.toUtf8() + "\r\n";
        return m;
    }

    // Opens a connection for this one recipient and blocks the worker until the relay has answered
    // or the timeout has passed.
    Outcome sendOne(const QString& id, int index, const QString& to, const QString& address) {
        initCurlOnce();
        CURL* curl = curl_easy_init();
        if (!curl) return {false, false, QStringLiteral("no SMTP client")};
        const QString host = settings.host.contains(':') ? QStringLiteral("[%1]").arg(settings.host) : settings.host;
        const QByteArray url = QStringLiteral("smtp://%1:%2").arg(host).arg(settings.port).toUtf8();
        const QByteArray user = settings.username.toUtf8(), password = settings.password.toUtf8();
        const QByteArray from = '<' + settings.from.toUtf8() + '>', rcpt = '<' + to.toUtf8() + '>';
        const QByteArray ca = QFile::encodeName(settings.caFile);
        // libcurl keeps only pointers to the body, the error buffer and the recipient list, so all
        // three must outlive curl_easy_perform().
        QByteArray body = message(id, index, to, address);
        char errorText[CURL_ERROR_SIZE] = {};
        curl_slist* recipients = curl_slist_append(nullptr, rcpt.constData());
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
        // Makes the transfer fail when the relay offers no STARTTLS, before the password or the
        // message is sent in the clear.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        if (!user.isEmpty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
        }
        if (!ca.isEmpty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &body);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        // Keeps libcurl from using signals for its timeouts, which does not suit a program with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(settings.timeoutSeconds * 1000));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(settings.timeoutSeconds * 1000));
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        const CURLcode result = curl_easy_perform(curl);
        long code = 0;
        // The last reply code of the relay; stays 0 when no reply came.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        curl_slist_free_all(recipients);
        curl_easy_cleanup(curl);
        if (result == CURLE_OK) return {true, false, {}};
        const QString error = QStringLiteral("%1 (%2)").arg(QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(result))).arg(code);
        // The mailbox refused or its name not accepted: final.
        const bool refused = code == 501 || code == 550 || code == 551 || code == 553;
        // Other codes count as temporary, such as 450, 0 for no reply, or 535 for a failed
        // sign-in.
        return {false, refused, error};
    }
};

MailRelay::MailRelay(MailRelaySettings settings, std::shared_ptr<Store> galleryStore, LinkMaker link) : d(std::make_unique<Impl>()) {
    d->settings = std::move(settings);
    d->store = std::move(galleryStore);
    d->link = std::move(link);
}

// The flag is set under the mutex, so the worker cannot miss it between its check and its wait.
// The timer is cancelled after the join, when nothing can arm a new one.
MailRelay::~MailRelay() {
    {
        std::lock_guard lock(d->signal->mutex);
        d->signal->stopping = true;
    }
    d->signal->changed.notify_all();
    if (d->worker.joinable()) d->worker.join();
    Clock::TimerId timer = 0;
    {
        std::lock_guard lock(d->timerMutex);
        timer = std::exchange(d->timer, 0);
    }
    if (timer) Clock::shared().cancel(timer);
}

void MailRelay::start() {
    // With the worker already running, a second start only wakes it.
    if (d->worker.joinable()) return wake();
    // A start is a fresh chance for every kept send, also one waiting out a back-off.
    QueryData kept;
    kept.collection = {QString::fromLatin1(outboxCollection)};
    const auto sends = d->store->queue()->syncResult([&] { return d->store->runQuery(kept, Store::QueryPath::scan).documents; });
    // Done before the worker exists, so it cannot interfere with a delivery. The attempts are not
    // reset and go on counting.
    for (const auto& send : sends)
        writeIn(d->store, {QString::fromLatin1(outboxCollection), send.id}, {{"waitingForLink", false}, {"nextAttemptAt", d->nowMs()}}, SetOptions::merge());
    std::fprintf(stderr, "mail relay: %d sends kept\n", int(sends.size()));
    d->worker = std::thread([this] { d->run(); });
    wake();
}

// Makes the send due at once and sets the two fields that the worker's query filters and sorts by.
// It raises no signal itself.
bool MailRelay::enqueue(const QString& sendId, const QStringList& sendPath, const QString& tenantId, const QString& galleryId,
                        const QString& sessionId, const QStringList& recipients) {
    const QVariantMap send{{"sendPath", sendPath.join('/')}, {"tenantId", tenantId},   {"galleryId", galleryId},
                           {"sessionId", sessionId},         {"to", recipients},       {"delivered", QStringList()},
                           {"refused", QStringList()},       {"attempts", 0},          {"nextAttemptAt", d->nowMs()},
                           {"waitingForLink", false},        {"createdDate", FieldValue::serverTimestamp()}};
    return writeIn(d->store, {QString::fromLatin1(outboxCollection), sendId}, send, SetOptions());
}

// False for a send that was delivered or given up as well as for an unknown one, since both leave
// the outbox.
bool MailRelay::holds(const QString& sendId) const {
    bool found = false;
    readIn(d->store, {QString::fromLatin1(outboxCollection), sendId}, &found);
    return found;
}

// Before start() this only sets the flag, which the worker then finds when it begins.
void MailRelay::wake() { d->signal->raise(); }

}  // namespace platform::cloud
