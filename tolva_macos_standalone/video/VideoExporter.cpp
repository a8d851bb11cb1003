/*
 * Sets up and runs one export of a movie asset. make() turns the limits on picture size, frame
 * rate and file length into the options of an ExportSession, which a caller may still change
 * before exportAsset(), because the platform job is built only in start(). exportAsset() then
 * keeps a worker of the global queue waiting while the job runs. The job's callback and the
 * time-out compete for one atomic flag, so that only one of them answers. Meanwhile a timer on the
 * main queue copies the job's progress, and mutex_ guards the session pointer and the timer
 * between these threads.
 */
#include "video/VideoExporter.h"

#include "support/WLog.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchSemaphore.h"
#include "session/Current.h"

#include <cmath>

namespace tolva {

namespace {
// Atomic, as exporters can be made and destroyed on different threads. The count only feeds the
// log and classCount().
std::atomic<int> liveExporters{0};

// Gives nothing without an account, or when the key is missing or null, so that callers can fall
// back to a default. A value that does not convert to a number comes out as 0, not as nothing.
std::optional<qint64> accountConfigValue(const char* key) {
    if (const auto account = Current::userAccount()) {
        const QVariant v = account->value(QStringLiteral("iosConfig")).toMap().value(QString::fromLatin1(key));
        if (v.isValid() && !v.isNull())
            return v.toLongLong();
    }
    return std::nullopt;
}
}  // namespace

// The job is stored under the lock before it starts, so progress() and cancel() on other threads
// can find it from its first moment. It is started outside the lock, because `done` may ask for
// status(), which takes the same non-recursive mutex.
void ExportSession::start(const QString& outputPath, std::function<void()> done) {
    auto made = std::make_shared<platform::ExportJob>(composition, outputPath, options);
    {
        std::lock_guard lock(jobLock_);
        job_ = made;
    }
    made->start(std::move(done));
}
// Hands out a shared copy, so the lock is held only for the copying and the job stays alive while
// the caller uses it. Before start() it is null, and the readers below then give 0, waiting, an
// empty string and false.
std::shared_ptr<platform::ExportJob> ExportSession::job() const {
    std::lock_guard lock(jobLock_);
    return job_;
}
double ExportSession::progress() const {
    const auto j = job();
    return j ? j->progress() : 0;
}
platform::ExportJob::Status ExportSession::status() const {
    const auto j = job();
    return j ? j->status() : platform::ExportJob::Status::waiting;
}
QString ExportSession::error() const {
    const auto j = job();
    return j ? j->error() : QString();
}
bool ExportSession::truncated() const {
    const auto j = job();
    return j && j->truncated();
}
// Does nothing before start(), and a job started afterwards is not affected by the earlier call.
void ExportSession::cancel() {
    if (const auto j = job())
        j->cancel();
}

int VideoExporter::classCount() { return liveExporters; }

VideoExporter::VideoExporter() {
    // updateProgress() reports whole percents, hence 100 units.
    progress_.setTotalUnitCount(100);
    ++liveExporters;
}

VideoExporter::~VideoExporter() {
    // The timer's handler holds only a weak reference, so the exporter can go away while the timer
    // is still ticking; the cancel ends that.
    if (progressTimer_)
        progressTimer_->cancel();
    const int n = --liveExporters;
    WLog(QStringLiteral("VideoExporter ") + loggingIdentifier_ + QStringLiteral(" DEINIT: classCount=") + QString::number(n));
}

std::shared_ptr<VideoExporter> VideoExporter::make(platform::Progress* parentProgress, MovieAssetPtr asset,
                                                   QUrl outputURL, QString loggingIdentifier, bool isFinishedProduct,
                                                   std::optional<int> reduceToFPS,
                                                   std::optional<double> longsideMaxLength, bool allowPassthrough) {
    // The constructor is private, out of reach of std::make_shared. A shared_ptr has to own the
    // object, since exportAsset() calls shared_from_this().
    std::shared_ptr<VideoExporter> e(new VideoExporter);
    if (const auto settings = Current::deviceSettings())
        e->MAX_EXPORT_TIME = settings->videoExporterTimeout;
    e->parentProgress_ = parentProgress;
    e->asset_ = asset;
    e->loggingIdentifier_ = loggingIdentifier;
    e->outputURL_ = outputURL;

    auto session = std::make_shared<ExportSession>();
    // Passthrough copies the streams as they are, so a requested limit rules it out, even one that
    // the movie already meets.
    const bool passthrough = allowPassthrough && !isFinishedProduct && !reduceToFPS && !longsideMaxLength;
    // Presets: passthrough, else HEVC for intermediate movies, else highest.
    // libx265 stands in for the HEVC preset; the highest quality is H.264.
    if (passthrough) {
        session->presetName = QStringLiteral("AVAssetExportPresetPassthrough");
        session->options.passthrough = true;
    } else if (!isFinishedProduct) {
        // HEVC (libx265) for intermediate movies, as the preset list offers it.
        session->presetName = QStringLiteral("AVAssetExportPresetHEVCHighestQuality");
        session->options.codec = platform::VideoCodec::hevc;
    } else {
        session->presetName = QStringLiteral("AVAssetExportPresetHighestQuality");
    }
    if (!asset || !asset->hasVideo()) {
        WLog(QStringLiteral("VideoExporter ") + loggingIdentifier + QStringLiteral(": ERROR, AVAssetExportSession.init failed"));
        return nullptr;
    }
    session->composition = asset->asComposition();
    const QSizeF display = asset->sizeWithAccountingForTransform(true);
    const double w = display.width(), h = display.height();
    const double fps = asset->nominalFrameRate();
    // Reduction needs a source more than one frame per second above the target: with a target of
    // 24, a 24.9 fps movie keeps its rate and a 30 fps movie is reduced.
    const bool fpsNeeded = reduceToFPS && fps - 1 > *reduceToFPS;
    const bool scaleNeeded = longsideMaxLength && std::max(w, h) > *longsideMaxLength;
    if (fpsNeeded || scaleNeeded) {
        session->hasVideoComposition = true;
        QSize render{int(w), int(h)};
        if (scaleNeeded) {
            const double L = *longsideMaxLength;
            // The longer side becomes L and the other follows the ratio, both rounded down: 3840 x
            // 2160 with L = 1920 gives 1920 x 1080. Equal sides take the second branch and both
            // become L.
            render = w > h ? QSize(int(std::floor(L)), int(std::floor(L * h / w)))
                           : QSize(int(std::floor(L * w / h)), int(std::floor(L)));
        }
        session->renderSize = render;
        // A given target rate is used even when only the scaling was needed. Otherwise the source
        // rate is rounded, so 29.97 gives 1/30 s, and the minimum of 1 prevents a division by zero
        // for an unknown rate.
        session->frameDuration = reduceToFPS ? 1.0 / *reduceToFPS : 1.0 / std::max(1.0, std::round(fps));
        session->options.frameRate = 1.0 / *session->frameDuration;
        // The orientation goes into the frames; the size is the displayed one.
        const platform::AffineTransform preferred = asset->preferredTransform();
        if (!preferred.isIdentity()) {
            session->options.frameTransform = orientationTransform(preferred, asset->naturalSize());
        }
        session->options.renderSize = render;
        session->options.passthrough = false;
    }
    e->exporter = session;

    const double duration = asset->duration();
    double rate = 0;
    const auto global = Current::deviceSettingsGlobal();
    if (isFinishedProduct) {
        if (global && global->videoExportBitrate)
            rate = double(*global->videoExportBitrate);
        else if (auto r = accountConfigValue("videoExportBitrate"))
            rate = double(*r) * 1024;
        // The limit starts at the account's megabytes, or 45 if none are set, which is 47185920. A
        // rate can only lower it: an account value of 4096 becomes 4194304, times 10 s is
        // 41943040, and the smaller number wins. A rate below 1 counts as not set.
        std::int64_t limit = accountConfigValue("videoMaxExportMb").value_or(45) * 1048576;
        if (rate >= 1) {
            const auto budget = std::int64_t(std::llround(rate * duration));
            if (budget < limit)
                limit = budget;
        }
        session->options.fileLengthLimit = limit;
    } else {
        if (global && global->videoAverageBitrate)
            rate = double(*global->videoAverageBitrate);
        else if (auto r = accountConfigValue("videoAverageBitrate"))
            rate = double(*r);
        else
            rate = 16000;
    }
    WLog(QStringLiteral("VideoExporter init: using composition=") +
         (session->hasVideoComposition ? QStringLiteral("YES") : QStringLiteral("no")) +
         QStringLiteral(", isFinishedProduct=") + (isFinishedProduct ? QStringLiteral("true") : QStringLiteral("false")) +
         QStringLiteral(", preset=") + session->presetName + QStringLiteral(", inputFPS=") + QString::number(fps) +
         QStringLiteral(" reduceToFPS=") + QString::number(reduceToFPS.value_or(-1)) +
         QStringLiteral(", longsideMaxLength=") + QString::number(longsideMaxLength.value_or(-1.0), 'f', 1) +
         QStringLiteral(", bitrate=") + QString::number(std::llround(rate / 1024)) +
         QStringLiteral("k, fileLengthLimit=") +
         QString::number(session->options.fileLengthLimit.value_or(0) / 1048576) + QStringLiteral("M, duration = ") +
         QString::number(duration) + QStringLiteral(", classCount=") + QString::number(liveExporters));
    return e;
}

// The work is posted to the main queue, where the timer lives. exportAsset() calls this before it
// starts the job, so the stop posted from the job's callback runs after this start. An earlier
// timer is cancelled first, so that two never tick together.
void VideoExporter::startProgressTimer() {
    std::weak_ptr<VideoExporter> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        std::lock_guard lock(self->mutex_);
        if (self->progressTimer_)
            self->progressTimer_->cancel();
        self->progressTimer_ = platform::DispatchSourceTimer::make(platform::DispatchQueue::main());
        self->progressTimer_->schedule(platform::seconds(0.5), platform::seconds(0.5));
        // Captures the weak pointer, not self: the exporter owns the timer, and a strong capture
        // in its handler would keep both alive forever.
        self->progressTimer_->setEventHandler([weak] {
            if (auto s = weak.lock())
                s->updateProgress();
        });
        self->progressTimer_->resume();
    });
}

// With lastUpdate set, the progress is read once more after the timer is gone, so a job that ends
// between two ticks still reports its final value.
void VideoExporter::stopProgressTimer(bool lastUpdate) {
    std::weak_ptr<VideoExporter> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, lastUpdate] {
        auto self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock(self->mutex_);
            if (self->progressTimer_)
                self->progressTimer_->cancel();
            self->progressTimer_.reset();
        }
        // Runs after the inner scope has released mutex_, because updateProgress() locks it again
        // and std::mutex is not recursive.
        if (lastUpdate)
            self->updateProgress();
    });
}

void VideoExporter::updateProgress() {
    std::shared_ptr<ExportSession> session;
    {
        std::lock_guard lock(mutex_);
        session = exporter;
    }
    // Cut to whole percents, so 0.759 gives 75. Without a session the result is 0.
    const auto percentage = std::int64_t(session ? session->progress() * 100 : 0);
    WLog(QStringLiteral("VideoExporter export progress = ") + QString::number(percentage));
    progress_.setCompletedUnitCount(percentage);
}

// Returns at once. The answer comes from the job's callback, or from the global queue when there
// is no session or the time runs out. An exporter serves one export, since the answered flag is
// never reset.
void VideoExporter::exportAsset(std::function<void(bool)> completion) {
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, completion = std::move(completion)] {
        const auto start = platform::Clock::shared().now();
        WLog(QStringLiteral("VideoExporter ") + self->loggingIdentifier_ + QStringLiteral(": export()"));
        std::shared_ptr<ExportSession> session;
        {
            std::lock_guard lock(self->mutex_);
            session = self->exporter;
        }
        if (!session) {
            completion(false);
            return;
        }
        auto semaphore = std::make_shared<platform::DispatchSemaphore>(0);
        self->startProgressTimer();
        // Weak, so that the callback handed to the job does not itself keep the exporter or the
        // session alive. During the wait below, this thread holds both.
        std::weak_ptr<VideoExporter> weak = self;
        std::weak_ptr<ExportSession> weakJob = session;
        const QString id = self->loggingIdentifier_;
        session->start(self->outputURL_.toLocalFile(), [weak, weakJob, semaphore, completion, start, id] {
            auto me = weak.lock();
            auto job = weakJob.lock();
            if (!me || !job) {
                WLog(QStringLiteral("VideoExporter export ") + id + QStringLiteral(": WARNING, self is gone, no-op"));
                return;
            }
            me->stopProgressTimer(true);
            // Leaves the flag and the semaphore untouched. If the time-out did the cancelling, it
            // gives the answer itself; after a cancel from elsewhere, the waiting thread answers
            // false once its time is up.
            if (job->status() == platform::ExportJob::Status::cancelled) {
                WLog(QStringLiteral("VideoExporter export ") + id + QStringLiteral(": cancelled, no-op"));
                return;
            }
            WLog(QStringLiteral("VideoExporter PERF: export complete for ") + id + QStringLiteral(" - ") +
                 QString::number(std::abs(platform::toSeconds(platform::Clock::shared().now() - start))));
            // exchange() returns the old value, so whichever of this callback and the time-out
            // comes first sees false and answers, while the other sees true and stops.
            if (me->exportCompletionHandlerCalled_.exchange(true)) {
                WLog(QStringLiteral("VideoExporter export ") + id +
                     QStringLiteral(": WARNING, duplicate completionHandler detected, no-op"));
                return;
            }
            // Wakes the waiting thread before completion runs, so that a slow completion does not
            // count as a time-out.
            semaphore->signal();
            if (job->status() == platform::ExportJob::Status::failed)
                WLog(QStringLiteral("VideoExporter export ") + id + QStringLiteral(": exporter FAILED, error=") +
                     job->error());
            if (job->truncated())
                WLog(QStringLiteral("VideoExporter export ") + id +
                     QStringLiteral(": WARNING, size budget cut the movie short"));
            completion(job->status() == platform::ExportJob::Status::completed);
        });
        // A job without progress is given up after one MAX_EXPORT_TIME; one that has made some
        // progress gets a second wait of the same length.
        if (semaphore->wait(self->MAX_EXPORT_TIME))
            return;
        const double p = session->progress();
        if (p > 0) {
            if (semaphore->wait(self->MAX_EXPORT_TIME))
                return;
            WLog(QStringLiteral("VideoExporter export ") + id +
                 QStringLiteral(": TIMED OUT WITH PROGRESS, returning failure. progress=") + QString::number(session->progress()));
        } else {
            WLog(QStringLiteral("VideoExporter export ") + id +
                 QStringLiteral(": TIMED OUT NO PROGRESS, returning failure. progress=") + QString::number(p));
        }
        if (self->exportCompletionHandlerCalled_.exchange(true))
            return;  // the job answered just now
        // Comes after the flag is taken, so the callback that this cancel may set off cannot give
        // a second answer.
        session->cancel();
        {
            std::lock_guard lock(self->mutex_);
            self->exporter.reset();
        }
        // No last update here: the session was just dropped, and updateProgress() would put the
        // progress back to 0.
        self->stopProgressTimer(false);
        completion(false);
    });
}

}  // namespace tolva
