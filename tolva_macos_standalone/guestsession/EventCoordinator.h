#pragma once
// The current-event coordinator: making an event current, starting and
// making guest sessions, and live view. All on the main queue.

#include "model/EventSettings.h"
#include "model/Template.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

class GuestSession;

class EventCoordinator {
public:
    using GuestSessionCompletion = std::function<void(std::shared_ptr<GuestSession>)>;
    // Makes the event current (none: exits the current event). The old guest
    // session is ended and let go without waiting: it drains on its own.
    static void setEvent(const std::optional<QString>& eventId);
    // Prepares the camera that serves the capture type, ends the previous
    // session (waiting for it without blocking) and makes the next one.
    static void startGuestSession(EventSettings::CaptureType captureType, const std::optional<Template>& t,
                                  std::function<void()> busy, GuestSessionCompletion completion);
    // Makes the next guest session, carrying the guest's take-more record
    // when it is under 60 seconds old.
    static void initGuestSession(const QString& tenantId, const QString& galleryId, const QString& eventId,
                                 EventSettings::CaptureType captureType, const std::optional<Template>& t,
                                 bool createdByCamera, GuestSessionCompletion completion);
    static void startLiveView(bool ignoreGuestSession);
    // Age limit of a take-more record that is carried into the next session.
    static constexpr double takeMoreSeconds = 60.0;


    EventCoordinator() = delete;
};

}  // namespace tolva
