#pragma once
// The card of capture-type buttons that the home screen shows when a guest
// walks up: one button per capture type the event offers, in a fixed order,
// plus an optional gallery button, in one horizontally scrolling row. A tap
// hands the type to the home screen. Operators may replace buttons by images
// of their own; a single type shows one "Start" button, which the hardware
// capture button also triggers. Around the slow-motion choice it drives the
// motion study. Main thread only.

#include "widgets/CardContainerViewController.h"
#include "model/Event.h"
#include "model/EventSettings.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QMap>
#include <QPointer>
#include <optional>

namespace tolva {

class ContentCenteringScrollView;
class GuestExperienceHomeViewController;
class GuestExperienceRootViewController;

enum class MediaSelectionButtonType { photo, boomerang, slowmo, video, gif, aiPhoto, gallery };
QString rawValue(MediaSelectionButtonType type);
std::optional<MediaSelectionButtonType> fromRawValue(platform::RawTag<MediaSelectionButtonType>, const QString& raw);
const QList<MediaSelectionButtonType>& allMediaSelectionButtonTypes();

// The event's capture-button images keyed by button type: none without
// branding images, or unless every one of them is downloaded.
std::optional<QMap<MediaSelectionButtonType, QString>> customButtonStoragePaths(const Event& event);

class GuestExperienceMediaSelectionViewController : public platform::ui::ViewController,
                                                    public CardDeclaresItHasNoKeyboardMovement {
    Q_OBJECT
public:
    using CustomButtons = QMap<MediaSelectionButtonType, QString>;
    GuestExperienceMediaSelectionViewController(CardContainerViewController* cardContainer,
                                                GuestExperienceRootViewController* guestRootVC,
                                                GuestExperienceHomeViewController* homeVC,
                                                std::optional<CustomButtons> customButtons, bool roamerMode);
    ~GuestExperienceMediaSelectionViewController() override;

    QPointer<GuestExperienceRootViewController> guestRootVC;
    QPointer<CardContainerViewController> cardContainer;
    QPointer<GuestExperienceHomeViewController> homeVC;
    QPointer<ContentCenteringScrollView> scrollview;
    bool hasNoKeyboardMovement() const override { return true; }
    bool motionPositiveCaseOccurred = false;
    const std::optional<CustomButtons> customButtonStoragePaths;
    const bool roamerMode;

    // The row as built, for the screens' own checks: each button's type, in order.
    struct BuiltButton {
        MediaSelectionButtonType type;
        QPointer<QWidget> view;    // the custom container or the card button
        QPointer<QWidget> tappable;  // what carries the identifier and takes the tap
        bool custom = false;
        QString title;
        bool iconShown = false;
    };
    const QList<BuiltButton>& builtButtons() const { return built_; }
    bool backgroundIsClear() const { return clearBackground_; }
    double rowHeight() const;
    double titleFontSize() const { return roamerMode ? 15 : 20; }

    // The tap actions.
    void tapped(MediaSelectionButtonType type, bool viaCustomImage);
    void openGallery();
    // The hardware capture button (its began phase).
    void captureEventBegan();

    QString typeName() const override { return QStringLiteral("GuestExperienceMediaSelectionViewController"); }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOut();
    std::optional<EventSettings::CaptureType> singleCaptureType_;
    QList<BuiltButton> built_;
    bool clearBackground_ = false;
    bool someCustomValid_ = false;
    platform::NotificationCenter::Token captureKeyToken_;
};

}  // namespace tolva
