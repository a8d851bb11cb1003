#pragma once
// The event's launch from its settings pages, and the header those pages share.

#include "widgets/ViewFactory.h"

#include <QObject>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>

namespace tolva {

class CardContainerViewController;

struct ViewFactoryLaunch {
    // Checks a camera and opens the launch checklist, or with `preview`
    // runs the event checks and starts the event as a preview. False (after
    // an alert, or silently for an unknown event) when nothing started.
    static bool launchEvent(const QString& eventId, CardContainerViewController* cardContainer, bool preview);
    // The header of the event's settings pages: close and help buttons, the
    // event's image and name, Launch Event, Preview and the gallery line.
    static QWidget* makeEventHeader(const ViewFactory& factory, const QString& eventId,
                                    CardContainerViewController* cardContainer, QObject* viewController,
                                    const std::optional<QString>& helpSlug);
    // The gallery line's text and whether it is shown in alert red; none
    // without a gallery.
    static std::optional<std::pair<QString, bool>> galleryExpiryLine(const QString& eventId);
    static double closeButtonSize();
};

}  // namespace tolva
