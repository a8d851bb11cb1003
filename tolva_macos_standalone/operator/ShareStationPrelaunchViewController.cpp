/*
 * Builds the role choice in one pass and leaves the later work to button closures. viewDidLoad
 * fills a scrolling column with the close button first and stops there when no event with
 * templates is set; otherwise it adds the title, the explanation and one role button, or two on
 * the pad. Both role buttons end in chooseRole, which records the role and then asks the root
 * screen to route. The close button reads the current event at the tap, while the share station
 * button checks the copy taken when the screen was built.
 */
#include "operator/ShareStationPrelaunchViewController.h"

#include "guestsession/EventCoordinator.h"
#include "model/DeviceSettings.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ScreenMetrics.h"
#include "services/Presenter.h"
#include "session/Current.h"
#include "session/LocalizedStrings.h"
#include "support/WLog.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"
#include "widgets/StyleHelpers.h"
#include "widgets/UIClosureButton.h"
#include "widgets/ViewFactory.h"

#include <QBoxLayout>
#include <QLabel>
#include <QScrollArea>

namespace tolva {

namespace {

// The role goes to the root screen and, with loaded settings, to the cloud;
// then the root screen works out what comes next.
void chooseRole(AppRole role) {
    // Without a root screen the role is still written to the settings; only the calls on the root
    // screen are skipped.
    Presenter* root = Presenter::shared();
    if (root) root->setAppRole(role);
    if (std::optional<DeviceSettings> settings = Current::deviceSettings()) {
        // This is a local copy, so the change takes effect only when setDeviceSettings puts it
        // back; the same copy is then passed on for saving.
        settings->eventInProgressAppRole = role;
        Current::setDeviceSettings(settings);
        persistChanges(*settings, true);
    }
    // Last, so that the routing already sees the new role.
    if (root) root->loadNextViewController(std::nullopt);
}

}  // namespace

void ShareStationPrelaunchViewController::viewDidLoad() {
    const bool pad = platform::ui::ScreenMetrics::isPad();
    QWidget* root = view();
    root->setStyleSheet(QStringLiteral("background: white;"));
    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(root);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    // Content shorter than the viewport is stretched to fill it, which gives the stretches in the
    // column room to work; taller content keeps its height and scrolls without visible bars.
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);

    closeButton = RoundShadowCloseButton::makeCloseButton(false, pad ? 60 : 40, content);
    closeButton->button()->onTouchUpInside = [](UIClosureButton* button) {
        // Disabled at the first tap so that a second one does not start the same exit again.
        button->setEnabled(false);
        const std::optional<Event> event = Current::event();
        // The id is taken before the event is cleared, because the settings route below needs it
        // and Current no longer has it afterwards.
        const std::optional<QString> id = event ? event->id : std::nullopt;
        EventCoordinator::setEvent(std::nullopt);
        if (Presenter* presenter = Presenter::shared()) presenter->loadNextViewController(AppState::eventSettings(id));
    };
    column->addWidget(closeButton, 0, Qt::AlignRight | Qt::AlignTop);

    const std::optional<Event> event = Current::event();
    // With no event or no templates only the close button is shown, held at the top by the
    // stretch. The title and both role button members then stay null, so code that uses them has
    // to check.
    if (!event || event->templates().empty()) {
        column->addStretch();
        return;
    }

    const int side = pad ? 80 : 60;
    auto* image = new QLabel(content);
    image->setFixedSize(side, side);
    image->setObjectName(QStringLiteral("eventImage"));
    // A radius of half the side makes a circle: 80 gives 40 and 60 gives 30.
    image->setStyleSheet(QStringLiteral("#eventImage { background: #eeeeee; border-radius: %1px; }").arg(side / 2));
    column->addWidget(image, 0, Qt::AlignHCenter);
    column->addSpacing(20);

    titleLabel = new QLabel(localizedString(QStringLiteral("Share Station")), content);
    titleLabel->setFont(idiomFont(pad ? 24 : 18, QFont::DemiBold));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    titleLabel->setStyleSheet(QStringLiteral("color: black;"));
    column->addWidget(titleLabel);
    column->addSpacing(20);

    QLabel* explanation = ViewFactory::makeLabel(
        localizedString(QStringLiteral("Use one iPhone/iPad as the camera and other iPads as sharing station(s). All iPads count as Active "
                                       "iPads; iPhones do not. All devices must have an internet connection.")),
        greyAndAlertColors().black, idiomFont(16));
    column->addWidget(explanation);
    column->addSpacing(40);

    const QColor brand = accountBrandColor1();
    const QString device = pad ? QStringLiteral("iPad") : QStringLiteral("iPhone");
    // On the pad this button gets a pale tint with brand-coloured text, and the solid brand colour
    // goes to the share station button below. On the phone it is the only choice and takes the
    // solid colour with white text.
    cameraButton = new RoundedButton(pad ? tintOverWhite(brand, 0.1) : brand, std::nullopt, std::nullopt,
                                     pad ? std::optional<double>(60) : std::nullopt, std::nullopt, 18, 12, false, false, content);
    cameraButton->setTitleColor(pad ? brand : QColor(Qt::white));
    // The placeholder is filled in after translation, so a translated text has to keep %@. On the
    // pad the English text becomes "This iPad is the Camera".
    cameraButton->setText(localizedString(QStringLiteral("This %@ is the Camera")).replace(QStringLiteral("%@"), device));
    cameraButton->onTouchUpInside = [](UIClosureButton*) { chooseRole(AppRole::camera); };
    auto* cameraRow = new QHBoxLayout;
    cameraRow->setContentsMargins(20, 0, 20, 0);
    cameraRow->addWidget(cameraButton);
    column->addLayout(cameraRow);

    if (pad) {
        column->addSpacing(20);
        shareStationButton = new RoundedButton(brand, std::nullopt, std::nullopt, 60.0, std::nullopt, 18, 12, false, false, content);
        shareStationButton->setText(localizedString(QStringLiteral("This %@ is a Share Station")).replace(QStringLiteral("%@"), device));
        // The event as it was when the screen was built decides.
        const Event built = *event;
        QPointer<ShareStationPrelaunchViewController> self(this);
        shareStationButton->onTouchUpInside = [self, built](UIClosureButton*) {
            // An event without actions ends the tap at the alert: no role is set or saved and the
            // operator stays on this screen.
            if (built.settings.actions.empty()) {
                auto* alert = new platform::ui::AlertController(
                    localizedString(QStringLiteral("No actions are turned on")),
                    localizedString(QStringLiteral("To use Share Station you must turn on at least one action, such as AirDrop.")));
                alert->addAction({localizedString(QStringLiteral("OK")), platform::ui::AlertController::ActionStyle::cancel, {}});
                // The alert is created without a parent, so when the screen is gone and cannot
                // present it, it has to be deleted here.
                if (self) self->present(alert, true);
                else alert->deleteLater();
                return;
            }
            chooseRole(AppRole::sharingStation);
        };
        auto* stationRow = new QHBoxLayout;
        stationRow->setContentsMargins(20, 0, 20, 0);
        stationRow->addWidget(shareStationButton);
        column->addLayout(stationRow);
    }
    column->addSpacing(60);
    column->addStretch();
}

}  // namespace tolva
