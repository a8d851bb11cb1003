#pragma once
// The card on which a guest chooses a scene, plainly built until its own
// card comes: Next ends the step.

#include "guest/CardContainerViewController.h"
#include "guest/GuestPlaceholderCard.h"
#include "model/Template.h"

#include <QPointer>

namespace tolva {

class GuestExperienceDudidEzorurionCard : public GuestPlaceholderCard {
public:
    GuestExperienceDudidEzorurionCard(std::optional<Template> sessionTemplate, CardContainerViewController* container,
                                      std::function<void()> done)
        : GuestPlaceholderCard(QStringLiteral("Scenes"), QStringLiteral("GuestExperienceDudidEzorurionCard"),
                               {{QStringLiteral("Next"), std::move(done)}}),
          sessionTemplate(std::move(sessionTemplate)),
          container(container) {}
    std::optional<Template> sessionTemplate;
    QPointer<CardContainerViewController> container;
};

}  // namespace tolva
