#pragma once
// Stands in for the screen of the same name until it is built.

#include "ui/PlaceholderViewController.h"

namespace tolva {

class RehydrationWaitViewController : public PlaceholderViewController {
public:
    RehydrationWaitViewController(const QString& eventId)
        : PlaceholderViewController(QStringLiteral("Getting your event ready"), QStringLiteral("RehydrationWaitViewController"), QStringLiteral("Event ") + eventId) {}
};

}  // namespace tolva
