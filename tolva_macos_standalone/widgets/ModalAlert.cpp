/*
 * Builds a sheet with a title, optional texts and picture, and a row or column of buttons, and
 * offers ready-made alerts as static functions. The constructor only stores the contents; loadView
 * turns them into widgets, so settings such as buttonAxis have to be made before the view is
 * loaded. A button runs its own action first and then dismisses the sheet. The static functions
 * return a new alert and leave presenting it to the caller.
 */
#include "widgets/ModalAlert.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/ContextSlots.h"
#include "widgets/RoundedButton.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tolva {

namespace {
struct LiveviewSizeSlot {
    std::function<void(QSize)> tell;
};
}  // namespace

// Handed out by reference, so that a function can be assigned to it; needsLiveviewAspectFit calls
// it when one is set.
std::function<void(QSize)>& ModalAlert::liveviewSizeSeam() { return contextSlot<LiveviewSizeSlot>().tell; }

namespace {

// A white exclamation mark on a red triangle. Its bar and dot start at x 55 and are 10 wide, so
// both are centred at 60, right below the tip.
QImage alertTriangle() {
    QImage image(120, 104, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(greyAndAlertColors().alertRed);
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(60, 4), QPointF(116, 100), QPointF(4, 100)}));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(55, 34, 10, 40), 5, 5);
    p.drawEllipse(QRectF(55, 80, 10, 10));
    return image;
}

QLabel* alertLabel(const QString& text, double size, QFont::Weight weight) {
    auto* label = new QLabel(text);
    label->setFont(idiomFont(size, weight));
    // Black whatever the palette says, because loadView gives the sheet a fixed white background.
    label->setStyleSheet("color: black;");
    label->setWordWrap(true);
    return label;
}

// The empty function is enough for a button that just closes, since loadView dismisses the sheet
// after the action.
ModalAlert::Button noAction(const QString& key) { return {localizedString(key), [](RoundedButton*) {}}; }

}  // namespace

ModalAlert::ModalAlert(QString title, std::optional<QString> body, std::optional<QString> above,
                       std::optional<QImage> picture, std::optional<QList<Button>> list)
    : image(std::move(picture)),
      titleString(std::move(title)),
      bodyString(std::move(body)),
      buttons(std::move(list)),
      textAboveImage(std::move(above)) {
    modalPresentationStyle = platform::ui::PresentationStyle::pageSheet;
    modalInPresentation = true;
}

// Returns true whether or not the sheet closes; without a close button Escape leaves it open.
bool ModalAlert::escapePressed() {
    if (hasCloseButton) dismiss(true);
    return true;
}

void ModalAlert::loadView() {
    const int m = platform::ui::ScreenMetrics::isPad() ? 40 : 20;
    auto* v = new QWidget;
    v->setObjectName("modalAlert");
    // The selector limits the rule to the sheet itself; without it the background and rounding
    // would pass on to the child widgets.
    v->setStyleSheet("#modalAlert { background: white; border-radius: 12px; }");
    auto* box = new QVBoxLayout(v);
    box->setContentsMargins(m, 30, m, m);
    box->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    auto* title = alertLabel(titleString, 48, QFont::Bold);
    title->setObjectName("alertTitle");
    titleRow->addWidget(title, 1);
    auto* close = new UIClosureButton;
    close->setObjectName("alertClose");
    close->setText(QStringLiteral("✕"));
    close->setFixedSize(45, 45);
    // Half of 45 is 22.5, so a radius of 22 turns the square button into a disc.
    close->setStyleSheet(QString("QPushButton { background: white; color: %1; border-radius: 22px; border: 1px solid #E2E2E2;"
                                 " font-size: 20px; }")
                             .arg(brandColor1().name()));
    QPointer<ModalAlert> self(this);
    close->onTouchUpInside = [self](UIClosureButton*) {
        if (self) self->dismiss(true);
    };
    // Hidden, it still keeps its place beside the title.
    QSizePolicy keep = close->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    close->setSizePolicy(keep);
    close->setVisible(hasCloseButton);
    closeButton = close;
    titleRow->addWidget(close, 0, Qt::AlignTop);
    box->addLayout(titleRow);
    // The text above the image is shown only together with an image; without one it is ignored.
    if (image) {
        if (textAboveImage) {
            box->addSpacing(40);
            auto* above = alertLabel(*textAboveImage, 28, QFont::Normal);
            above->setObjectName("alertTextAboveImage");
            box->addWidget(above);
        }
        box->addSpacing(40);
        auto* picture = new QLabel;
        picture->setObjectName("alertImage");
        picture->setPixmap(QPixmap::fromImage(*image));
        picture->setAlignment(Qt::AlignCenter);
        picture->setMinimumHeight(100);
        box->addWidget(picture);
    }
    if (bodyString) {
        box->addSpacing(40);
        auto* body = alertLabel(*bodyString, 28, QFont::Normal);
        body->setObjectName("alertBody");
        box->addWidget(body);
    }
    // The stretch takes up the spare height, which keeps the buttons at the bottom with at least
    // 40 points above them.
    box->addStretch(1);
    box->addSpacing(40);
    auto* stack = new QBoxLayout(buttonAxis == Qt::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    stack->setSpacing(20);
    // An absent list counts as an empty one and gives a sheet without buttons in the stack.
    const QList<Button> list = buttons.value_or(QList<Button>());
    const double fontSize = platform::ui::ScreenMetrics::isPad() ? 30 : 24;
    for (int i = 0; i < list.size(); ++i) {
        // The last button gets the full colour and those before it a 10 % tint. For Cancel and OK
        // that is OK, a single button is always primary, and in needsLiveviewAspectFit it is
        // Cancel, which is listed last.
        const bool primary = i == list.size() - 1;
        auto* b = new RoundedButton(primary ? accountBrandColor3() : tintOverWhite(accountBrandColor1(), 0.1),
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, fontSize, 12);
        if (!primary) b->setTitleColor(accountBrandColor1());
        b->setText(list[i].title);
        // Copied, because the handler outlives the local `list`.
        auto action = list[i].action;
        // The action may delete the alert, so `self` is tested again before dismissing. The cast
        // holds because this handler is set only on a RoundedButton.
        b->onTouchUpInside = [self, action](UIClosureButton* button) {
            if (!self) return;
            if (action) action(static_cast<RoundedButton*>(button));
            if (self) self->dismiss(true);
        };
        built_ << b;
        stack->addWidget(b);
    }
    box->addLayout(stack);
    setView(v);
}

// `onOK` may be empty; the button then only closes the sheet. Otherwise it runs before the sheet
// is dismissed.
ModalAlert* ModalAlert::tooManyPrints(std::function<void()> onOK) {
    return new ModalAlert(localizedString("Too many prints"),
                          localizedString("You have reached the maximum number of prints."), std::nullopt,
                          alertTriangle(), QList<Button>{{localizedString("OK"), [onOK](RoundedButton*) {
                                                              if (onOK) onOK();
                                                          }}});
}

ModalAlert* ModalAlert::printProcessing(std::function<void()> onOK) {
    return new ModalAlert(localizedString("Print"), localizedString("Your print is processing!"), std::nullopt,
                          std::nullopt, QList<Button>{{localizedString("OK"), [onOK](RoundedButton*) {
                                                           if (onOK) onOK();
                                                       }}});
}

// Answers false for Cancel and true for OK. Closing the sheet by its close button or by Escape
// calls nothing, so a caller must not count on getting an answer.
ModalAlert* ModalAlert::betaFeatureConfirm(std::function<void(bool)> onConfirm) {
    return new ModalAlert(
        localizedString("Do you want to use this Beta feature?"),
        localizedString("Beta features can have issues that prevent the app from functioning correctly. Please report "
                        "all issues by hitting the '?' and then 'Ask Us'."),
        std::nullopt, alertTriangle(),
        QList<Button>{{localizedString("Cancel"), [onConfirm](RoundedButton*) {
                           if (onConfirm) onConfirm(false);
                       }},
                      {localizedString("OK"), [onConfirm](RoundedButton*) {
                           if (onConfirm) onConfirm(true);
                       }}});
}

ModalAlert* ModalAlert::cameraNotWritingJPGs() {
    return new ModalAlert(localizedString("Your camera is not writing JPGs"),
                          localizedString("Is your camera set to RAW only? It needs to make JPGs. You can set it to "
                                          "RAW+JPG, and the app will not download the RAW files."),
                          std::nullopt, alertTriangle(), QList<Button>{noAction("OK")});
}

ModalAlert* ModalAlert::cameraNeedsAttention() {
    return new ModalAlert(
        localizedString("Your camera needs your attention"),
        localizedString("To finish connecting your camera, please look at the back of your camera now."), std::nullopt,
        alertTriangle(), QList<Button>{noAction("OK")});
}

ModalAlert* ModalAlert::needsLiveviewAspectFit() {
    auto* alert = new ModalAlert(
        localizedString("Rotate your camera/iPad"),
        localizedString("Your camera and your iPad are at different orientations, and liveview aspect fit is turned "
                        "off. This will make it hard for guests to know where to stand. You should rotate your camera "
                        "or iPad. If you cannot, turn on liveview aspect fit."),
        std::nullopt, alertTriangle(),
        QList<Button>{{localizedString("Turn on liveview aspect fit"),
                       [](RoundedButton*) {
                           // Without device settings the change is skipped, but the liveview
                           // function below is still called.
                           if (auto settings = Current::deviceSettings()) {
                               settings->videoPreviewAspectFit = true;
                               // The changed settings are handed back before the liveview function
                               // is told, so that it runs with the new value already set.
                               Current::setDeviceSettings(settings);
                           }
                           if (const auto tell = liveviewSizeSeam()) tell(QSize(10, 10));
                       }},
                      noAction("Cancel")});
    // loadView reads this when it builds the stack, so it is set right after construction. The
    // long first title then has a line of its own instead of sharing a row with Cancel.
    alert->buttonAxis = Qt::Vertical;
    return alert;
}

ModalAlert* ModalAlert::requiresPhysicalInteraction() {
    auto* alert = new ModalAlert(
        localizedString("Your camera needs your attention"),
        localizedString("The camera had an error. If your camera has a physical switch for photo / video mode, try "
                        "switching it. For example, some cameras cannot take photos while in video mode."),
        std::nullopt, alertTriangle(), QList<Button>{noAction("OK")});
    alert->buttonAxis = Qt::Vertical;
    return alert;
}

ModalAlert* ModalAlert::tryAgainInAMoment(std::function<void()> onOK) {
    // The full stop is added after translation, so the text looked up must stay without one.
    return new ModalAlert(localizedString("Uh oh"), localizedString("Please try again in a moment") + ".", std::nullopt,
                          alertTriangle(), QList<Button>{{localizedString("OK"), [onOK](RoundedButton*) {
                                                              if (onOK) onOK();
                                                          }}});
}

// `buttonTitle` is shown as passed, without a lookup, so the caller has to translate it. An empty
// `action` leaves a button that only closes the sheet.
ModalAlert* ModalAlert::photoCaptureFailed(const QString& buttonTitle, std::function<void()> action) {
    auto* alert = new ModalAlert(
        localizedString("Photo capture failed"),
        localizedString("iOS failed to capture the photo. If you keep seeing this error, please reboot the iPad (swipe "
                        "to power off)."),
        std::nullopt, alertTriangle(), QList<Button>{{buttonTitle, [action](RoundedButton*) {
                                                         if (action) action();
                                                     }}});
    alert->buttonAxis = Qt::Vertical;
    return alert;
}

}  // namespace tolva
