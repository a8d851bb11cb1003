/*
 * Hands the shared ServiceSeams object two closures that make the operator's settings pages and
 * the dashboard's tool buttons, so the code that calls them need not include these page classes.
 * Nothing is built when they are installed; each call makes new pages or buttons from the
 * arguments it is given. Installing again simply replaces the closures.
 */
#include "operator/EventSettingsPages.h"

#include "session/LocalizedStrings.h"
#include "services/ServiceSeams.h"
#include "operator/EventSettingsActionsViewController.h"
#include "operator/EventSettingsCaptureViewController.h"
#include "operator/EventSettingsEventViewController.h"
#include "operator/ToolButton.h"

namespace tolva {

void installEventSettingsPages() {
    ServiceSeams& seams = ServiceSeams::shared();
    seams.makeEventSettingsPages = [](const QString& eventId, CardContainerViewController* container) {
        QList<platform::ui::ViewController*> pages{
            new EventSettingsEventViewController(eventId, container),
            new EventSettingsCaptureViewController(eventId, container),
            new EventSettingsActionsViewController(eventId, container),
        };
        // The tabs' pictures are not drawn here: the tabs carry names.
        const char* const names[] = {"Event", "Capture", "Actions"};
        // The names run parallel to the pages, so a page added or moved above needs the same
        // change there; a longer page list would read past the end of the array.
        for (int i = 0; i < pages.size(); ++i) pages[i]->setTitle(localizedString(QLatin1String(names[i])));
        return pages;
    };
    seams.makeDashboardToolButtons = [](platform::ui::ViewController* presenter) {
        using Tool = ToolButton::Tool;
        constexpr int arrowUp = 1;
        QList<QWidget*> out;
        for (ToolButton* button : ToolButton::makeToolButtons({Tool::camera(), Tool::audio(), Tool::bluetooth(), Tool::language()},
                                                              ToolButton::Style::vertical, presenter, ToolButton::standardWidth,
                                                              arrowUp, std::nullopt, std::nullopt, std::nullopt, false))
            out << button;
        return out;
    };
}

}  // namespace tolva
