#pragma once
// Stands in for the screen of the same name until it is built.

#include "ui/PlaceholderViewController.h"

#include <optional>

namespace tolva {

class DashboardViewController : public PlaceholderViewController {
public:
    DashboardViewController(std::optional<QString> eventIdToOpen = std::nullopt)
        : PlaceholderViewController(QStringLiteral("Dashboard"), QStringLiteral("DashboardViewController"), eventIdToOpen ? QStringLiteral("Event settings: ") + *eventIdToOpen : QString()) {}
};

}  // namespace tolva
