// Exposure of a Fujifilm camera set by nudging: one change at a time, each
// a series of nudges by a third of a stop inside a command group, done when
// the camera reports its next changed values (or failed after 5 s); and the
// aperture sweep that finds the lens's apertures. Main queue.

#include "Exvara/TWLApertureValue.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Fuji/FujiCamera.h"
#include "TarnwellCore/Fuji/Transport/FujiPTPCodes.h"
#include "TarnwellCore/Fuji/Values/FujiInterop.h"
#include "TarnwellCore/TransportHelpers/TWLPTPMessage.h"

#include <algorithm>

namespace TarnwellCore {

namespace {

using ExposureValue = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;
using Aperture = std::shared_ptr<Exvara::TWLApertureValue>;

platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
platform::DispatchQueuePtr mainQueue() { return platform::DispatchQueue::main(); }

QString text(const ExposureValue& v) { return v ? v->succinctDescription() : QStringLiteral("nil"); }

// Null when there is no batch or the batch carries no f-number. The automatic marker is tested
// first because it is not a measurement; other raw values are hundredths, so 560 becomes f/5.6.
Aperture apertureOf(const std::optional<FujiPTPIPDevice::Changes>& changes) {
    if (!changes || !changes->count(FujiPTP::FNumber)) return nullptr;
    const quint32 raw = changes->at(FujiPTP::FNumber);
    if (raw == FujiInterop::automaticRawValue) return Exvara::TWLApertureValue::automaticAperture();
    return Exvara::TWLApertureValue::initWithApproximateDecimalValue(raw / 100.0);
}

}  // namespace

// Turns a difference in stops into nudges of a third of a stop: 1 2/3 stops give 3 + 2 = 5. A half
// has no exact count and is taken as one nudge, so 1 1/2 stops give 4. The direction is not part
// of the result; callers take it from isNegative().
int FujiCamera::nudgeCount(const Exvara::TWLExposureStops& difference) {
    int count = int(difference.wholeStopsFromZero()) * 3;
    const unsigned fraction = difference.fraction();
    if (fraction == Exvara::TWLExposureStops::OneThird || fraction == Exvara::TWLExposureStops::OneHalf) count += 1;
    if (fraction == Exvara::TWLExposureStops::TwoThirds) count += 2;
    return count;
}

void FujiCamera::sendNudges(quint16 operation, QList<quint32> parameters, int count, platform::DispatchQueuePtr queue,
                            TWLErrorCompletion completion) {
    // Nothing to send is a success, reported through the queue like the other path. The sweep
    // meets this case when the starting aperture is also the bottom one.
    if (count <= 0) return queue->async([completion] { completion(std::nullopt); });
    QList<FujiCommandStep> steps;
    // One step per nudge, each with its own message, and done when commandResult has judged the
    // response.
    for (int i = 0; i < count; ++i)
        steps << [operation, parameters, queue](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
            camera->device_->sendPTPMessage(
                TWLPTPMessage::requestWithCommand(operation, parameters), nullptr, queue,
                [done](const std::optional<platform::Error>& error, const std::optional<TWLPTPMessage>& response) {
                    done(commandResult(error, response));
                });
        };
    runCommandSteps(steps, [queue, completion](const std::optional<platform::Error>& error) {
        queue->async([completion, error] { completion(error); });
    });
}

// ---- The queue of exposure changes

void FujiCamera::setExposureProperty(const ExposureValue& target, quint16 operation, bool invertOrder, TWLErrorCompletion callback,
                                     platform::DispatchQueuePtr callbackQueue) {
    // Read before the append, since afterwards the queue is never empty. The change being run
    // stays at the head until it finishes, so a non-empty queue means one is under way and
    // finishExposureChange will get to this one.
    const bool idle = exposurePropertySetQueue_.isEmpty();
    exposurePropertySetQueue_.append({target, operation, invertOrder, std::move(callback), std::move(callbackQueue)});
    if (idle) startExposureChange();
}

void FujiCamera::startExposureChange() {
    TWL_LOG_DEBUG(QStringLiteral("Exposure property set starting"));
    if (exposurePropertySetQueue_.isEmpty()) return;
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    // The head is run but left in place; finishExposureChange removes it. The weak pointer keeps a
    // pending change from holding the camera alive.
    runExposureChange(exposurePropertySetQueue_.first(), [weak](const std::optional<platform::Error>& error) {
        if (auto self = weak.lock()) self->finishExposureChange(error);
    });
}

void FujiCamera::finishExposureChange(const std::optional<platform::Error>& error) {
    TWL_LOG_DEBUG(QStringLiteral("Exposure property set complete"));
    if (exposurePropertySetQueue_.isEmpty()) return;
    // The finished change must leave the queue before startExposureChange looks at the head, or
    // the same change would run again. takeFirst needs a non-empty list, hence the check above.
    const ExposureChange finished = exposurePropertySetQueue_.takeFirst();
    startExposureChange();
    if (finished.callback) {
        const auto callback = finished.callback;
        (finished.callbackQueue ? finished.callbackQueue : mainQueue())->async([callback, error] { callback(error); });
    }
}

// Checks the change against the present state, then nudges inside a command group and waits for
// the camera to report a change. The checks that fail call finish inline, before any message is
// sent. Each path has to reach finish, because the queue does not move on without it.
void FujiCamera::runExposureChange(const ExposureChange& change, TWLErrorCompletion finish) {
    const quint16 first = rawValue(FujiPTPOperationCode::NudgeShutterSpeed);
    if (change.operation < first || change.operation > rawValue(FujiPTPOperationCode::NudgeExposureCompensation))
        return finish(failure(TWLErrorCode::NotAvailable));
    // Undoes the mapping made in setValue: the nudge operations run in the order of the property
    // identifiers, which start at 1 here. The operation one above NudgeShutterSpeed gives the
    // identifier with raw value 2.
    const auto identifier = TWLPropertyIdentifier(change.operation - first + 1);
    const QVariant currentValue = valueForProperty(identifier);
    // A property without a value, or with one of another type, counts as having no current value;
    // without a starting point the nudges cannot be counted.
    const ExposureValue current =
        currentValue.metaType() == QMetaType::fromType<ExposureValue>() ? currentValue.value<ExposureValue>() : nullptr;
    if (!current) return finish(failure(TWLErrorCode::NotAvailable));
    // Already there: zero nudges might bring no changed value, and the wait below would then run
    // into its timeout.
    if (current->isEqual(*change.target)) return finish(std::nullopt);
    if (!currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::StillsShooting) ||
        !(liveViewStreamActive() || liveViewRunningWithoutAdapter_))
        return finish(TWLError::errorWithTWLErrorCode(TWLErrorCode::NotAvailable, QStringLiteral("Requires live view to be enabled")));
    bool valid = false;
    // The target must be in the list of settable values. One entry that is not an exposure value
    // rejects the whole list, even after a match, and an empty list leaves valid false.
    for (const QVariant& v : validSettableValuesForProperty(identifier)) {
        if (v.metaType() != QMetaType::fromType<ExposureValue>()) {
            valid = false;
            break;
        }
        if (const auto e = v.value<ExposureValue>(); e && e->isEqual(*change.target)) valid = true;
    }
    if (!valid) return finish(failure(TWLErrorCode::InvalidPropertyValue));
    const auto difference = change.target->stopsDifferenceFrom(*current);
    if (!difference) return finish(failure(TWLErrorCode::InvalidInput));
    const int count = nudgeCount(*difference);
    // Direction 1 goes with a positive difference unless the order is inverted. Exposure
    // compensation is not inverted, so going up sends 1; shutter speed and aperture are, so a
    // positive difference sends 0 and a negative one 1.
    const quint32 direction = (!difference->isNegative()) != change.invertOrder ? 1 : 0;
    TWL_LOG_DEBUG(QStringLiteral("Exposure property set going from %1 to %2 by nudging %3 times")
                      .arg(text(current), text(change.target))
                      .arg(count));
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    std::weak_ptr<FujiPTPIPDevice> weakDevice = device_;
    const quint16 operation = change.operation;
    // From here on each way out must end the group. The device is held by a weak pointer of its
    // own so that this still works when the camera object is gone.
    device_->beginCommandGroup([weak, weakDevice, operation, direction, count, finish] {
        auto self = weak.lock();
        if (!self) {
            if (auto device = weakDevice.lock()) device->endCommandGroup();
            return finish(failure(TWLErrorCode::GenericProtocolFailure));
        }
        self->sendNudges(operation, {direction}, count, mainQueue(), [weak, weakDevice, finish](const std::optional<platform::Error>& error) {
            auto self = weak.lock();
            if (!self || error) {
                // A failed nudge is reported; the camera's values are not waited for.
                if (auto device = weakDevice.lock()) device->endCommandGroup();
                return finish(error ? error : failure(TWLErrorCode::GenericProtocolFailure));
            }
            // Done with the next batch that changes a value, or 1014 after 5 s.
            struct Wait {
                QString token;
                platform::Clock::TimerId timer = 0;
                // Set by whichever comes first, the listener or the timer, so that finish is
                // called once.
                bool over = false;
            };
            auto wait = std::make_shared<Wait>();
            std::weak_ptr<Wait> weakWait = wait;
            // Any changed value counts, not just the nudged property. The listener holds the wait
            // weakly; the timer's block holds it strongly and keeps it for the listener meanwhile.
            wait->token = self->addEventListener([weak, weakWait, finish] {
                auto wait = weakWait.lock();
                auto self = weak.lock();
                if (!wait || wait->over || !self) return;
                wait->over = true;
                platform::Clock::shared().cancel(wait->timer);
                // A listener can remove itself while it runs because applyPropertyChanges loops
                // over a copy of the list.
                self->removeEventListener(wait->token);
                finish(std::nullopt);
            });
            wait->timer = platform::Clock::shared().scheduleAfter(platform::seconds(exposureChangeTimeout), [weak, wait, finish] {
                // The hop brings the timeout to the queue the listener runs on. The flag is tested
                // after the hop, since a batch may have arrived in between.
                mainQueue()->async([weak, wait, finish] {
                    if (wait->over) return;
                    wait->over = true;
                    if (auto self = weak.lock()) self->removeEventListener(wait->token);
                    finish(failure(TWLErrorCode::Timeout));
                });
            });
            // Ended last, with the listener and the timer in place, so that a batch arriving once
            // the group is over is not missed.
            if (auto device = weakDevice.lock()) device->endCommandGroup();
        });
    });
}

// ---- The aperture sweep

void FujiCamera::updateAvailableApertureValues(bool force, TWLErrorCompletion completion) {
    // The completion gets no error on any path: a skipped or failed sweep looks the same to the
    // caller as a finished one.
    auto reply = [completion] {
        if (completion) completion(std::nullopt);
    };
    // Without force, the sweep is skipped when live view is not running, and the reply is then
    // given inline.
    if (!force && !liveViewStreamActive() && !liveViewRunningWithoutAdapter_) return reply();
    std::weak_ptr<FujiCamera> weak = weak_from_this();
    std::weak_ptr<FujiPTPIPDevice> weakDevice = device_;
    device_->beginCommandGroup([weak, weakDevice, reply] {
        auto self = weak.lock();
        // The one way out of the group, for success, a failed step and a vanished camera alike.
        auto end = [weakDevice, reply] {
            TWL_LOG_DEBUG(QStringLiteral("APC: Finished"));
            if (auto device = weakDevice.lock()) device->endCommandGroup();
            reply();
        };
        if (!self) return end();
        TWL_LOG_DEBUG(QStringLiteral("APC: Starting"));
        // The three readings, shared by the steps: where the aperture stood, and where it stands
        // after the nudges in direction 1 and then in direction 0.
        struct Sweep {
            Aperture starting, top, bottom;
        };
        auto sweep = std::make_shared<Sweep>();
        // Builds a step that reads the aperture from freshly fetched events. A fetch error is not
        // passed on; it shows up as a null aperture, which the required step after it turns into a
        // failure.
        auto fetch = [](std::function<void(const Aperture&)> got) {
            return [got](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
                camera->device_->fetchEvents(
                    [got, done](const std::optional<platform::Error>&, const std::optional<FujiPTPIPDevice::Changes>& changes) {
                        got(apertureOf(changes));
                        done(std::nullopt);
                    });
            };
        };
        // Builds a step that fails when a reading is null. It takes a pointer to the member and
        // reads it when the step runs, because the slots are still empty while the list is being
        // built.
        auto required = [sweep](const char* label, Aperture Sweep::*slot) {
            return [sweep, label, slot](const std::shared_ptr<FujiCamera>&, CommandStepCompletion done) {
                const Aperture& value = (*sweep).*slot;
                TWL_LOG_DEBUG(QStringLiteral("APC: %1 aperture is %2").arg(QLatin1String(label), text(value)));
                done(value ? std::nullopt : std::optional(failure(TWLErrorCode::GenericProtocolFailure)));
            };
        };
        auto nudges = [](quint32 direction) {
            return [direction](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
                camera->sendNudges(rawValue(FujiPTPOperationCode::NudgeAperture), {direction}, apertureSweepNudges,
                                   camera->device_->cameraDispatchQueue(), done);
            };
        };
        QList<FujiCommandStep> steps;
        steps << fetch([sweep](const Aperture& a) { sweep->starting = a; }) << required("Starting", &Sweep::starting);
        steps << nudges(1) << fetch([sweep](const Aperture& a) { sweep->top = a; }) << required("Top", &Sweep::top);
        // The bottom reading comes last, so the way back to the starting aperture is counted from
        // there.
        steps << nudges(0) << fetch([sweep](const Aperture& a) { sweep->bottom = a; }) << required("Bottom", &Sweep::bottom);
        steps << [sweep](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
            // Both readings are dereferenced, which relies on the required steps having stopped
            // the series on a null one. The difference is target from current, as in
            // runExposureChange, and the direction follows the inverted order used there for
            // apertures. Starting 3 1/3 stops from the bottom takes 10 nudges back.
            const auto difference = sweep->starting->stopsDifferenceFrom(*sweep->bottom);
            if (!difference) return done(failure(TWLErrorCode::GenericProtocolFailure));
            const int count = nudgeCount(*difference);
            TWL_LOG_DEBUG(QStringLiteral("APC: Going from %1 to %2 by nudging %3 times")
                              .arg(text(sweep->bottom), text(sweep->starting))
                              .arg(count));
            camera->sendNudges(rawValue(FujiPTPOperationCode::NudgeAperture), {difference->isNegative() ? 1u : 0u}, count,
                               camera->device_->cameraDispatchQueue(), done);
        };
        // For the log alone; the aperture reached is not compared with the starting one.
        steps << fetch([](const Aperture& a) { TWL_LOG_DEBUG(QStringLiteral("APC: Aperture after operation is ") + text(a)); });
        steps << [sweep](const std::shared_ptr<FujiCamera>& camera, CommandStepCompletion done) {
            // The list is calculated from the two ends in whole stops and thirds, not read step by
            // step from the lens. Stops that have no aperture value are left out.
            const auto stops = Exvara::TWLExposureStops::stopsBetween(
                sweep->top->stopsFromF8(), sweep->bottom->stopsFromF8(),
                Exvara::TWLExposureStops::OneThird | Exvara::TWLExposureStops::TwoThirds);
            QList<Aperture> apertures;
            for (const auto& s : stops)
                if (auto a = Exvara::TWLApertureValue::initWithStopsFromF8(s)) apertures << a;
            // Failing here leaves the list stored earlier untouched.
            if (apertures.isEmpty()) return done(failure(TWLErrorCode::GenericProtocolFailure));
            std::sort(apertures.begin(), apertures.end(), [](const auto& a, const auto& b) {
                return a->compare(*b) == Exvara::TWLComparisonResult::OrderedDescending;
            });
            QVariantList list;
            QStringList texts;
            for (const auto& a : apertures) {
                // Stored as the base pointer type: readers such as runExposureChange compare the
                // meta type exactly and would reject a pointer to the aperture class.
                list << QVariant::fromValue(ExposureValue(a));
                texts << a->succinctDescription();
            }
            TWL_LOG_DEBUG(QStringLiteral("APC: Valid apertures: ") + texts.join(QStringLiteral(", ")));
            camera->setSettableValues(list, TWLPropertyIdentifier::Aperture);
            done(std::nullopt);
        };
        // The error is dropped but end still runs, so a failed step closes the group too. On
        // success the new list was posted to the main queue before this block is.
        self->runCommandSteps(steps, [end](const std::optional<platform::Error>&) { mainQueue()->async(end); });
    });
}

}  // namespace TarnwellCore
