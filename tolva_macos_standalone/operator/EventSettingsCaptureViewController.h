#pragma once
// The "capture" page of an event's settings: which capture types guests are
// offered, the countdown and sounds, the photo, GIF, boomerang, slow-motion
// and video options of the event, and a collapsible section of this device's
// camera settings. Every build reads the cached event and Current's device
// settings; every control writes straight back into them. Each edit is saved
// shortly after it is made (once a burst of edits has been quiet for
// saveDelay) and both records are saved again whenever the page goes.
// Main thread only.

#include "widgets/ViewFactory.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "support/IsObserverOfMultipleTypes.h"
#include "support/Throttler.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QScrollArea;

namespace tolva {

class CardContainerViewController;
class DeviceSettings;
class Event;
class UIClosureSegment;
class UIClosureSwitch;

class EventSettingsCaptureColumn;

class EventSettingsCaptureViewController : public platform::ui::ViewController, public IsObserverOfMultipleTypes {
    Q_OBJECT
public:
    EventSettingsCaptureViewController(QString eventId, CardContainerViewController* cardContainerViewController);
    ~EventSettingsCaptureViewController() override;
    QString typeName() const override { return QStringLiteral("EventSettingsCaptureViewController"); }

    static constexpr double saveDelay = 0.5;
    // The slow-motion camera is remade this long after the old one is gone.
    static constexpr double cameraRemakeDelay = 0.5;

    const QString eventId;
    QPointer<CardContainerViewController> cardContainerViewController;
    ViewFactory factory{20, 20};
    QPointer<QScrollArea> scrollview;
    QPointer<QWidget> contentView;
    QPointer<QLabel> videoQualityLabel;
    bool advanceCollapsed = true;
    std::vector<QPointer<QWidget>> viewsInAdvanced;
    // Where the content ends while the advanced section is open (its last
    // row) and while it is collapsed (its header).
    QPointer<QWidget> bottomConstraint;
    QPointer<QWidget> bottomConstraintAdvancedCollapsed;

    void notificationReceived();
    void build();
    void setAdvancedExpanded(bool expanded);
    void manualOrientationChanged(UIClosureSegment* sender);
    void cameraSpeedChanged(UIClosureSegment* sender);
    void liveviewDeviceChanged(UIClosureSegment* sender);
    void gifSpeedChanged(UIClosureSegment* sender);
    void videoQualityChanged(UIClosureSegment* sender);
    void refreshVideoQualityControl(UIClosureSegment* control);
    // The caret of the advanced header: turns it and opens or closes the section.
    void toggleAdvanced(QAbstractButton* caret);

    void dataDidUpdate(const QVariantMap&, std::type_index, const QVariantMap&, const QVariantMap&) override { build(); }

    // Frame rate shown for the unlimited slow-motion segment: the built-in
    // camera's highest under the fastest preset, 60 without a camera.
    static int unlimitedFrameRate();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    // The change handlers' writes: the cached event (the cache is stored
    // back even when the event is gone) and Current's device settings
    // (dropped without a record); both schedule a save.
    void changeEvent(const std::function<void(Event&)>& change);
    void changeDeviceSettings(const std::function<void(DeviceSettings&)>& change);
    void saveSoon();
    void save();

    void addCaptureTypes(const Event& event);
    void addCaptureSetup(const Event& event);
    void addPhotoOptions(const Event& event);
    void addGifOptions(const Event& event);
    void addSlowmoOptions(const Event& event);
    void addAdvanced();
    void aspectFitChanged(UIClosureSwitch* toggle);
    void wifiSearchChanged(UIClosureSwitch* toggle);
    void portraitModeTapped();
    void add(QWidget* element, int offset, int inset = 0);

    EventSettingsCaptureColumn* column_ = nullptr;
    std::vector<platform::NotificationCenter::Token> tokens_;
    std::unique_ptr<Throttler> saver_;
};

}  // namespace tolva
