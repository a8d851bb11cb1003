/*
 * Builds the overlay panel, banner and alert that screens put over their content, and offers a
 * fade-in and a font fit for widgets they already have. The panel and the banner are children of
 * the screen's view, and each gets a FollowParent that computes its place at once and again when
 * that view is resized. Texts and colours depend on the current event, preview mode, passcode
 * setting and session count, read once when the widget is built, so later changes don't reach a
 * widget already shown.
 */
#include "guest/GuestScreenHelpers.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "guest/GuestViewHelpers.h"
#include "model/DeviceSettingsGlobal.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ViewController.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "widgets/ModalAlert.h"
#include "widgets/RoundIconView.h"
#include "widgets/RoundedButton.h"
#include "support/WeakAsync.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace tolva {

namespace {

using platform::ui::ScreenMetrics;

// Places `view` again whenever its parent changes size.
class FollowParent : public QObject {
public:
    // The filter goes on the parent the view has at this moment, so the view must be given its
    // parent first. The object belongs to the view and is deleted with it.
    FollowParent(QWidget* view, std::function<void(QWidget*)> place) : QObject(view), view_(view), place_(std::move(place)) {
        if (view->parentWidget()) view->parentWidget()->installEventFilter(this);
        place_(view);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The current parent is compared, so after a move to another parent the old one's resizes
        // no longer place the view.
        if (view_ && watched == view_->parentWidget() && event->type() == QEvent::Resize) place_(view_);
        return false;
    }

private:
    QPointer<QWidget> view_;
    std::function<void(QWidget*)> place_;
};

QLabel* panelLabel(const QString& text, double size) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(idiomFont(size, QFont::DemiBold));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(greyAndAlertColors().white.name()));
    return label;
}

// Missing settings, no passcode and an empty passcode all count as not set, which selects the text
// about the device's own unlocking.
bool customExitPasscodeSet() {
    const std::optional<DeviceSettingsGlobal> settings = Current::deviceSettingsGlobal();
    return settings && settings->exitEventPasscode && !settings->exitEventPasscode->isEmpty();
}

}  // namespace

QWidget* showHowToGetBackAlert(platform::ui::ViewController* screen) {
    QWidget* root = screen->view();
    auto* container = new QWidget(root);
    container->setObjectName(QStringLiteral("howToGetBackPanel"));
    container->setAttribute(Qt::WA_StyledBackground, true);
    // The id selector limits the background and the rounded corners to the panel; a bare rule
    // would also style the labels and the button inside it.
    container->setStyleSheet(QStringLiteral("#howToGetBackPanel { background: rgba(0, 0, 0, 230); border-radius: 20px; }"));

    const std::optional<Event> event = Current::event();
    // Preview or launched is chosen from the mode, and the name falls back to a localized "n/a"
    // when there is no current event.
    const QString heading = localizedString(Current::isPreviewMode() ? QStringLiteral("Previewing event:")
                                                                     : QStringLiteral("Launched event:")) +
                            QLatin1Char(' ') + (event ? event->name : localizedString(QStringLiteral("n/a")));
    QLabel* title = panelLabel(heading, 24);
    title->setObjectName(QStringLiteral("howToGetBackTitle"));
    QLabel* second = panelLabel(
        localizedString(QStringLiteral("Press & hold two fingers on the screen to get back to event settings.")), 24);
    QLabel* third = panelLabel(
        localizedString(customExitPasscodeSet()
                            ? QStringLiteral("You'll be asked for the custom passcode you set.")
                            : QStringLiteral("You'll be asked to unlock the app the same way you unlock this device.")),
        14);
    third->setObjectName(QStringLiteral("howToGetBackPasscodeLine"));
    platform::ui::setAlpha(third, 0.7);
    third->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* button = new RoundedButton(accountBrandColor1(), std::nullopt, std::nullopt,
                                     ScreenMetrics::isPad() ? 60.0 : RoundedButton::defaultHeight(), std::nullopt, 18, 12,
                                     false);
    button->setText(localizedString(QStringLiteral("OK")));
    button->setAccessibleName(QStringLiteral("Got it"));
    QPointer<QWidget> weakContainer(container);
    button->onTouchUpInside = [weakContainer](UIClosureButton*) {
        if (!weakContainer) return;
        // The blocks of the fade run later, so each checks the panel again in case its screen has
        // removed it. Deletion waits for the end of the fade, and deleteLater leaves it to the
        // event loop.
        platform::ui::animate(0.3, [weakContainer] {
            if (weakContainer) platform::ui::setAlpha(weakContainer, 0);
        }, [weakContainer] {
            if (weakContainer) weakContainer->deleteLater();
        });
    };

    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(30, 20, 30, 20);
    layout->setSpacing(0);
    layout->addWidget(title);
    layout->addSpacing(10);
    layout->addWidget(second);
    layout->addSpacing(10);
    layout->addWidget(third);
    layout->addSpacing(20);
    layout->addWidget(button, 0, Qt::AlignHCenter);

    new FollowParent(container, [](QWidget* panel) {
        // A screen 390 wide gives a panel of 350, leaving 20 on each side; one 1024 wide is capped
        // at 500.
        const int width = std::min(ScreenMetrics::mainScreenBounds().width() - 40, 500);
        QLayout* l = panel->layout();
        // The labels wrap, so the needed height depends on the width just chosen; the plain size
        // hint could cut off or overstretch the text.
        const int height = l->hasHeightForWidth() ? l->totalHeightForWidth(width) : l->sizeHint().height();
        panel->setGeometry((panel->parentWidget()->width() - width) / 2, 160, width, height);
    });
    container->show();
    container->raise();
    return container;
}

RoundIconView* addPreviewAndOfflineIndicators(platform::ui::ViewController* screen) {
    const QString text = localizedString(QStringLiteral("PREVIEW MODE")) + QStringLiteral(" \u26A0\uFE0F\n") +
                         localizedString(QStringLiteral("No uploads, email, text, QR"));
    auto* banner = new RoundIconView(assetImage(QStringLiteral("icon-cloud-off")), text, brandColor1(), 0, false,
                                     ScreenMetrics::isPad() ? 80 : 60, screen->view());
    banner->setObjectName(QStringLiteral("previewModeBanner"));
    // From the fifth started session on the banner turns red; up to four it keeps the brand colour
    // and doesn't bounce.
    if (Current::startGuestSessionCount() >= 5) {
        const QColor white = greyAndAlertColors().white;
        // Only the background-color declarations are swapped in the existing style sheet, so the
        // rest of the banner's styling stays.
        banner->roundedView->setStyleSheet(banner->roundedView->styleSheet().replace(
            QRegularExpression(QStringLiteral("background-color: [^;]*;")),
            QStringLiteral("background-color: %1;").arg(greyAndAlertColors().alertRed.name())));
        banner->iconView->setPixmap(QPixmap::fromImage(
            RoundIconView::tinted(assetImage(QStringLiteral("alert-red-triangle")), QSize(20, 20), white)));
        banner->primaryColor = white;
        if (banner->label) banner->label->setStyleSheet(QStringLiteral("color: %1;").arg(white.name()));
        QPointer<QWidget> weak(banner);
        // The bounce starts two seconds later, by which time the screen may have closed, so the
        // banner is held weakly.
        asyncAfterIfAlive(platform::DispatchQueue::main(), 2.0, weak, [weak] {
            if (weak) addBounceAnimation(weak);
        });
    }
    new FollowParent(banner, [](QWidget* view) {
        // The banner takes its hinted size: a hint 300 wide in a parent 1000 wide starts at (1000
        // - 300) / 2 = 350.
        const QSize hint = view->sizeHint();
        const int top = ScreenMetrics::safeAreaInsets().top() + 20;
        view->setGeometry((view->parentWidget()->width() - hint.width()) / 2, top, hint.width(), hint.height());
    });
    banner->show();
    return banner;
}

void showLaunchEventRequiredAlert(platform::ui::ViewController* screen) {
    auto* alert = new ModalAlert(localizedString(QStringLiteral("PREVIEW MODE")),
                                 localizedString(QStringLiteral("To use this feature you need to launch the event.")),
                                 std::nullopt, std::nullopt,
                                 QList<ModalAlert::Button>{{localizedString(QStringLiteral("OK")), [](RoundedButton*) {}}});
    screen->present(alert, true);
}

void setAlphaAnimated(const QList<QWidget*>& views, bool animated) {
    if (!animated) return;
    // Present alphas are noted before the views are made transparent, so a view at 0.7 fades back
    // to 0.7 and not to 1. Null entries are skipped.
    QHash<QWidget*, double> remembered;
    for (QWidget* view : views) {
        if (!view) continue;
        remembered.insert(view, platform::ui::alpha(view));
        platform::ui::performWithoutAnimation([view] { platform::ui::setAlpha(view, 0); });
    }
    // Views can be deleted before the animation ends. The raw pointers in the map serve only as
    // lookup keys, after the guarded pointer has shown the view still exists.
    QList<QPointer<QWidget>> weak;
    for (QWidget* view : views) weak << view;
    platform::ui::animate(0.33, [weak, remembered] {
        for (const QPointer<QWidget>& view : weak)
            if (view) platform::ui::setAlpha(view, remembered.value(view.data(), 1.0));
    });
}

// The label must already have its final width, since the text is measured against it. If even the
// smallest step is too wide, that size is used and the text may still not fit.
void shrinkToFit(QLabel* label, const QFont& full) {
    QFont font = full;
    // A font set in pixels reports a point size of -1, so its pixel size is scaled instead.
    const bool inPixels = font.pointSizeF() <= 0;
    const double size = inPixels ? font.pixelSize() : font.pointSizeF();
    // Each step scales the full size, not the last one tried: 20 points gives 20, 19, 18 and so on
    // down to 12. The small tolerance keeps the 0.6 step from being lost to rounding in the
    // repeated subtraction.
    for (double scale = 1.0; scale >= 0.6 - 1e-9; scale -= 0.05) {
        // Pixel sizes are cut to whole numbers, so 15 at 0.95 becomes 14; the lower bound of 1 is
        // there because Qt refuses a size of 0.
        if (inPixels) font.setPixelSize(std::max(1, int(size * scale)));
        else font.setPointSizeF(size * scale);
        if (QFontMetrics(font).horizontalAdvance(label->text()) <= label->width()) break;
    }
    label->setFont(font);
}

}  // namespace tolva
