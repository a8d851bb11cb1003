#pragma once
// The card on which a guest chooses a template, plainly built until its own
// card comes: one button per template (first Vivrel filter with it) and
// Back.

#include "guest/CardContainerViewController.h"
#include "guest/GuestPlaceholderCard.h"
#include "model/EventSettings.h"
#include "model/Template.h"

#include <QPointer>

namespace tolva {


class GuestExperienceTemplateSelectionCard : public GuestPlaceholderCard {
public:
    using Chosen = std::function<void(const Template& chosen, std::optional<QString> vivrelFilter)>;
    GuestExperienceTemplateSelectionCard(CardContainerViewController* container, EventSettings::CaptureType captureType,
                                         std::vector<Template> templates, Chosen chosen, std::function<void()> back)
        : GuestPlaceholderCard(QStringLiteral("Choose a template"), QStringLiteral("GuestExperienceTemplateSelectionCard")),
          container(container),
          captureType(captureType),
          templates(std::move(templates)) {
        std::vector<Action> actions;
        for (const Template& t : this->templates) {
            std::optional<QString> filter;
            if (t.aiFilters && !t.aiFilters->empty()) filter = t.aiFilters->front().id;
            actions.push_back({t.name.isEmpty() ? t.id.value_or(QStringLiteral("Template")) : t.name,
                               [chosen, t, filter] {
                                   if (chosen) chosen(t, filter);
                               }});
        }
        actions.push_back({QStringLiteral("Back"), std::move(back)});
        setActions(std::move(actions));
    }
    QPointer<CardContainerViewController> container;
    EventSettings::CaptureType captureType;
    std::vector<Template> templates;
};

}  // namespace tolva
