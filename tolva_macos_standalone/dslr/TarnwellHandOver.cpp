// Files from the camera into captures: the hand-over of a downloaded or
// pushed file to the pending session (or a camera-driven one), stills made
// upright, movies processed, and shots fired on the camera itself.

#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLCameraInitiatedTransferRequest.h"
#include "TarnwellCore/Core/TWLCameraInitiatedTransferResult.h"
#include "dslr/TarnwellSession.h"
#include "imaging/ImageDrawing.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/imaging/ImageCodec.h"
#include "session/Current.h"
#include "support/DeviceIdentifiers.h"
#include "support/WeakAsync.h"
#include "support/WLog.h"
#include "video/MP4Builder.h"
#include "video/MP4BuilderVideoWriter.h"
#include "video/MovieAsset.h"
#include "video/VideoBlockEditor.h"

#include <QDir>
#include <QFile>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolva {

using namespace TarnwellCore;
using Representation = TWLCameraInitiatedTransferRepresentation;

namespace {

// Decides the route in produceOutput: these types are decoded to a picture, and every other type
// is treated as a movie.
bool isStill(MimeType type) { return type == MimeType::jpg || type == MimeType::heic || type == MimeType::png; }

// Copies the two linear columns and the shift; the projective column is dropped, which loses
// nothing for the turns, flips and shifts built here.
platform::AffineTransform fromQTransform(const QTransform& t) {
    return {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()};
}

// Callable from any thread, since session completions may run on a background queue. The post is
// queued even when the caller is already on main, so observers run after the caller's current
// block.
void postMediaProducedComplete() {
    platform::DispatchQueue::main()->async(
        [] { platform::NotificationCenter::defaultCenter().post(TarnwellManager::mediaProducedCompleteNotification); });
}

// The stored size that, turned either way, fits the longest side kept.
QSize keptStoredSize(QSize stored, double longestSide) {
    // The factor is capped at 1, so small pictures are not enlarged. With a longest side of 3000,
    // a stored 6000x4000 gives k = 0.5 and 3000x2000, while 1200x800 stays as it is. Rounding up
    // keeps the result from falling a pixel short of the size needed.
    const double k = std::min(1.0, longestSide / std::max(stored.width(), stored.height()));
    return QSize(int(std::ceil(stored.width() * k)), int(std::ceil(stored.height() * k)));
}

// Returns an upright bitmap, or nullopt when the file can't be opened, decoded or redrawn. The
// caller gets a bare QImage with no orientation beside it, so any turn has to be in the pixels
// already.
std::optional<QImage> loadStill(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // A JPEG is decoded at the smallest DCT scale still covering the size kept.
    const auto stored = platform::encodedImageSize(bytes);
    // If the stored size can't be read from the header, an invalid QSize is passed in place of a
    // wanted size, and the redraw below still gets the same longest side.
    const auto decoded = platform::decodeImage(bytes, platform::maxImagePixels,
                                               stored ? keptStoredSize(*stored, TarnwellManager::stillLongestSide) : QSize());
    if (!decoded || decoded->bitmap.isNull()) return std::nullopt;
    // The picture's own orientation is applied by the redraw.
    const OrientedImage upright = rotatedAndMirrored(
        OrientedImage{decoded->bitmap, std::nullopt, imageOrientation(decoded->exifOrientation)}, false,
        TarnwellManager::stillLongestSide);
    if (!upright.bitmap || upright.bitmap->isNull()) return std::nullopt;
    return upright.bitmap;
}

}  // namespace

// The lock pairs with the getter's, because the callbacks are set and read from code that may run
// on different threads.
void TarnwellManager::setGuestSessions(TarnwellGuestSessions guestSessions) {
    std::lock_guard lock(m_);
    guestSessions_ = std::move(guestSessions);
}

// Returns a copy, so callers invoke the callbacks after the lock is released and a callback may
// call back into the manager without deadlocking on m_. Either callback may be unset and is tested
// before use.
TarnwellGuestSessions TarnwellManager::guestSessions() const {
    std::lock_guard lock(m_);
    return guestSessions_;
}

// Builds the transform that turns a picture of the given size upright with its corner back at the
// origin. QTransform applies the last call to a point first, so each shift below acts after its
// turn. For left at 1920x1080, w is 1080 and h is 1920: point (x, y) goes to (1080 - y, x), which
// fills a 1080x1920 frame. For up it stays the identity.
platform::AffineTransform TarnwellManager::liveviewCorrectingTransform(ImageOrientation orientation, QSizeF size) {
    using O = ImageOrientation;
    const bool sideways =
        orientation == O::left || orientation == O::leftMirrored || orientation == O::right || orientation == O::rightMirrored;
    // w and h are the size after the turn, so they swap for the sideways orientations.
    const double w = sideways ? size.height() : size.width();
    const double h = sideways ? size.width() : size.height();
    constexpr double pi = std::numbers::pi;
    QTransform t;
    switch (orientation) {
    case O::down:
    case O::downMirrored: t.translate(w, h).rotateRadians(pi); break;
    case O::left:
    case O::leftMirrored: t.translate(w, 0).rotateRadians(pi / 2); break;
    case O::right:
    case O::rightMirrored: t.translate(0, h).rotateRadians(-pi / 2); break;
    default: break;
    }
    // The flip is added last and so acts first, on the unturned picture, and needs the unturned
    // width. That is w for the upright pair but h for the sideways pair: at 1920x1080 both cases
    // shift by 1920. Using w in both would push sideways mirrored pictures out of the frame.
    switch (orientation) {
    case O::downMirrored:
    case O::upMirrored: t.translate(w, 0).scale(-1, 1); break;
    case O::leftMirrored:
    case O::rightMirrored: t.translate(h, 0).scale(-1, 1); break;
    default: break;
    }
    return fromQTransform(t);
}

// Must run on main. Takes the pending session, or makes one for a shot fired on the camera, then
// leaves the slow work to produceOutput on a background queue. Each path here either calls done or
// passes it on.
void TarnwellManager::handOverDownloadedData(const QUrl& url, MimeType type, std::function<void()> done) {
    platform::assertOnMain();
    auto session = takeSession();
    if (!session) {
        session = makeSessionForTetheredCapture(type);
        if (!session) {
            // Nobody will take this file, so it is deleted here before done is called.
            QFile::remove(url.toLocalFile());
            done();
            // A camera-driven capture without a session ends here.
            postMediaProducedComplete();
            return;
        }
        WLog(QStringLiteral("TarnwellManager: session set, session.id=") + session->id.toString(QUuid::WithoutBraces).toUpper());
        WLog(QStringLiteral("TarnwellManager: session set, session.id=nil"));
    }
    // The guest facts and the liveview orientation are read now, on main, and travel by value, so
    // a later change of guest or camera does not affect a file already under way.
    const auto current = guestSessions().current;
    auto guest = current ? current() : std::nullopt;
    const auto wrapper = tarnwellCamera();
    const auto orientation = wrapper ? wrapper->lastNonUpLiveviewOrientation : std::nullopt;
    // The session is out of `session` now: the next file may come while
    // this one is still being made ready.
    platform::DispatchQueue::global()->async([weak = weak_from_this(), session, url, type, guest, orientation, done]() mutable {
        // The locked pointer keeps the manager alive while produceOutput runs. If the manager is
        // already gone, the session is completed with nullopt so that whoever waits on it still
        // gets an answer.
        if (const auto self = weak.lock())
            return self->produceOutput(std::move(session), url, type, std::move(guest), orientation, std::move(done));
        session->complete(std::nullopt);
        done();
    });
}

// Turns one file into a TarnwellSessionOutput by one of three routes: a still decoded here, a
// slowmo or boomerang built by the guest's MP4Builder, or any other movie re-encoded by a
// VideoBlockEditor. The movie routes answer later, from callbacks. In each route the session is
// completed before done is called, and a failure completes it with nullopt.
void TarnwellManager::produceOutput(std::shared_ptr<TarnwellSession> session, const QUrl& url, MimeType type,
                                    std::optional<TarnwellGuestSessions::GuestSessionFacts> guest,
                                    std::optional<ImageOrientation> liveviewOrientation, std::function<void()> done) {
    auto fail = [session, done] {
        session->complete(std::nullopt);
        done();
    };
    if (isStill(type)) {
        const QString folder = temporaryFolder();
        QDir().mkpath(folder);
        // The random name keeps files handled at the same time apart. The .jpg ending is used for
        // HEIC and PNG too, which does no harm because loadStill decodes from the bytes and does
        // not look at the name.
        const QString target = folder + QLatin1Char('/') + randomAlphanumericString(8) + QStringLiteral(".jpg");
        QFile::rename(url.toLocalFile(), target);
        const auto image = loadStill(target);
        // The picture is in memory by now, so the temporary file can go before the result is
        // tested, which covers success and failure alike.
        QFile::remove(target);
        if (!image) {
            WLog(QStringLiteral("TarnwellManager handleDownloadedData: ERROR, could not load image, ignoring downloaded data"));
            return fail();
        }
        WLog(QStringLiteral("TarnwellManager handleDownloadedData: image ready - %1x%2").arg(image->width()).arg(image->height()));
        TarnwellSessionOutput output;
        output.size = QSizeF(image->size());
        // The type is that of the file received, although the picture itself is handed over
        // decoded in image and no url is set.
        output.mimeType = rawValue(type);
        output.image = image;
        session->complete(std::move(output));
        done();
        return;
    }

    const auto asset = MovieAsset::url(url);
    std::optional<platform::AffineTransform> transform;
    // A rotation stored in the movie wins: the liveview orientation is a fallback for movies whose
    // own transform is the identity, and applying both would turn the picture twice.
    bool ownTransform = false;
    if (asset->hasVideo()) {
        ownTransform = !asset->preferredTransform().isIdentity();
        WLog(QStringLiteral("TarnwellManager handleDownloadedData: video has preferredTransform - ") +
             (ownTransform ? QStringLiteral("NOT identity") : QStringLiteral("identity")));
    }
    if (!ownTransform && liveviewOrientation && *liveviewOrientation != ImageOrientation::up) {
        // The size is that of the unturned movie, as its own transform is the identity here. The
        // inverse is what gets passed on: for left at 1920x1080 the correcting transform takes (0,
        // 0) to (1080, 0), and the inverse takes (1080, 0) back to (0, 0). Turns, flips and shifts
        // can be undone, so an inverse exists.
        const QTransform correcting =
            liveviewCorrectingTransform(*liveviewOrientation, asset->sizeWithAccountingForTransform(true)).toQTransform();
        WLog(QStringLiteral("TarnwellManager handleDownloadedData: manually applying videoTransform from lastNonUpLiveviewOrientation"));
        transform = fromQTransform(correcting.inverted());
    }
    // Without a guest session the movie takes the plain re-encode below, whatever was shot.
    const bool slowmo = guest && (rawValue(guest->captureType) == QStringLiteral("slowmo") ||
                                  rawValue(guest->captureType) == QStringLiteral("boomerang"));
    if (slowmo) {
        const auto builder = guest->mp4Builder;
        if (!builder) {
            WLog(QStringLiteral("TarnwellManager handleDownloadedData ERROR: MP4Builder missing"));
            QFile::remove(url.toLocalFile());
            return fail();
        }
        const auto progress = guest->progress;
        // The callback holds builder and progress by shared pointer, since process is given just a
        // raw progress pointer and the guest facts copied for this call are gone once it returns.
        builder->process(progress.get(), url, transform, true, [builder, progress, session, url, done](MP4Builder::State state) {
            // The source is needed until the builder answers, so it is removed here and not after
            // process returns; it goes whether or not the build succeeded.
            QFile::remove(url.toLocalFile());
            const auto size = builder->pixelSize();
            auto number = [](std::optional<double> v) { return v ? QString::number(*v) : QStringLiteral("nil"); };
            WLog(QStringLiteral("TarnwellManager handleDownloadedData: slowmo/boomerang video, pixelSize=") +
                 number(size ? std::optional(size->width()) : std::nullopt) + QLatin1Char('x') +
                 number(size ? std::optional(size->height()) : std::nullopt));
            // A failed build has no movie to hand on.
            if (state != MP4Builder::State::processed) {
                WLog(QStringLiteral("TarnwellManager handleDownloadedData: ERROR, slowmo/boomerang build failed"));
                session->complete(std::nullopt);
                done();
                return;
            }
            TarnwellSessionOutput output;
            output.url = builder->processedUrl();
            output.size = size;
            output.mimeType = rawValue(MimeType::mp4);
            session->complete(std::move(output));
            done();
        });
        return;
    }
    const QUrl out = MP4BuilderVideoWriter::newTempMP4URL(QStringLiteral("tarnwellmanager"));
    // Faster movies are limited to 30 frames a second: 60 gives a cap of 30, while 25 or exactly
    // 30 gives none and leaves the rate alone. The video test comes first so that a frame rate is
    // not asked of a file without video.
    const std::optional<double> cap =
        asset->hasVideo() && asset->nominalFrameRate() > 30 ? std::optional(30.0) : std::nullopt;
    // This route makes its own progress object and does not report to the guest's; the callback
    // below holds it because the editor gets a raw pointer.
    auto progress = std::make_shared<platform::Progress>();
    progress->setTotalUnitCount(1);
    auto editor = std::make_shared<VideoBlockEditor>(progress.get(), asset, out,
                                                     platform::DispatchQueue::serial(QStringLiteral("TarnwellManager.reencode")),
                                                     VideoBlockEditor::WriteSize::original(), true, false, cap);
    // The editor lives until it answered.
    auto keep = std::make_shared<std::shared_ptr<VideoBlockEditor>>(editor);
    editor->process(std::nullopt, {}, transform,
                    [keep, progress, session, done](std::optional<VideoBlockEditor::ProcessOutput> result) {
                        // Drops the callback's hold on the editor, which would otherwise last as
                        // long as the callback itself and form a cycle if the editor stores it.
                        // The result was passed by value and stays usable.
                        keep->reset();
                        if (!result) {
                            session->complete(std::nullopt);
                            done();
                            return;
                        }
                        // Measured on the written movie, not the source, so the size includes any
                        // turn applied during the re-encode.
                        const QSizeF size = MovieAsset::url(result->urlMain)->sizeWithAccountingForTransform(true);
                        WLog(QStringLiteral("TarnwellManager handleDownloadedData, video (not slowmo/boomerang), size w=%1 h=%2")
                                 .arg(size.width())
                                 .arg(size.height()));
                        TarnwellSessionOutput output;
                        output.url = result->urlMain;
                        output.size = size;
                        output.mimeType = rawValue(MimeType::mp4);
                        session->complete(std::move(output));
                        done();
                    });
}

// Finds a taker for a shot fired on the camera. An observer of the notification comes first;
// failing that, the launched event gets a new session, unless a guest is busy. Returns null when
// the file should be dropped.
std::shared_ptr<TarnwellSession> TarnwellManager::makeSessionForTetheredCapture(MimeType type) {
    platform::assertOnMain();
    const auto captureType = type == MimeType::mp4 ? EventSettings::CaptureType::video : EventSettings::CaptureType::photo;
    const auto event = Current::event();
    auto payload = std::make_shared<TarnwellTetheredCaptureNotificationPayload>();
    platform::NotificationCenter::defaultCenter().post(tetheredCaptureAvailableNotification, nullptr,
                                                       {{QStringLiteral("handler"), QVariant::fromValue(payload)}});
    // The payload is read right after the post, so an observer has to set its getter before post
    // returns; one set later goes unnoticed.
    if (const auto getter = payload->sessionGetter()) {
        auto taken = getter();
        // An observer that answers without a session has still claimed the shot, so there is no
        // fall back to the event.
        if (!taken) return nullptr;
        // The observer's session, and the camera-driven capture's end.
        return std::make_shared<TarnwellSession>([taken](std::optional<TarnwellSessionOutput> output) {
            taken->complete(std::move(output));
            postMediaProducedComplete();
        });
    }
    if (!event) {
        WLog(QStringLiteral("TarnwellManager makeSessionForTetheredCapture: CAMERA-DRIVEN / TETHERED CAPTURE: no event is launched, no-op"));
        return nullptr;
    }
    const auto current = guestSessions().current;
    // No guest at all, or one marked free, lets the shot through; a guest who isn't free must not
    // have a stray picture mixed into the running session.
    if (const auto guest = current ? current() : std::nullopt; guest && !guest->free) {
        WLog(QStringLiteral("TarnwellManager makeSessionForTetheredCapture: CAMERA-DRIVEN / TETHERED CAPTURE: existing guest "
                            "session requiresWaiting, *ignoring*"));
        return nullptr;
    }
    // Completion may come from a background queue, hence the hop to main. The event is copied as
    // it was when the shot arrived, so switching events during processing does not redirect the
    // result. The manager is held weakly, and if it is gone the completion notification is still
    // posted for those waiting on it.
    auto session = std::make_shared<TarnwellSession>([weak = weak_from_this(), event = *event,
                                                      captureType](std::optional<TarnwellSessionOutput> output) {
        platform::DispatchQueue::main()->async([weak, event, captureType, output = std::move(output)] {
            if (const auto self = weak.lock()) self->handleTetheredCapture(event, captureType, output);
            else postMediaProducedComplete();
        });
    });
    WLog(QStringLiteral("TarnwellManager makeSessionForTetheredCapture: CAMERA-DRIVEN / TETHERED CAPTURE: created tarnwellSession & guestSession"));
    return session;
}

// Passes the output to the guest side, including nullopt after a failure, so the callback must
// cope with a missing result. The completion notification then depends on the callback calling
// finished; with no callback set it is posted at once.
void TarnwellManager::handleTetheredCapture(const Event& event, EventSettings::CaptureType type,
                                            std::optional<TarnwellSessionOutput> output) {
    const auto produce = guestSessions().produceCameraDrivenMedia;
    auto finished = [] {
        WLog(QStringLiteral("TarnwellManager handleTetheredCapture: CAMERA-DRIVEN / TETHERED CAPTURE: mediaProduced complete"));
        postMediaProducedComplete();
    };
    if (!produce) return finished();
    produce(event, type, std::move(output), finished);
}

// Fetches a picture the camera offers by itself, in two asynchronous steps: transfer, then write
// to a temporary file, which goes on to handleDownloadedData. The callbacks hold the manager
// weakly, so a slow transfer does not keep it alive.
void TarnwellManager::handleCameraInitiatedTransfer(const std::shared_ptr<TWLCameraInitiatedTransferRequest>& request) {
    if (!request || !request->isValid()) {
        WLog(QStringLiteral("TarnwellManager: CIT request no longer valid! so sad"));
        return;
    }
    // A pending session means the capture was already awaited, so the start is announced just for
    // shots that arrive without one.
    if (!session()) platform::NotificationCenter::defaultCenter().post(captureStartingNotification);
    Representation wanted = Representation::Original;
    if (!request->canProvideRepresentation(Representation::Original)) {
        WLog(QStringLiteral("TarnwellManager: *** CIT can only provide preview quality ***"));
        wanted = Representation::Preview;
    }
    const auto weak = weak_from_this();
    request->executeTransferForRepresentations(
        wanted, platform::DispatchQueue::global(),
        [weak](const std::shared_ptr<TWLCameraInitiatedTransferResult>& result, const std::optional<platform::Error>& error) {
            // The result decides, not the error: a missing result ends the transfer, and the error
            // serves just for the log.
            if (!result) {
                WLog(QStringLiteral("TarnwellManager: CIT ERROR - ") + (error ? error->localizedDescription() : QStringLiteral("nil")));
                return;
            }
            // Checked again on the result, because what was delivered can differ from what the
            // request said it could provide.
            Representation kept = Representation::Original;
            if (!result->containsRepresentation(Representation::Original)) {
                WLog(QStringLiteral("TarnwellManager: *** CIT transfer-result can only provide preview quality ***"));
                kept = Representation::Preview;
            }
            const auto extension = result->suggestedFileNameExtensionForRepresentation(kept);
            // The comparison is exact, so "JPG" and "jpg" pass while "jpeg", "Jpg", a raw file's
            // extension or none at all is ignored. This check is what justifies the fixed jpg type
            // passed on below.
            if (!extension || (*extension != QStringLiteral("JPG") && *extension != QStringLiteral("jpg"))) {
                WLog(QStringLiteral("TarnwellManager CIT yielded non-JPG extension of ") +
                     (extension ? *extension : QStringLiteral("nil")) + QStringLiteral(", ignoring"));
                return;
            }
            const QString folder = temporaryFolder();
            QDir().mkpath(folder);
            const QUrl target = QUrl::fromLocalFile(folder + QLatin1Char('/') + randomAlphanumericString(12) +
                                                    QLatin1Char('.') + *extension);
            result->writeRepresentation(kept, target, platform::DispatchQueue::global(),
                                        [weak, target](const std::optional<platform::Error>& error) {
                                            // A failed write stops here, so handleDownloadedData
                                            // is not given a file that is absent or incomplete.
                                            if (error) {
                                                WLog(QStringLiteral("TarnwellManager CIT ERROR during write: ") +
                                                     error->localizedDescription());
                                                return;
                                            }
                                            asyncIfAlive(platform::DispatchQueue::global(), weak, [target](TarnwellManager& self) {
                                                // The done callback is empty because nothing here
                                                // waits for the file to be processed.
                                                self.handleDownloadedData(target, MimeType::jpg, [] {});
                                            });
                                        });
        });
}

}  // namespace tolva
