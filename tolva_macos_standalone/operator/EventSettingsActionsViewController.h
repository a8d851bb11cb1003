#pragma once
// The "actions" page of an event's settings: which sharing actions guests
// are offered, whether this device prints, the event's cloud gallery (on or
// off, its address to open or copy, whether originals are uploaded, its
// facts and passcodes) and how this device prints (auto print and copies,
// QR code on prints, originals). Controls write the cached event and this
// device's settings; each edit is saved as it is made, and both records are
// saved again whenever the page goes. Main thread only.

#include "widgets/ViewFactory.h"
#include "widgets/KeyboardHelpers.h"
#include "platform/ui/ViewController.h"
#include "support/IsObserverOfMultipleTypes.h"

#include <QDate>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace tolva {

class CardContainerViewController;
class Event;
class ToolButton;
class UIClosureSegment;

class EventSettingsActionsViewController : public platform::ui::ViewController, public IsObserverOfMultipleTypes {
    Q_OBJECT
public:
    static constexpr const char* helpSlug = "23-event-action-settings";
    static constexpr const char* printingHelpSlug = "38-connect-a-printer";
    static constexpr double galleryFetchTimeoutSeconds = 15;
    static constexpr double galleryRebuildDelaySeconds = 0.2;

    EventSettingsActionsViewController(const QString& eventId, CardContainerViewController* container);
    ~EventSettingsActionsViewController() override;
    QString typeName() const override { return QStringLiteral("EventSettingsActionsViewController"); }

    const QString eventId;
    QPointer<CardContainerViewController> cardContainerViewController;
    ViewFactory factory{20, 20};
    QPointer<InsetScrollArea> scrollview;
    QPointer<QWidget> contentView;
    QPointer<KeyboardScrollHelper> keyboardScrollHelper;  // owned by the page's view
    QPointer<ToolButton> printToolButton;
    QPointer<UIClosureSwitch> autoPrintSwitch;

    // Rebuilds every row from the cached records; closes the settings when
    // the event, its gallery or the account's gallery tenant is missing.
    void build();
    // The gallery's web address from the gallery service, behind a spinner;
    // none on failure, time-out or a missing address. Dropped when the page
    // has gone.
    void fetchGalleryURL(const Event& event, const QString& tenantId, std::function<void(const std::optional<QUrl>&)> completion);
    bool textFieldShouldReturn(QLineEdit* field);
    void addQRToPrintsChanged(UIClosureSegment* sender);

    void dataDidUpdate(const QVariantMap&, std::type_index, const QVariantMap&, const QVariantMap&) override { build(); }

    // A passcode as the page shows it: its first character, then a bullet
    // for every further one.
    static QString maskedPasscode(const QString& passcode);
    // Whether an address may be opened or copied: http(s) on the scheme and
    // host of the configured gallery web site.
    static bool isGalleryServiceAddress(const QUrl& url);
    // Calendar days from `today` to the expiry date's day.
    static qint64 daysUntil(const QDateTime& expiry, const QDate& today);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void openGallery(const Event& event, const QString& tenantId);
    void copyGalleryLink(const Event& event, const QString& tenantId);
    void addGuestActions(const Event& event);
    void addGallerySection(const Event& event, const QString& tenantId);
    void addPrintSection();
    QVBoxLayout* column_ = nullptr;
};

}  // namespace tolva
