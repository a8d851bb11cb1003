#pragma once
// Stands in for the screen of the same name until it is built.

#include "ui/PlaceholderViewController.h"

namespace tolva {

class EventMenuViewController : public PlaceholderViewController {
public:
    EventMenuViewController()
        : PlaceholderViewController(QStringLiteral("Event menu"), QStringLiteral("EventMenuViewController"), QString()) {}
};

}  // namespace tolva
