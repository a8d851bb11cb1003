/*
 * Takes portrait requests, keeps a record of each job in memory and lets two delayed steps update
 * the job's document. image checks the request, registers the owner, writes the queued document
 * and schedules both steps; process and cancel then find the job through that record. Delayed
 * steps pass from the platform clock to a serial queue and hold the state only weakly, so they do
 * nothing once it is gone. One mutex guards the job map, which request calls, timers and the
 * destructor share; store and storage work is done outside it.
 */
#include "platform/cloud/AiPortraitJobs.h"

#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/FieldValue.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QUuid>
#include <map>
#include <mutex>
#include <vector>

namespace platform::cloud {

namespace {

// What the job request must carry, as text.
const char* const requiredTexts[] = {"guestSessionUuid", "tenantId", "galleryId", "eventId", "filterName",
                                     "image", "personType", "templateId", "sourceFilename", "sourceShutterDate"};
// A 12 MP JPEG in Base64 stays well under this; the service's body cap is the outer bound.
constexpr qsizetype maxImageBytes = 16 * 1024 * 1024;

QJsonObject error(const char* what) { return QJsonObject{{"error", QLatin1String(what)}}; }

}  // namespace

// Kept apart from AiPortraitJobs so that timer callbacks can hold a weak pointer to it. That needs
// a shared_ptr as its owner, which the constructor provides.
struct AiPortraitJobs::Shared : std::enable_shared_from_this<Shared> {
    std::shared_ptr<Store> store;
    std::shared_ptr<Storage> storage;
    Scripter scripter;
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial(QStringLiteral("AiPortraitJobs"));

    // An entry stays in the map after its job has finished or was cancelled, so process and cancel
    // still recognise the owner.
    struct Job {
        QString uid;
        std::vector<Clock::TimerId> timers;
        bool cancelled = false;
    };
    std::mutex mutex;
    std::map<QString, Job> jobs;

    // True means written: the store's result tests true on an error and is negated here. With
    // merge, fields missing from data keep their values, which the status steps rely on.
    bool write(const QString& docId, const QVariantMap& data, bool merge) {
        DocumentWrite w;
        w.data = data;
        if (merge) w.options = SetOptions::merge();
        const QStringList path{QLatin1String(jobsCollection), docId};
        return !store->queue()->syncResult([&] { return store->write(path, w); });
    }

    // Runs step on the queue after delay seconds of the platform clock,
    // unless the job is cancelled by then.
    void after(const QString& docId, double delay, std::function<void(Shared&)> step) {
        // Held across the scheduling, so that cancel either finds the new timer in the list or has
        // already set the flag that stops it here.
        std::lock_guard lock(mutex);
        auto& job = jobs[docId];
        if (job.cancelled) return;
        std::weak_ptr<Shared> weak = weak_from_this();
        job.timers.push_back(Clock::shared().scheduleAfter(seconds(delay), [weak, docId, step] {
            const auto self = weak.lock();
            if (!self) return;
            // The step moves to the jobs' own queue so that the clock's callback does not wait for
            // store or image work.
            self->queue->async([weak, docId, step] {
                const auto self = weak.lock();
                if (!self) return;
                {
                    // The flag is tested again because cancel may come after the timer has fired,
                    // when cancelling the timer no longer helps. The lock ends before the step,
                    // which may take long.
                    std::lock_guard lock(self->mutex);
                    if (self->jobs[docId].cancelled) return;
                }
                step(*self);
            });
        }));
    }

    void finish(const QString& docId, const QByteArray& photo, const QString& filterName, Script script) {
        const QString path = QStringLiteral("vivrel/%1.jpg").arg(docId);
        QVariantMap fields{{"status", "finished"}};
        // This script finishes the job with no object stored and no "imageUrl" in the document.
        if (script.failure == Script::Failure::noImageUrl) {
            write(docId, fields, true);
            return;
        }
        const QByteArray bytes = script.failure == Script::Failure::notAnImage ? QByteArray("this is no image") : styled(photo, filterName);
        const QString partial = storage->newPartialFile();
        QFile file(partial);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return;
        file.close();
        StorageMetadata metadata;
        metadata.contentType = QStringLiteral("image/jpeg");
        // The object is stored before its address is built and published, so the document does not
        // point to an object that is not there yet.
        if (storage->storeObject(path, partial, metadata)) return;
        fields.insert("imageUrl", script.failure == Script::Failure::insecureAddress
                                      ? QUrl::fromLocalFile(storage->dataFile(path)).toString()
                                      : storage->downloadAddress(metadata));
        // Address and status go out in one write, so whoever sees "finished" here sees "imageUrl"
        // with it.
        write(docId, fields, true);
    }

    // The job's owner check: true when docId is a job of uid.
    bool owns(const QString& uid, const QString& docId) {
        // An unknown id and another caller's job both give false, so the caller gets the same 404
        // for either.
        std::lock_guard lock(mutex);
        const auto it = jobs.find(docId);
        return it != jobs.end() && it->second.uid == uid;
    }
};

AiPortraitJobs::AiPortraitJobs(std::shared_ptr<Store> store, std::shared_ptr<Storage> storage, Scripter scripter)
    : d(std::make_shared<Shared>()) {
    d->store = std::move(store);
    d->storage = std::move(storage);
    d->scripter = std::move(scripter);
}

AiPortraitJobs::~AiPortraitJobs() {
    std::lock_guard lock(d->mutex);
    for (auto& [id, job] : d->jobs) {
        // The flag stops steps that are already on the queue; cancelling the timers stops those
        // that have not fired.
        job.cancelled = true;
        for (const auto timer : job.timers) Clock::shared().cancel(timer);
    }
}

std::pair<int, QJsonObject> AiPortraitJobs::image(const QString& uid, const QJsonObject& body) {
    // A missing key, null or a number is refused; an empty string passes.
    for (const char* key : requiredTexts)
        if (!body.value(QLatin1String(key)).isString()) return {400, error("badInput")};
    // toArray gives an empty array for any other kind of value, so the size test refuses those as
    // well.
    const QJsonArray ratio = body.value("aspectRatio").toArray();
    if (ratio.size() != 2 || !ratio[0].isDouble() || !ratio[1].isDouble()) return {400, error("badInput")};
    const QByteArray encoded = body.value("image").toString().toLatin1();
    // The limit counts Base64 characters and is tested before decoding: 16,777,216 characters
    // carry at most 12,582,912 bytes of photo.
    if (encoded.size() > maxImageBytes) return {413, error("badInput")};
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return {400, error("badInput")};
    const QByteArray photo = *decoded;
    if (!d->store || !d->storage) return {503, error("unavailable")};

    const Script script = d->scripter ? d->scripter(body) : Script{};
    if (script.failure == Script::Failure::httpError) return {500, error("internal")};

    const QString docId = QUuid::createUuid().toString(QUuid::Id128);
    const QString wait = script.longWait ? QStringLiteral("long") : QStringLiteral("short");
    QVariantMap doc{
        {"createdDate", FieldValue::serverTimestamp()},
        {"uid", uid},
        {"eventId", body.value("eventId").toString()},
        {"aspectRatio", ratio.toVariantList()},
        {"filterName", body.value("filterName").toString()},
        {"personType", body.value("personType").toString()},
        {"guestSessionUuid", body.value("guestSessionUuid").toString()},
        {"status", "queued"},
        {"initialWait", wait},
    };
    if (script.failure != Script::Failure::noWait) doc.insert("wait", wait);
    {
        // The owner is registered before the document can be seen, so a process or cancel that
        // follows at once finds the job.
        std::lock_guard lock(d->mutex);
        d->jobs[docId].uid = uid;
    }
    if (!d->write(docId, doc, false)) return {500, error("internal")};

    const QString filterName = body.value("filterName").toString();
    // Both delays count from the request, not from each other: by default the status becomes
    // "executing" after 2 seconds and finish runs after 2 + 4 = 6.
    d->after(docId, script.queuedSeconds, [docId](Shared& s) { s.write(docId, {{"status", "executing"}}, true); });
    d->after(docId, script.queuedSeconds + script.executingSeconds,
             [docId, photo, filterName, script](Shared& s) { s.finish(docId, photo, filterName, script); });
    return {200, QJsonObject{{"docId", docId}}};
}

std::pair<int, QJsonObject> AiPortraitJobs::process(const QString& uid, const QJsonObject& body) {
    const QString docId = body.value("docId").toString();
    // A known job also means that the store is there, since image registers one only after its
    // null check.
    if (!d->owns(uid, docId)) return {404, error("notFound")};
    // One outbox entry per job: the last target asked for and a count.
    QVariantMap delivery{{"docId", docId}, {"uid", uid}, {"deliveries", FieldValue::increment(qint64(1))},
                         {"updatedDate", FieldValue::serverTimestamp()}};
    // The merge keeps a target that this request leaves out: "email" first and "phoneNumber" later
    // give an entry with both and "deliveries" 2.
    for (const char* key : {"email", "phoneNumber"})
        if (body.value(QLatin1String(key)).isString()) delivery.insert(QLatin1String(key), body.value(QLatin1String(key)).toString());
    DocumentWrite w;
    w.data = delivery;
    w.options = SetOptions::merge();
    const QStringList path{QLatin1String(outboxCollection), docId};
    if (d->store->queue()->syncResult([&] { return d->store->write(path, w); })) return {500, error("internal")};
    return {200, QJsonObject{}};
}

std::pair<int, QJsonObject> AiPortraitJobs::cancel(const QString& uid, const QJsonObject& body) {
    const QString docId = body.value("docId").toString();
    if (!d->owns(uid, docId)) return {404, error("notFound")};
    {
        std::lock_guard lock(d->mutex);
        auto& job = d->jobs[docId];
        job.cancelled = true;
        for (const auto timer : job.timers) Clock::shared().cancel(timer);
        job.timers.clear();
    }
    // Adds the mark beside "status", which keeps its last value.
    d->write(docId, {{"cancelled", true}}, true);
    return {200, QJsonObject{}};
}

QByteArray AiPortraitJobs::styled(const QByteArray& jpeg, const QString& filterName) {
    QImage photo = QImage::fromData(jpeg);
    // Bytes that are no readable image become a plain grey square, which has to be filled because
    // a new QImage is uninitialised.
    if (photo.isNull()) photo = QImage(64, 64, QImage::Format_RGB32), photo.fill(Qt::gray);
    const QByteArray hash = QCryptographicHash::hash(filterName.toUtf8(), QCryptographicHash::Sha256);
    // Half a byte's value is 0 to 127, so light channels lie in 128 to 255 and dark ones in 0 to
    // 127: a hash byte of 200 gives 228 in light or 100 in dark.
    const QRgb light = qRgb(128 + uchar(hash[0]) / 2, 128 + uchar(hash[1]) / 2, 128 + uchar(hash[2]) / 2);
    const QRgb dark = qRgb(uchar(hash[3]) / 2, uchar(hash[4]) / 2, uchar(hash[5]) / 2);
    // Grey first, so that a pixel's three channels are equal; then back to RGB32, because the loop
    // writes four-byte QRgb values into the scan line.
    QImage out = photo.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) line[x] = qGray(line[x]) >= 128 ? light : dark;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(out);
    return bytes;
}

}  // namespace platform::cloud
