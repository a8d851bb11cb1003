#pragma once
// Stands in for the gallery of an event's media until it is built: Close
// dismisses it; showing it restarts the guest root's idle timer.

#include "guest/GuestExperienceRootViewController.h"
#include "guest/GuestPlaceholderCard.h"

#include <QPointer>

namespace tolva {

class GalleryViewController : public GuestPlaceholderCard {
public:
    enum class Source { cameraRoll, cloud };
    GalleryViewController(QString eventId, Source source, GuestExperienceRootViewController* guestRootVC)
        : GuestPlaceholderCard(QStringLiteral("Gallery"), QStringLiteral("GalleryViewController")),
          eventId(std::move(eventId)),
          source(source),
          guestRootVC(guestRootVC) {
        QPointer<GalleryViewController> self(this);
        setActions({{QStringLiteral("Close"), [self] {
                         if (self) self->dismiss(true);
                     }}});
    }
    const QString eventId;
    const Source source;
    QPointer<GuestExperienceRootViewController> guestRootVC;

protected:
    void viewWillAppear(bool animated) override {
        GuestPlaceholderCard::viewWillAppear(animated);
        if (guestRootVC) guestRootVC->restartIdleTimer();
    }
};

}  // namespace tolva
