/*
 * Drives a capture pipeline in which a repeating timer has the session render a frame from its
 * video device and pass it, with the faces found in it, to the outputs. The session owns its
 * inputs and outputs, while outputs and connections point back weakly, so they do not keep it
 * alive. Outputs copy what they need under their own lock and call delegates and receivers later
 * on dispatch queues. Photo requests bypass the timer and render their picture at once. Stopping
 * the session, or removing an output, also tells the output, which is how a running recording gets
 * finished.
 */
#include "platform/capture/CaptureSession.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MovieWriter.h"

#include <QDebug>
#include <algorithm>

namespace platform::capture {

namespace {
std::atomic<int> gThermalState{int(ThermalState::nominal)};
// Its address, not its value, identifies the sender of thermal notifications.
const char gThermalSender = 0;

// Gives the default QSize, which is invalid, when there is no active format or a side is not
// positive. Callers test isValid() on it to choose a fallback or to refuse.
QSize frameSize(const CaptureDevice& device) {
    const CaptureFormatPtr format = device.activeFormat();
    if (!format || format->width <= 0 || format->height <= 0) return {};
    return {format->width, format->height};
}
}  // namespace

const void* thermalStateSender() { return &gThermalSender; }
ThermalState thermalState() { return ThermalState(gThermalState.load()); }
// The new state is stored before the notification goes out, so an observer that calls
// thermalState() from its handler already reads it.
void setThermalState(ThermalState state) {
    gThermalState = int(state);
    NotificationCenter::defaultCenter().post(thermalStateDidChangeNotification, thermalStateSender());
}

// Connection ----------------------------------------------------------------

bool CaptureConnection::isActive() const {
    const auto session = session_.lock();
    return session && session->videoDevice() != nullptr;
}

VideoOrientation CaptureConnection::videoOrientation() const {
    std::lock_guard lock(m_);
    return orientation_;
}
void CaptureConnection::setVideoOrientation(VideoOrientation orientation) {
    std::lock_guard lock(m_);
    orientation_ = orientation;
}
bool CaptureConnection::automaticallyAdjustsVideoMirroring() const {
    std::lock_guard lock(m_);
    return autoMirroring_;
}
void CaptureConnection::setAutomaticallyAdjustsVideoMirroring(bool adjusts) {
    std::lock_guard lock(m_);
    autoMirroring_ = adjusts;
}
bool CaptureConnection::isVideoMirrored() const {
    std::lock_guard lock(m_);
    return mirrored_;
}
void CaptureConnection::setVideoMirrored(bool mirrored) {
    std::lock_guard lock(m_);
    mirrored_ = mirrored;
}
StabilizationMode CaptureConnection::preferredVideoStabilizationMode() const {
    std::lock_guard lock(m_);
    return preferredStabilization_;
}
void CaptureConnection::setPreferredVideoStabilizationMode(StabilizationMode mode) {
    std::lock_guard lock(m_);
    preferredStabilization_ = mode;
}
// Worked out on each call from the session's current device and format, so it follows a change of
// either without being told. The preference is read through its locking getter, which lets go of
// the connection's lock before the session's is taken; the two are not held together here.
StabilizationMode CaptureConnection::activeVideoStabilizationMode() const {
    const StabilizationMode preferred = preferredVideoStabilizationMode();
    const auto session = session_.lock();
    const CaptureDevicePtr device = session ? session->videoDevice() : nullptr;
    const CaptureFormatPtr format = device ? device->activeFormat() : nullptr;
    return format && format->supportsStabilization(preferred) ? preferred : StabilizationMode::off;
}

// Inputs and outputs ---------------------------------------------------------

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::make(const CaptureDevicePtr& device) {
    if (!device) return nullptr;
    return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(device));
}

// The connection lives as long as the output, so orientation and mirroring set on it persist when
// the output moves between sessions.
CaptureOutput::CaptureOutput() : connection_(std::make_shared<CaptureConnection>()) {}
CaptureOutput::~CaptureOutput() = default;

// Hands out the one connection made in the constructor. It is null for other media types, and also
// while the output has no session or the session has no video device, so callers must check it
// even after adding the output.
std::shared_ptr<CaptureConnection> CaptureOutput::connection(MediaType type) const {
    if (type != MediaType::video) return nullptr;
    const auto s = session_.lock();
    if (!s || !s->videoDevice()) return nullptr;
    return connection_;
}

std::shared_ptr<CaptureSession> CaptureOutput::session() const { return session_.lock(); }

void VideoDataOutput::setSampleBufferDelegate(std::weak_ptr<Delegate> delegate, DispatchQueuePtr queue) {
    std::lock_guard lock(m_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

// Runs on the thread that delivers the frame and does no delegate work there. Delegate and queue
// are copied under the lock, so replacing them meanwhile does not disturb a frame already on its
// way.
void VideoDataOutput::deliver(const SampleBuffer& buffer, const std::vector<MetadataObject>&) {
    std::weak_ptr<Delegate> delegate;
    DispatchQueuePtr queue;
    {
        std::lock_guard lock(m_);
        delegate = delegate_;
        queue = queue_;
    }
    // Must come before the busy flag is raised: returning after that would leave it set with no
    // task to clear it, and later frames would all be dropped.
    if (!queue || delegate.expired()) return;
    // The exchange tests and claims the flag in one step. With frames at 0, 33 and 67 ms and a
    // delegate that takes 50 ms, the second finds the flag set and is dropped, and the third is
    // delivered.
    if (busy_->exchange(true)) return;  // the previous frame is still with the delegate
    std::weak_ptr<CaptureOutput> self = weak_from_this();
    // The task holds output and delegate weakly and does nothing if either has gone, but it clears
    // the flag in both cases. The flag is shared rather than a plain member so that the task can
    // still write it after the output is destroyed.
    queue->async([self, delegate, buffer, busy = busy_] {
        const auto output = std::static_pointer_cast<VideoDataOutput>(self.lock());
        const auto d = delegate.lock();
        if (output && d) d->captureOutputDidOutputSampleBuffer(output.get(), buffer);
        *busy = false;
    });
}

QStringList MetadataOutput::metadataObjectTypes() const {
    std::lock_guard lock(m_);
    return types_;
}
void MetadataOutput::setMetadataObjectTypes(QStringList types) {
    std::lock_guard lock(m_);
    types_ = std::move(types);
}
void MetadataOutput::setMetadataObjectsDelegate(std::weak_ptr<Delegate> delegate, DispatchQueuePtr queue) {
    std::lock_guard lock(m_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

// Delivers nothing unless face objects were asked for through the type list.
void MetadataOutput::deliver(const SampleBuffer&, const std::vector<MetadataObject>& faces) {
    std::weak_ptr<Delegate> delegate;
    DispatchQueuePtr queue;
    std::vector<MetadataObject> objects;
    {
        std::lock_guard lock(m_);
        if (!types_.contains(MetadataObject::faceType)) return;
        objects = faces;
        // An empty list passes once, right after a frame with faces, so the delegate learns that
        // they left. Face counts of 0, 2, 1, 0, 0 over five frames lead to calls with 2, 1 and 0
        // objects, and the first and last frames are silent.
        if (objects.empty() && !sawFaces_) return;
        sawFaces_ = !objects.empty();
        delegate = delegate_;
        queue = queue_;
    }
    if (!queue) return;
    std::weak_ptr<CaptureOutput> self = weak_from_this();
    queue->async([self, delegate, objects] {
        const auto output = std::static_pointer_cast<MetadataOutput>(self.lock());
        if (const auto d = delegate.lock(); output && d) d->captureOutputDidOutputMetadataObjects(output.get(), objects);
    });
}

// Photo output -----------------------------------------------------------------

void PhotoOutput::setDepthDataDeliverySupported(bool supported) {
    if (depthSupported_.exchange(supported) == supported) return;
    if (!supported) depthEnabled_ = false;
    willChangeValue(depthDataDeliverySupportedKey);
    didChangeValue(depthDataDeliverySupportedKey);
}

void PhotoOutput::setPortraitEffectsMatteDeliverySupported(bool supported) {
    if (matteSupported_.exchange(supported) == supported) return;
    if (!supported) matteEnabled_ = false;
    willChangeValue(portraitEffectsMatteDeliverySupportedKey);
    didChangeValue(portraitEffectsMatteDeliverySupportedKey);
}

// Answers the two support keys from the atomics, converted to plain bool for the QVariant, and
// leaves other keys to the base class.
QVariant PhotoOutput::valueForKey(const QString& key) const {
    if (key == depthDataDeliverySupportedKey) return bool(depthSupported_);
    if (key == portraitEffectsMatteDeliverySupportedKey) return bool(matteSupported_);
    return Observable::valueForKey(key);
}

// An override wins over the session's real state until it is reset to nullopt.
CaptureReadiness PhotoOutput::captureReadiness() const {
    if (readinessOverride_) return *readinessOverride_;
    const auto s = session_.lock();
    return s && s->isRunning() ? CaptureReadiness::ready : CaptureReadiness::sessionNotRunning;
}

std::vector<FlashMode> PhotoOutput::supportedFlashModes() const {
    const auto s = session_.lock();
    const CaptureDevicePtr device = s ? s->videoDevice() : nullptr;
    if (device && device->hasFlash()) return {FlashMode::off, FlashMode::on, FlashMode::automatic};
    return {FlashMode::off};
}

// The picture is rendered here, on the caller's thread, and not when the request is finished. A
// held or queued request therefore shows the scene at the time of the call. Without a video device
// the picture stays null.
void PhotoOutput::capturePhoto(const PhotoSettings& settings, std::weak_ptr<PhotoCaptureReceiver> receiver) {
    Request request{settings, std::move(receiver), {}};
    const auto s = session_.lock();
    if (const CaptureDevicePtr device = s ? s->videoDevice() : nullptr) {
        const QSize size = frameSize(*device);
        // A device without a usable format size still gives a still, at 1280 by 720.
        request.picture = device->renderFrame(s->currentFrameIndex(), size.isValid() ? size : QSize(1280, 720));
    }
    // The hold flag and the held list are checked and changed under one lock. The queued task
    // refers to the output weakly, so a request whose output is destroyed first ends without
    // calling the receiver.
    std::lock_guard lock(m_);
    if (holds_) {
        held_.push_back(std::move(request));
        return;
    }
    std::weak_ptr<CaptureOutput> self = weak_from_this();
    queue_->async([self, request = std::move(request)]() mutable {
        if (const auto out = std::static_pointer_cast<PhotoOutput>(self.lock()))
            out->finish(std::move(request), std::nullopt, true);
    });
}

// Affects later requests only. Clearing the flag does not finish those already held; that takes
// releaseHeldCaptures().
void PhotoOutput::setHoldsCaptures(bool holds) {
    std::lock_guard lock(m_);
    holds_ = holds;
}

// Takes the whole list in one swap, so no request can be released twice, and then queues them
// without holding the lock. The serial queue keeps them in the order they were made. The hold flag
// is untouched, so new captures go on being held if it is set.
void PhotoOutput::releaseHeldCaptures(std::optional<Error> error, bool withOrientation) {
    std::vector<Request> requests;
    {
        std::lock_guard lock(m_);
        requests.swap(held_);
    }
    for (Request& r : requests) {
        std::weak_ptr<CaptureOutput> self = weak_from_this();
        queue_->async([self, r = std::move(r), error, withOrientation]() mutable {
            if (const auto out = std::static_pointer_cast<PhotoOutput>(self.lock()))
                out->finish(std::move(r), error, withOrientation);
        });
    }
}

std::size_t PhotoOutput::heldCaptureCount() const {
    std::lock_guard lock(m_);
    return held_.size();
}

// Runs on the output's queue and makes both receiver calls in turn. The capture call comes even
// when an error follows, and in that case the photo passed along is empty. A receiver that has
// gone ends the request silently.
void PhotoOutput::finish(Request request, std::optional<Error> error, bool withOrientation) {
    const auto receiver = request.receiver.lock();
    if (!receiver) return;
    ResolvedPhotoSettings resolved{request.settings.uniqueID, request.picture.size()};
    receiver->didCapturePhoto(resolved);
    CapturePhoto photo;
    if (!error) {
        photo.image = request.picture;
        QVariantMap exif;
        // A null picture has no dimensions to report, so the Exif map is still inserted but left
        // empty.
        if (!photo.image.isNull()) {
            exif.insert(QStringLiteral("PixelXDimension"), photo.image.width());
            exif.insert(QStringLiteral("PixelYDimension"), photo.image.height());
        }
        photo.metadata.insert(QStringLiteral("{Exif}"), exif);
        if (withOrientation) photo.metadata.insert(QStringLiteral("Orientation"), 1);
        if (request.settings.portraitEffectsMatteDeliveryEnabled && !photo.image.isNull())
            photo.portraitEffectsMatte = QImage(photo.image.size() / 2, QImage::Format_Grayscale8);
    }
    receiver->didFinishProcessingPhoto(photo, error);
}

// Movie file output ------------------------------------------------------------

MovieFileOutput::~MovieFileOutput() {
    // Cancels a movie still being written. One handed over by stopRecording() is no longer in
    // writer_, so its queued finish is not affected.
    std::lock_guard lock(m_);
    if (writer_) writer_->cancel();
}

// Prepares the writer before taking the lock, then swaps in all recording state together so that
// deliver() cannot see half of it. If no writer could be made, the output still counts as
// recording: frames are ignored, and the stored failure reaches the receiver when the recording
// stops.
void MovieFileOutput::startRecording(const QString& path, std::weak_ptr<Receiver> receiver) {
    const auto s = session_.lock();
    const CaptureDevicePtr device = s ? s->videoDevice() : nullptr;
    QSize size = device ? frameSize(*device) : QSize();
    MovieWriterSettings settings;
    // Clearing the lowest bit rounds each side down to an even number, so 1921 by 1081 becomes
    // 1920 by 1080. The invalid size of minus one by minus one becomes minus two by minus two and
    // stays invalid, which leads to the "no video" failure below.
    settings.size = QSize(size.width() & ~1, size.height() & ~1);
    const MediaTime frame = device ? device->activeVideoMinFrameDuration() : MediaTime{};
    // The rate is the inverse of the frame duration: 1/60 s gives 60. A missing or zero duration
    // falls back to 30, which also keeps the divisions here and below away from zero.
    settings.frameRateHint = frame.isValid() && frame.value > 0 ? 1.0 / frame.seconds() : 30.0;
    // Frames are written as they come, and the turn is stored as a transform on the movie.
    // Landscape right, the connection's default, needs none. Orientation is read once here, so
    // changing it later does not affect this recording.
    switch (connection_->videoOrientation()) {
    case VideoOrientation::portrait: settings.transform = AffineTransform::rotation(90); break;
    case VideoOrientation::portraitUpsideDown: settings.transform = AffineTransform::rotation(270); break;
    case VideoOrientation::landscapeLeft: settings.transform = AffineTransform::rotation(180); break;
    case VideoOrientation::landscapeRight: break;
    }
    QString error;
    std::unique_ptr<MovieWriter> writer = settings.size.isValid() ? MovieWriter::create(path, settings, &error) : nullptr;
    std::lock_guard lock(m_);
    if (writer_) writer_->cancel();
    writer_ = std::move(writer);
    path_ = path;
    receiver_ = std::move(receiver);
    failure_.reset();
    if (!writer_) failure_ = Error(QStringLiteral("AVFoundationErrorDomain"), -11800, error.isEmpty() ? QStringLiteral("no video") : error);
    frames_ = 0;
    frameSeconds_ = 1.0 / settings.frameRateHint;
    recording_ = true;
}

// Times frames by their count in this recording, not by the buffer's own time stamp, so each movie
// starts at zero. At 1/60 s per frame, the frame with count 90 lands at 1.5 s.
void MovieFileOutput::deliver(const SampleBuffer& buffer, const std::vector<MetadataObject>&) {
    std::lock_guard lock(m_);
    if (!recording_ || !writer_ || buffer.imageBuffer.isNull()) return;
    // Keeps the first failure, since later ones are often just its consequence.
    if (!writer_->appendImage(buffer.imageBuffer, frames_ * frameSeconds_) && !failure_)
        failure_ = Error(QStringLiteral("AVFoundationErrorDomain"), -11800, writer_->error());
    ++frames_;
}

// Clears the recording flag and moves the writer out under the lock, so frames that arrive
// afterwards are ignored and a second call returns at once. That matters because the session calls
// this too when it stops or drops the output.
void MovieFileOutput::stopRecording() {
    std::unique_ptr<MovieWriter> writer;
    std::weak_ptr<Receiver> receiver;
    QString path;
    std::optional<Error> failure;
    int frames = 0;
    {
        std::lock_guard lock(m_);
        if (!recording_) return;
        recording_ = false;
        writer = std::move(writer_);
        receiver = receiver_;
        path = path_;
        failure = failure_;
        frames = frames_;
    }
    // The writer moves into a shared_ptr because a captured unique_ptr would make the closure
    // impossible to copy. The task does not refer to the output, so the movie is finished and
    // reported even if the output is destroyed first.
    queue_->async([writer = std::shared_ptr<MovieWriter>(std::move(writer)), receiver, path, failure, frames]() mutable {
        // An earlier failure takes precedence over the empty-recording error. Either one makes the
        // writer cancel instead of finish.
        if (!failure && frames == 0) failure = Error(QStringLiteral("AVFoundationErrorDomain"), -11805, QStringLiteral("no frames recorded"));
        if (writer) {
            QString error;
            if (failure) writer->cancel();
            else if (!writer->finish(&error)) failure = Error(QStringLiteral("AVFoundationErrorDomain"), -11800, error);
        }
        if (const auto r = receiver.lock()) r->didFinishRecording(path, failure);
    });
}

bool MovieFileOutput::isRecording() const {
    std::lock_guard lock(m_);
    return recording_;
}

// Session ----------------------------------------------------------------------

std::shared_ptr<CaptureSession> CaptureSession::make() { return std::shared_ptr<CaptureSession>(new CaptureSession()); }

CaptureSession::CaptureSession() = default;

CaptureSession::~CaptureSession() {
    // Ticks hold the session weakly, so it can be destroyed with a timer still pending.
    Clock::shared().cancel(tickTimer_);
    for (const auto& o : outputs_) o->session_.reset();
}

void CaptureSession::beginConfiguration() {
    std::lock_guard lock(m_);
    ++configurationDepth_;
}

void CaptureSession::commitConfiguration() {
    std::lock_guard lock(m_);
    // Never goes below zero, so an unmatched commit does not upset a later begin.
    if (configurationDepth_ > 0) --configurationDepth_;
}

// Accepts only device inputs, and of those at most one with video and one without. With a camera
// present, a second camera is refused but a device without video is accepted.
bool CaptureSession::canAddInput(const std::shared_ptr<CaptureInput>& input) const {
    std::lock_guard lock(m_);
    if (!input || std::find(inputs_.begin(), inputs_.end(), input) != inputs_.end()) return false;
    const auto di = std::dynamic_pointer_cast<CaptureDeviceInput>(input);
    if (!di) return false;
    // One input per media type.
    for (const auto& existing : inputs_) {
        const auto e = std::dynamic_pointer_cast<CaptureDeviceInput>(existing);
        if (e && e->device()->hasMediaType(MediaType::video) == di->device()->hasMediaType(MediaType::video)) return false;
    }
    return true;
}

void CaptureSession::addInput(const std::shared_ptr<CaptureInput>& input) {
    if (!canAddInput(input)) return;
    std::lock_guard lock(m_);
    inputs_.push_back(input);
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureInput>& input) {
    std::lock_guard lock(m_);
    inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), input), inputs_.end());
}

std::vector<std::shared_ptr<CaptureInput>> CaptureSession::inputs() const {
    std::lock_guard lock(m_);
    return inputs_;
}

// Refuses an output that still belongs to a living session, this one or another. The test hook
// runs under the session's lock, which is recursive, so it may query the session from the same
// thread.
bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>& output) const {
    std::lock_guard lock(m_);
    if (!output || std::find(outputs_.begin(), outputs_.end(), output) != outputs_.end()) return false;
    if (output->session_.lock()) return false;
    return !(refuses_ && refuses_(*output));
}

void CaptureSession::addOutput(const std::shared_ptr<CaptureOutput>& output) {
    if (!canAddOutput(output)) return;
    std::lock_guard lock(m_);
    // Both the output and its connection need the link: the output to find the device, the
    // connection to report whether it is active and which stabilization applies.
    output->session_ = weak_from_this();
    output->connection_->session_ = weak_from_this();
    outputs_.push_back(output);
}

void CaptureSession::removeOutput(const std::shared_ptr<CaptureOutput>& output) {
    {
        std::lock_guard lock(m_);
        const auto it = std::find(outputs_.begin(), outputs_.end(), output);
        if (it == outputs_.end()) return;
        outputs_.erase(it);
    }
    // Called after the lock is released, and before the output loses its session, so that a movie
    // output can close its recording. An output not in this session was already turned away above.
    output->sessionStopped();
    output->session_.reset();
}

std::vector<std::shared_ptr<CaptureOutput>> CaptureSession::outputs() const {
    std::lock_guard lock(m_);
    return outputs_;
}

void CaptureSession::setRefusesOutputs(std::function<bool(const CaptureOutput&)> refuses) {
    std::lock_guard lock(m_);
    refuses_ = std::move(refuses);
}

// The first input in order of adding whose device has video, or null.
CaptureDevicePtr CaptureSession::videoDevice() const {
    std::lock_guard lock(m_);
    for (const auto& input : inputs_)
        if (const auto di = std::dynamic_pointer_cast<CaptureDeviceInput>(input); di && di->device()->hasMediaType(MediaType::video))
            return di->device();
    return nullptr;
}

bool CaptureSession::isRunning() const {
    std::lock_guard lock(m_);
    return running_;
}

// Each start takes a new generation number, which the ticks of that run carry. The first frame
// comes one frame duration later, not at once. Calling it while running does nothing.
void CaptureSession::startRunning() {
    quint64 generation;
    {
        std::lock_guard lock(m_);
        if (running_) return;
        running_ = true;
        generation = ++generation_;
    }
    if (const CaptureDevicePtr device = videoDevice()) device->setStreaming(true);
    scheduleTick(generation);
}

void CaptureSession::stopRunning() {
    std::vector<std::shared_ptr<CaptureOutput>> outputs;
    {
        std::lock_guard lock(m_);
        if (!running_) return;
        running_ = false;
        // Outdates ticks that have fired but still wait on the queue, which cancelling the timer
        // cannot reach. If a run has generation 1, stopping makes it 2 and restarting makes it 3,
        // so a leftover tick carrying 1 gives up instead of starting a second chain.
        ++generation_;
        Clock::shared().cancel(std::exchange(tickTimer_, 0));
        outputs = outputs_;
    }
    if (const CaptureDevicePtr device = videoDevice()) device->setStreaming(false);
    // Uses the copied list without the session's lock, since outputs take their own locks here.
    for (const auto& o : outputs) o->sessionStopped();
}

// Sets one timer, and each tick sets the next, so a new frame duration on the device takes effect
// from the next tick scheduled. The timer callback only forwards to the session's serial queue,
// where the generation is checked again because the session may have stopped in between.
void CaptureSession::scheduleTick(quint64 generation) {
    const CaptureDevicePtr device = videoDevice();
    MediaTime frame = device ? device->activeVideoMinFrameDuration() : MediaTime{};
    const double seconds = frame.isValid() && frame.value > 0 && frame.timescale > 0 ? frame.seconds() : 1.0 / 30;
    std::weak_ptr<CaptureSession> weak = weak_from_this();
    // Scheduled under the lock, so that stopping cancels the latest tick.
    std::lock_guard lock(m_);
    // Checked under the same lock that guards tickTimer_, so a stop that came first leaves no new
    // timer behind.
    if (!running_ || generation_ != generation) return;
    tickTimer_ = Clock::shared().scheduleAfter(platform::seconds(seconds), [weak, generation, queue = queue_] {
        queue->async([weak, generation] {
            const auto s = weak.lock();
            if (!s) return;
            {
                std::lock_guard lock(s->m_);
                if (!s->running_ || s->generation_ != generation) return;
            }
            s->scheduleTick(generation);  // first, so the next frame is due before anyone sees this one
            s->deliverFrame();
        });
    });
}

// Does not check whether the session is running, so it can be called by hand. The index is claimed
// under the lock, while rendering and delivery happen outside it on the calling thread.
void CaptureSession::deliverFrame() {
    const CaptureDevicePtr device = videoDevice();
    if (!device) return;
    qint64 index;
    std::vector<std::shared_ptr<CaptureOutput>> outputs;
    {
        std::lock_guard lock(m_);
        index = frameIndex_++;
        outputs = outputs_;
    }
    const QSize size = frameSize(*device);
    SampleBuffer buffer;
    buffer.imageBuffer = device->renderFrame(index, size);
    const MediaTime frame = device->activeVideoMinFrameDuration();
    // The stamp is the index times the frame duration: frame 45 at 1/30 s is 45/30, or 1.5 s. The
    // index is not reset by a restart, so it goes on counting from one run to the next.
    buffer.presentationTimeStamp =
        frame.isValid() && frame.timescale > 0 ? MediaTime::make(index * frame.value, frame.timescale) : MediaTime::make(index, 30);
    const std::vector<MetadataObject> faces = device->facesInFrame(index);
    for (const auto& o : outputs) o->deliver(buffer, faces);
}

qint64 CaptureSession::currentFrameIndex() const {
    std::lock_guard lock(m_);
    // frameIndex_ is the next index to hand out, hence the minus one; the clamp covers the time
    // before the first frame.
    return std::max<qint64>(0, frameIndex_ - 1);
}

// Stops first, so observers of the notification find the session no longer running and its outputs
// already told.
void CaptureSession::reportRuntimeError(const Error& error) {
    stopRunning();
    NotificationCenter::defaultCenter().post(sessionRuntimeErrorNotification, this,
                                             {{sessionErrorKey, QVariant::fromValue(error)}});
}

}  // namespace platform::capture
