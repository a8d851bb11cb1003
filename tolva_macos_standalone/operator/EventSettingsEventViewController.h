#pragma once
// The "event" page of an event's settings: notes, the tool buttons, the
// attract screen's delay, face and idle settings, the start screen's
// messages and gallery button, the data-collection position and the exit
// passcode. Edits go into the cached records; the page saves the event and
// this device's settings whenever it goes, notes and the passcode at once.
// Main thread only.

#include "widgets/ViewFactory.h"
#include "platform/ui/ViewController.h"
#include "support/IsObserverOfMultipleTypes.h"

#include <QPointer>

class QScrollArea;
class QVBoxLayout;

namespace tolva {

class CardContainerViewController;
class UIClosureSegment;

// The segment rows' indicator: the accent at half strength over white.
QColor segmentRowBackgroundColor();

class EventSettingsEventViewController : public platform::ui::ViewController, public IsObserverOfMultipleTypes {
    Q_OBJECT
public:
    EventSettingsEventViewController(QString eventId, CardContainerViewController* cardContainerViewController);
    ~EventSettingsEventViewController() override;
    QString typeName() const override { return QStringLiteral("EventSettingsEventViewController"); }

    const QString eventId;
    QPointer<CardContainerViewController> cardContainerViewController;
    ViewFactory factory{20, 20};
    QPointer<QScrollArea> scrollview;
    QPointer<QWidget> contentView;
    QPointer<QLabel> galleryButtonDescription;

    void reloadContent();
    void dataCollectionPositionSegmentChanged(UIClosureSegment* sender);
    void galleryHomeSegmentChanged(UIClosureSegment* sender);
    void updateGalleryButtonDescription();

    static QString attractDelayText(float value, float maximum);
    static QString idleTimeoutText(float value, float maximum);
    // The passcode as the page shows it: one bullet per character.
    static QString maskedPasscode(const QString& passcode);

    void dataDidUpdate(const QVariantMap&, std::type_index, const QVariantMap&, const QVariantMap&) override { reloadContent(); }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void editNotes();
    void editCaptureMessage(bool line2);
    void editPasscode(bool offerClear);
    QVBoxLayout* column_ = nullptr;
};

}  // namespace tolva
