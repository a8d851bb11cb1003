/*
 * Starts an event from its settings pages and builds the header those pages share. The header's
 * Launch Event and Preview buttons both go through launchEvent(), which first wants a ready camera
 * and then splits: a normal launch pushes the checklist card, a preview runs the event's checks
 * here and hands over to the root presenter. Events and galleries are read from their caches by
 * id, at the time of the call. Alerts and cards go to the card container, which the header's
 * closures hold weakly because they can outlive it.
 */
#include "operator/ViewFactoryLaunch.h"

#include "operator/EventThumbnail.h"
#include "support/DateHelpers.h"
#include "services/HSBeaconManager.h"
#include "session/LocalizedStrings.h"
#include "services/Presenter.h"
#include "services/ServiceSeams.h"
#include "widgets/StyleHelpers.h"
#include "capture/CameraSelection.h"
#include "widgets/CardContainerViewController.h"
#include "model/FirebaseBackedObject.h"
#include "model/Gallery.h"
#include "model/Template.h"
#include "operator/EventLaunchChecks.h"
#include "operator/EventSettingsLaunchChecklistViewController.h"
#include "operator/CameraSettingButton.h"
#include "support/AssetImages.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"
#include "support/WeakAsync.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tolva {
namespace {

// The container must not be null; launchEvent() returns before its first alert if it is. The OK
// action carries an empty handler, since there is nothing to do after the message.
void presentOKAlert(CardContainerViewController* container, const QString& title, const QString& message) {
    auto* alert = new platform::ui::AlertController(title, message);
    alert->addAction({localizedString(QStringLiteral("OK")), platform::ui::AlertController::ActionStyle::defaultStyle, {}});
    container->present(alert, true);
}

// Keeps the close button at the container's top-right corner and the help
// button centred on it at the leading edge, over the rest.
class CornerButtons : public QObject {
public:
    // The container is both parent and watched widget, so this object needs no other owner and
    // goes away with it. The first place() sets the positions without waiting for an event.
    CornerButtons(QWidget* container, QWidget* help, QWidget* close) : QObject(container), help_(help), close_(close) {
        container->installEventFilter(this);
        place(container);
    }
    // Returns false so that the container still handles its own resize and show. The cast holds
    // because the filter is installed on the container widget alone.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) place(static_cast<QWidget*>(watched));
        return false;
    }

private:
    // In a container 800 wide, a close button of 60 by 60 goes to x = 800 - 20 - 60 = 720 and y =
    // 20. A help button 30 high then goes to y = 20 + (60 - 30) / 2 = 35, which puts both centres
    // at 50.
    void place(QWidget* container) {
        if (!help_ || !close_) return;
        const QSize c = close_->size(), h = help_->size();
        close_->move(container->width() - 20 - c.width(), 20);
        help_->move(24, 20 + (c.height() - h.height()) / 2);
        // Siblings created later are stacked above these two buttons, and the header makes its
        // image and labels after them. Raising them on each placement keeps them visible and open
        // to taps.
        close_->raise();
        help_->raise();
    }
    QPointer<QWidget> help_;
    QPointer<QWidget> close_;
};

// A Tarnwell camera counts only when it is connected and has a connection date. One that falls
// short does not fail the check: the answer then depends on whether there is a current camera.
bool cameraReady() {
    if (const std::optional<TarnwellCameraFacts> dslr = CameraSelection::tarnwellCamera())
        if (dslr->connected && dslr->connectionDate) return true;
    return Current::camera() != nullptr;
}

}  // namespace

bool ViewFactoryLaunch::launchEvent(const QString& eventId, CardContainerViewController* cardContainer, bool preview) {
    if (!cardContainer) return false;
    if (!cameraReady()) {
        presentOKAlert(cardContainer, localizedString(QStringLiteral("Please try again in a moment")),
                       localizedString(QStringLiteral("The camera isn't ready, please try again.")));
        return false;
    }
    // The normal launch leaves the event's own checks aside and opens the checklist. Preview mode
    // is cleared first, so that a flag left by an earlier preview is not in force when the
    // checklist is built.
    if (!preview) {
        Current::setIsPreviewMode(false);
        cardContainer->pushCard(new EventSettingsLaunchChecklistViewController(eventId, cardContainer));
        return true;
    }
    const auto found = Event::cache().constFind(eventId);
    if (found == Event::cache().constEnd()) return false;
    // A copy, so that the checks below all judge the same state of the event, whatever happens to
    // the cache entry meanwhile.
    const Event event = *found;

    const QString cannotStart = localizedString(QStringLiteral("Oops, this event cannot be started"));
    const std::vector<EventAssetType> missing = EventLaunchChecks::shared().missingAssetsOf(event);
    // From here on the first failed check shows its alert and ends the launch, so the order
    // decides what the user reads. An event with neither capture types nor templates gets the
    // message about capture types only.
    if (const std::optional<EventLaunchProblem> problem = EventLaunchChecks::shared().problemOf(event)) {
        presentOKAlert(cardContainer, localizedString(QStringLiteral("Please try again in a moment")),
                       title(*problem) + QStringLiteral("\n\n") + message(*problem));
        return false;
    }
    if (!missing.empty()) {
        presentOKAlert(cardContainer, cannotStart,
                       localizedString(QStringLiteral("Assets for this event have not finished downloading:")) + QStringLiteral(" ") +
                           listDescription(missing) + QStringLiteral(". ") +
                           localizedString(QStringLiteral("Please check your internet connection and try again.")));
        return false;
    }
    if (event.settings.captureTypes(event).empty()) {
        presentOKAlert(cardContainer, cannotStart,
                       localizedString(QStringLiteral("Please turn on at least one capture type for this event and try again.")));
        return false;
    }
    if (event.templates().empty()) {
        presentOKAlert(cardContainer, cannotStart, localizedString(QStringLiteral("Please assign a valid template to this event and try again.")));
        return false;
    }
    // Needs the check above: an event without templates is already turned away with a message of
    // its own, so this one is about templates that exist but have no photo area.
    if (!templatesHavePhotoAreas(event)) {
        presentOKAlert(cardContainer, cannotStart,
                       localizedString(QStringLiteral("This event uses at least one template which has no photo areas in it. Remove this template from the event or edit the template on the website.")));
        return false;
    }
    // Looked up afresh instead of through the earlier iterator, which may not hold if the cache
    // changed since. An event that has left the cache is not persisted, but the preview goes on
    // with its id.
    const auto again = Event::cache().constFind(eventId);
    if (again != Event::cache().constEnd()) persistChanges(*again, false);
    // Preview mode, role and event are set before loadNextViewController(), so that they are in
    // place when the next screen is chosen.
    Current::setIsPreviewMode(true);
    Presenter* root = Presenter::shared();
    if (root) root->setAppRole(AppRole::allInOne);
    if (ServiceSeams::shared().setEvent) ServiceSeams::shared().setEvent(eventId);
    if (root) root->loadNextViewController();
    return true;
}

double ViewFactoryLaunch::closeButtonSize() { return platform::ui::ScreenMetrics::isPad() ? 60 : 40; }

// The cases run from strongest to weakest and the first match wins. With Brismere off, even an
// expired gallery gives the plain line about Brismere, not the red one.
std::optional<std::pair<QString, bool>> ViewFactoryLaunch::galleryExpiryLine(const QString& eventId) {
    const auto e = Event::cache().constFind(eventId);
    if (e == Event::cache().constEnd() || !e->galleryId) return std::nullopt;
    const auto g = Gallery::cache().constFind(*e->galleryId);
    if (g == Gallery::cache().constEnd()) return std::nullopt;
    const Gallery& gallery = *g;
    if (!e->settings.brismereEnabled) return std::pair{localizedString(QStringLiteral("Brismere is turned off")), false};
    if (gallery.expired.value_or(false)) return std::pair{localizedString(QStringLiteral("Gallery expired, cannot launch")), true};
    // Kind 3 takes the free event texts at the end. For other kinds the quota's last day for
    // adding comes before the gallery's expiry date, so a gallery with both shows only the former.
    if (gallery.expiryKind() != 3) {
        if (gallery.quota && gallery.quota->addUntil) {
            // Strictly later: at the very moment of addUntil the event still counts as open.
            if (platform::Clock::shared().currentDate() > *gallery.quota->addUntil)
                return std::pair{localizedString(QStringLiteral("You cannot add to this event. Please open the event on the website.")), true};
            return std::pair{formatLocalized(localizedString(QStringLiteral("You can add to this event until %@")),
                                             {shortDisplayString(*gallery.quota->addUntil)}),
                             false};
        }
        if (gallery.expiryDate)
            return std::pair{formatLocalized(localizedString(QStringLiteral("Gallery expires on %@")), {shortDisplayString(*gallery.expiryDate)}),
                             false};
        return std::pair{localizedString(QStringLiteral("No gallery expiry date set yet - no uploads")), false};
    }
    if (gallery.expiryDate)
        return std::pair{formatLocalized(localizedString(QStringLiteral("This free event's gallery expires on %@.")),
                                         {shortDisplayString(*gallery.expiryDate)}),
                         false};
    // Reached by kind 3 without an expiry date. An unknown number of days is shown as 0.
    return std::pair{formatLocalized(localizedString(QStringLiteral("Welcome to Tolva.Events! This free event's gallery will expire %d days after first photo/video is uploaded.")),
                                     {QString::number(gallery.numberOfDaysTilExpiry.value_or(0))}),
                     false};
}

QWidget* ViewFactoryLaunch::makeEventHeader(const ViewFactory& factory, const QString& eventId,
                                           CardContainerViewController* cardContainer, QObject* viewController,
                                           const std::optional<QString>& helpSlug) {
    const auto found = Event::cache().constFind(eventId);
    // An unknown event gives an empty widget, not null, so the caller can lay out the result
    // without a check. Like the full header, it has no parent and the caller must take it over.
    if (found == Event::cache().constEnd()) return new QWidget;
    const bool pad = platform::ui::ScreenMetrics::isPad();
    const int s = int(factory.itemSpacingVertical), m = int(factory.marginHorizontal);
    auto* container = new QWidget;
    // The closures below check these pointers at each tap, so a tap after the container or page is
    // gone does nothing.
    QPointer<CardContainerViewController> weakContainer(cardContainer);
    QPointer<QObject> weakPage(viewController);

    RoundShadowCloseButton* close = RoundShadowCloseButton::makeCloseButton(false, closeButtonSize(), container);
    close->setObjectName(QStringLiteral("closeButton"));
    close->button()->onTouchUpInside = [weakContainer](UIClosureButton*) {
        if (weakContainer) weakContainer->popCard();
    };
    auto* help = new UIClosureButton(container);
    help->setObjectName(QStringLiteral("helpButton"));
    help->setFixedSize(30, 30);
    help->setIcon(QPixmap::fromImage(tintedImage(assetImage(QStringLiteral("icon-help")), accountBrandColor1())));
    help->setIconSize(QSize(24, 24));
    help->onTouchUpInside = [weakPage, helpSlug](UIClosureButton*) {
        if (weakPage) HSBeaconManager::openArticle(helpSlug);
    };

    // Close 20 in from the top-right corner; help 24 in, centred on it.
    new CornerButtons(container, help, close);

    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(0, s, 0, s);
    column->setSpacing(0);
    const int side = pad ? 80 : 60;
    auto* image = new QLabel(container);
    image->setObjectName(QStringLiteral("eventImage"));
    image->setFixedSize(side, side);
    loadThumbnail(*found, image);
    column->addWidget(image, 0, Qt::AlignHCenter);
    column->addSpacing(s);

    QLabel* name = ViewFactory::makeLabel(found->name, greyAndAlertColors().black, idiomFont(pad ? 24 : 18, QFont::DemiBold));
    name->setAlignment(Qt::AlignHCenter);
    name->setContentsMargins(m, 0, m, 0);
    column->addWidget(name);
    column->addSpacing(s);

    // Only the pad fixes the height of the two buttons, at 60; elsewhere no height is passed.
    const std::optional<double> height = pad ? std::optional(60.0) : std::nullopt;
    auto* launch = new RoundedButton(accountBrandColor1(), std::nullopt, std::nullopt, height, std::nullopt, 18, 12);
    launch->setText(localizedString(QStringLiteral("Launch Event")));
    launch->setAccessibleName(QStringLiteral("Launch Event"));
    launch->setObjectName(QStringLiteral("Launch Event"));
    launch->setFixedWidth(277);
    // A refused launch leaves the button enabled, so the user can put the cause right and tap
    // again.
    launch->onTouchUpInside = [weakContainer, eventId](UIClosureButton* button) {
        if (!weakContainer) return;
        if (!launchEvent(eventId, weakContainer, false)) return;
        // Blocks a second tap from pushing a second checklist. The button comes back after one
        // second because this page stays under the checklist card and can be returned to. The
        // header may be gone by then, hence the weak pointer.
        button->setEnabled(false);
        QPointer<UIClosureButton> weakButton(button);
        asyncAfterIfAlive(platform::DispatchQueue::main(), 1.0, weakButton, [weakButton] {
            if (weakButton) weakButton->setEnabled(true);
        });
    };
    column->addWidget(launch, 0, Qt::AlignHCenter);
    column->addSpacing(s);

    auto* preview = new RoundedButton(tintOverWhite(accountBrandColor1(), 0.1), std::nullopt, std::nullopt, height, std::nullopt, 18, 12);
    preview->setText(localizedString(QStringLiteral("Preview")));
    preview->setTitleColor(accountBrandColor1());
    preview->setObjectName(QStringLiteral("Preview"));
    preview->setFixedWidth(277);
    // Unlike Launch Event, a started preview does not enable its button again, since launchEvent()
    // has already asked the root presenter for the next screen.
    preview->onTouchUpInside = [weakContainer, eventId](UIClosureButton* button) {
        if (!weakContainer) return;
        if (launchEvent(eventId, weakContainer, true)) button->setEnabled(false);
    };
    column->addWidget(preview, 0, Qt::AlignHCenter);

    // Without a line the gap above it is left out too, so the header ends right after Preview.
    if (const auto line = galleryExpiryLine(eventId)) {
        column->addSpacing(20);
        QLabel* label = ViewFactory::makeLabel(line->first, line->second ? greyAndAlertColors().alertRed : greyAndAlertColors().black,
                                  idiomFont(16, QFont::Bold));
        label->setObjectName(QStringLiteral("galleryExpiryLine"));
        label->setAlignment(Qt::AlignHCenter);
        label->setFixedWidth(277);
        // In a row of its own, so that the column asks its height at its own
        // width: a line of three rows is not cut to two.
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(label);
        row->addStretch(1);
        column->addLayout(row);
    }
    return container;
}

}  // namespace tolva
