/*
 * Carries one recording from samples in memory to a CSV file and on to the cloud storage. write()
 * fills in the file name, path and count and hands the samples to a background queue, which sets
 * the state and runs the completion. upload() relies on those fields, so it does nothing until
 * write() has been called, and it removes the local file whichever way the transfer ends.
 */
#include "peripherals/MotionRecordingInfo.h"

#include "platform/cloud/Storage.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Folders.h"
#include "support/BundleInfo.h"
#include "support/WLog.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace tolva {

MotionRecordingInfo::MotionRecordingInfo(bool positive, QDateTime timestamp)
    : initTimestamp(std::move(timestamp)), isPositiveCase(positive) {}

QString MotionRecordingInfo::motionFolder() {
    const QString folder = QDir(platform::Folders::applicationSupport()).filePath(QStringLiteral("motion"));
    QDir().mkpath(folder);
    return folder;
}

void MotionRecordingInfo::write(std::vector<MotionDatum> data, const QString& name,
                                std::function<void(std::optional<QString>)> completion) {
    // These fields are set on the calling thread before the block is queued, so they are in place
    // when the completion runs.
    count = qint64(data.size());
    filename = name;
    localUrl = QDir(motionFolder()).filePath(name);
    const QString path = *localUrl;
    platform::DispatchQueue::global(platform::DispatchQueue::QoS::Background)
        ->async([self = shared_from_this(), data = std::move(data), path, completion = std::move(completion)] {
            const std::string text = MotionDatum::csvBytes(data);
            // QSaveFile writes to a temporary file and puts it at path only on commit(), so a
            // failed write leaves no half-written recording there.
            QSaveFile file(path);
            const bool written = file.open(QIODevice::WriteOnly) &&
                                 file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.commit();
            // Set before the completion, so that a caller looking at state() from there sees the
            // outcome.
            self->state_ = written ? State::done : State::failed;
            if (completion) completion(written ? std::optional<QString>(path) : std::nullopt);
        });
}

std::optional<QString> MotionRecordingInfo::storagePath() const {
    if (!filename) return std::nullopt;
    // Taken from the recording's start, not the upload time: 1 February 2024 falls in week 5 and
    // gives "CW05".
    const int week = initTimestamp.toLocalTime().date().weekNumber();
    return QStringLiteral("00000-motion/CW%1/%2/%3")
        .arg(week, 2, 10, QLatin1Char('0'))
        .arg(isPositiveCase ? QStringLiteral("positive") : QStringLiteral("negative"), *filename);
}

void MotionRecordingInfo::upload() {
    platform::assertOnMain();
    if (!localUrl || !filename) return;
    // The filename check above is what makes this dereference valid, as storagePath() is none only
    // without a filename.
    const QString path = *storagePath();
    platform::cloud::StorageMetadata metadata;
    metadata.contentType = QStringLiteral("text/csv");
    metadata.customMetadata = {{QStringLiteral("buildNumber"), appBuildString()},
                               {QStringLiteral("isPositiveCase"), isPositiveCase ? QStringLiteral("true") : QStringLiteral("false")},
                               {QStringLiteral("count"), QString::number(count)}};
    WLog(QStringLiteral("TolvaMotionManager RecordingInfo: uploading to ") + path);
    const QString file = *localUrl;
    const auto storage = platform::cloud::Storage::storage();
    if (!storage) {
        QFile::remove(file);
        WLog(QStringLiteral("RecordingInfo upload ERROR in putFile - no storage of the event backend"));
        return;
    }
    // The callback holds copies of the two paths and not this object, so the recording may be gone
    // by the time the storage answers.
    storage->reference(path).putFile(
        file, metadata, [file, path](std::optional<platform::cloud::StorageMetadata> stored, std::optional<platform::Error> error) {
            QFile::remove(file);
            if (stored && !stored->fullPath.isEmpty() && !error)
                WLog(QStringLiteral("TolvaMotionManager RecordingInfo: uploaded to ") + path);
            else
                WLog(QStringLiteral("RecordingInfo upload ERROR in putFile - ") +
                     (error ? error->localizedDescription() : QStringLiteral("no metadata")));
        });
}

}  // namespace tolva
