/*
 * Judges whether an event can run on this device, lists the findings as rows under a launch
 * button, and starts the event. loadParts() is the centre: it takes the event from the cache,
 * reads the upload status, battery, network, disk, gallery and camera, then builds the top view
 * and the rows from scratch and fills errorStrings. launch() refuses to go on while that list has
 * entries, so it acts on what the last rebuild found. Upload answers, network and battery
 * notifications, resizes and the alerts' buttons lead back to loadParts(). segmentIndex and
 * uploadCheckFailed live in the controller because they must outlast the widgets a rebuild throws
 * away.
 */
#include "operator/EventSettingsLaunchChecklistViewController.h"

#include "session/LocalizedStrings.h"
#include "services/Reachability.h"
#include "services/Presenter.h"
#include "services/ServiceSeams.h"
#include "widgets/StyleHelpers.h"
#include "capture/CurrentCamera.h"
#include "widgets/CardContainerViewController.h"
#include "model/AttractScreen.h"
#include "model/FirebaseBackedObject.h"
#include "model/Gallery.h"
#include "operator/EventLaunchChecks.h"
#include "operator/EventThumbnail.h"
#include "platform/devices/Battery.h"
#include "platform/devices/VolumeSpace.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Folders.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/ModalAlert.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"
#include "widgets/UIClosureSlider.h"

#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QGridLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace tolva {
namespace {

// 500 * 1024 * 1024 bytes. The test is strict, so exactly this much free space still passes. The
// storage row prints decimal units, where this limit reads as 524.3 MB.
constexpr qint64 storageLowBytes = 524288000;
// A fraction of a full charge, applied only while the device is unplugged. The battery row's
// advice spells out "40%" in its own text, so the two have to be changed together.
constexpr double batteryLowLevel = 0.4;
// Share of the gallery's media limit from which the uploads row warns. The percentage in that
// warning is computed from this value, so text and test stay in step.
constexpr double galleryAlmostFullFraction = 0.75;

// Not translated; it is put into translated sentences in place of their %@.
QString deviceWord() { return platform::ui::ScreenMetrics::isPad() ? QStringLiteral("iPad") : QStringLiteral("iPhone"); }

// Makes rich text for a row's value, so the row has to be added with attributed set. Escaping
// keeps characters such as < or & in a translation from being read as markup.
QString colored(const QString& text, const QColor& color) {
    return QStringLiteral("<div align=\"right\" style=\"color:%1\">%2</div>").arg(color.name(), text.toHtmlEscaped());
}

// "email, text and QR code." as the uploads row lists the sharing actions.
QString sharingList(const QStringList& names) {
    // A single name takes no "and". Longer lists put a comma after each name but the last: two
    // names give "email, and text.", three give "email, text, and QR code.". An empty list gives
    // an empty string, which sharingSentence() avoids by returning earlier.
    if (names.size() == 1) return names.first() + QStringLiteral(".");
    QString out;
    for (int i = 0; i < names.size(); ++i)
        out += (i == names.size() - 1) ? QStringLiteral("and ") + names[i] + QStringLiteral(".") : names[i] + QStringLiteral(", ");
    return out;
}

QString sharingSentence(const EventSettings& settings) {
    QStringList names;
    // The set's own order of the sharing actions.
    for (const QString& action : settings.actions) {
        // An action other than these three adds no name. If the set holds nothing but such
        // actions, the sentence says that sharing is off.
        if (action == QLatin1String("email")) names << localizedString(QStringLiteral("email"));
        else if (action == QLatin1String("sms")) names << localizedString(QStringLiteral("text"));
        else if (action == QLatin1String("qrCode")) names << localizedString(QStringLiteral("QR code"));
    }
    if (names.isEmpty()) return localizedString(QStringLiteral("Sharing is turned off."));
    return localizedString(QStringLiteral("Guests can get their photos via ")) + sharingList(names);
}

// The label has no parent yet; it gets one when the caller adds it to a layout.
QLabel* centredLabel(const QString& text, const QFont& font) {
    QLabel* label = ViewFactory::makeLabel(text, greyAndAlertColors().black, font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

}  // namespace

EventSettingsLaunchChecklistViewController::EventSettingsLaunchChecklistViewController(
    QString eventId, CardContainerViewController* cardContainerViewController)
    : eventId(std::move(eventId)), cardContainerViewController(cardContainerViewController) {
    // The container exists before the view does, without a parent. viewDidLoad() puts it into the
    // scroll area, whose content then owns it.
    partsContainer = new QWidget;
    partsLayout_ = new QVBoxLayout(partsContainer);
    partsLayout_->setContentsMargins(0, 0, 0, 0);
    partsLayout_->setSpacing(0);
}

// If the view was never loaded, partsContainer still has no parent and is deleted here. Once it
// has a parent, that parent deletes it, and a second delete would be an error.
EventSettingsLaunchChecklistViewController::~EventSettingsLaunchChecklistViewController() {
    tokens_.clear();
    if (partsContainer && !partsContainer->parent()) delete partsContainer;
}

// Builds the callback for both places that start a check. The weak pointer is needed because the
// checker is shared and can answer after this page is gone. A known status that did not come from
// the backend causes no rebuild here: both callers run loadParts() right after checkStatus(), and
// that reads the checker's current status itself.
UploadTokenStatusChecker::Completion EventSettingsLaunchChecklistViewController::statusCompletion() {
    QPointer<EventSettingsLaunchChecklistViewController> weak(this);
    return [weak](const UploadTokenStatusChecker::UploadTokenStatus& status, bool fromBackend, const std::optional<API::FetcherError>&,
                  const std::optional<UploadTokenResponse>&) {
        if (!weak) return;
        // Setting the flag separates "no answer came" from "still waiting", which share the status
        // unknown. With it set, loadParts() leaves the launch button enabled and the uploads row
        // reads "Not checked".
        if (status.kind == UploadTokenStatusChecker::UploadTokenStatus::Case::unknown) {
            // The check is over without an answer: say so instead of waiting.
            weak->uploadCheckFailed = true;
            weak->loadParts();
        } else if (fromBackend) {
            // The new status is not passed on; loadParts() fetches it from the shared checker.
            weak->loadParts();
        }
    };
}

// Builds the fixed frame once: the scroll area for the rows and the layout that later takes the
// top view. What depends on the event is left to loadParts(), which can run many times.
void EventSettingsLaunchChecklistViewController::viewDidLoad() {
    QWidget* root = view();
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, Qt::white);
    root->setPalette(pal);
    root->setAutoFillBackground(true);
    // Sends the view's resize events through eventFilter().
    root->installEventFilter(this);

    viewLayout_ = new QVBoxLayout(root);
    viewLayout_->setContentsMargins(0, 0, 0, 0);
    viewLayout_->setSpacing(0);
    scrollViewContainer = new QWidget(root);
    auto* containerLayout = new QVBoxLayout(scrollViewContainer);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(scrollViewContainer);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 150);
    contentLayout->setSpacing(0);
    // Adding the container reparents it, which ends the destructor's duty to delete it.
    contentLayout->addWidget(partsContainer);
    // The content grows to the viewport's height, so without this stretch a short list would be
    // spread out instead of staying at the top.
    contentLayout->addStretch(1);
    scroll->setWidget(content);
    containerLayout->addWidget(scroll);
    // The stretch factor hands the scroll area the height that the top view leaves. buildTopView()
    // inserts its widget at index 0, above this one.
    viewLayout_->addWidget(scrollViewContainer, 1);

    // Stands in for the content until loadParts() deletes it.
    spinnerView = addSpinnerView(root, true, Qt::white);

    // The check starts first and the page is then drawn with whatever status is known at that
    // moment. A later answer redraws it through the completion.
    UploadTokenStatusChecker::shared().checkStatus(eventId, statusCompletion());
    loadParts();
}

// Registers for the changes that can alter a row while the page is on screen. Delivery is on the
// main queue because the handlers rebuild widgets, which Qt allows only on the main thread.
void EventSettingsLaunchChecklistViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    auto& center = platform::NotificationCenter::defaultCenter();
    auto main = platform::DispatchQueue::main();
    QPointer<EventSettingsLaunchChecklistViewController> weak(this);
    auto rebuild = [weak](const platform::Notification&) {
        if (weak) weak->loadParts();
    };
    // Emptying the list first keeps a second appearance from holding two sets of registrations,
    // which would rebuild the page twice for one change.
    tokens_.clear();
    // Back online, the earlier upload answer may no longer hold, so this asks again. Going offline
    // and the battery changes below only need the rows redrawn.
    tokens_.push_back(center.addObserver(QString::fromLatin1(Reachability::wentOfflineToOnline), nullptr, main,
                                         [weak](const platform::Notification&) {
                                             if (weak) weak->refreshUploadTokenStatus();
                                         }));
    tokens_.push_back(center.addObserver(QString::fromLatin1(Reachability::wentOnlineToOffline), nullptr, main, rebuild));
    tokens_.push_back(center.addObserver(platform::Battery::levelDidChangeNotification, nullptr, main, rebuild));
    tokens_.push_back(center.addObserver(platform::Battery::stateDidChangeNotification, nullptr, main, rebuild));
    Event::observersOfMultipleTypes().addObserver(this);
}

void EventSettingsLaunchChecklistViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Ends the registrations made in viewWillAppear(), which makes them anew when the page comes
    // back.
    tokens_.clear();
}

// Rebuilds after the view changes size. The rebuild is queued rather than run here because it
// deletes and creates child widgets, which should not happen while their parent is still handling
// the resize. It also moves the close button, whose place is computed from the view's width. The
// event goes on to the base class, so nothing is swallowed.
bool EventSettingsLaunchChecklistViewController::eventFilter(QObject* watched, QEvent* event) {
    // A new size compares the attract screen again.
    if (event->type() == QEvent::Resize && isViewLoaded() && watched == view() && isVisible())
        platform::DispatchQueue::main()->async([weak = QPointer(this)] {
            if (weak) weak->loadParts();
        });
    return ViewController::eventFilter(watched, event);
}

// Starts a new upload check and shows the page as waiting. The status and the flag are reset
// before checkStatus(): if the completion ran within that call and reported a failure, a later
// reset would wipe it out. With unknown and no failure, loadParts() shows the spinner and "Please
// wait...".
void EventSettingsLaunchChecklistViewController::refreshUploadTokenStatus() {
    UploadTokenStatusChecker::shared().setUploadTokenStatus(UploadTokenStatusChecker::UploadTokenStatus::unknown());
    uploadCheckFailed = false;
    UploadTokenStatusChecker::shared().checkStatus(eventId, statusCompletion());
    loadParts();
}

void EventSettingsLaunchChecklistViewController::segmentChanged(int index) {
    // Kept outside the control because a rebuild makes a new one, which buildTopView() starts at
    // this index.
    segmentIndex = index;
    updateLaunchButtonTitle();
}

// Index 0 means the event runs on this device; another index opens the share station. launch()
// tests the same index, so the title and the action agree.
void EventSettingsLaunchChecklistViewController::updateLaunchButtonTitle() {
    if (!launchButton) return;
    launchButton->setText(segmentIndex != 0 ? localizedString(QStringLiteral("Open Share Station"))
                                            : localizedString(QStringLiteral("Start Event")));
}

// Replaces the part above the rows: picture, question, segments and launch button. loadParts()
// calls it on each rebuild. statusUnknown selects a spinner in place of the button's title;
// disabling the button is left to loadParts().
void EventSettingsLaunchChecklistViewController::buildTopView(bool statusUnknown) {
    const bool pad = platform::ui::ScreenMetrics::isPad();
    const int m = int(factory.marginHorizontal), s = int(factory.itemSpacingVertical);
    if (topView) {
        // The launch button in it may be the sender of this rebuild.
        viewLayout_->removeWidget(topView);
        // Deletion waits for the event loop, so the old view is hidden at once to keep it from
        // showing together with its replacement.
        topView->hide();
        topView->deleteLater();
    }
    topView = new QWidget(view());
    auto* column = new QVBoxLayout(topView);
    column->setContentsMargins(0, s, 0, s);
    column->setSpacing(0);

    auto* image = new QLabel(topView);
    const int side = pad ? 80 : 60;
    image->setFixedSize(side, side);
    image->setObjectName(QStringLiteral("eventImage"));
    // If the event is no longer cached, the label stays blank but keeps its fixed size, so the
    // layout does not shift.
    if (const auto found = Event::cache().constFind(eventId); found != Event::cache().constEnd()) loadThumbnail(*found, image);
    column->addWidget(image, 0, Qt::AlignHCenter);
    column->addSpacing(s);

    QLabel* title = centredLabel(localizedString(QStringLiteral("Launch Event")), idiomFont(24, QFont::DemiBold));
    title->setContentsMargins(m, 0, m, 0);
    column->addWidget(title);
    column->addSpacing(s);
    QLabel* question = centredLabel(localizedString(QStringLiteral("How would you like to run your event?")), idiomFont(16));
    question->setContentsMargins(int(1.5 * m), 0, int(1.5 * m), 0);
    column->addWidget(question);
    column->addSpacing(s / 2);

    const QStringList segments{formatLocalized(localizedString(QStringLiteral("This %@")), {deviceWord()}),
                               localizedString(QStringLiteral("Use Share Station"))};
    segmentControl = new UIClosureSegment(segments, segmentIndex, topView);
    segmentControl->setFixedHeight(60);
    // The radius is half the fixed height of 60, which makes the ends fully round; change both
    // together.
    segmentControl->setStyleSheet(QStringLiteral("background-color: #F2F2F2; border-radius: 30px;"));
    QPointer<EventSettingsLaunchChecklistViewController> weak(this);
    segmentControl->onValueChanged = [weak](UIClosureSegment* control) {
        if (weak) weak->segmentChanged(control->selectedSegmentIndex());
    };
    auto* segmentRow = new QHBoxLayout;
    segmentRow->setContentsMargins(m, 0, m, 0);
    segmentRow->addWidget(segmentControl);
    column->addLayout(segmentRow);
    column->addSpacing(s);

    launchButton = new RoundedButton(accountBrandColor3(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, 18, 12);
    // The handler receives the base type, but its sender is the RoundedButton made just above, so
    // the static_cast holds. Passing false means a tap while offline asks first.
    launchButton->onTouchUpInside = [weak](UIClosureButton* button) {
        if (weak) weak->launch(static_cast<RoundedButton*>(button), false);
    };
    if (statusUnknown) {
        // The spinner is 20 smaller than the button's default height, which leaves 10 free above
        // and below.
        const int spinnerSide = int(RoundedButton::defaultHeight()) - 20;
        auto* spinner = new SpinnerView(true, QSize(spinnerSide, spinnerSide), launchButton);
        spinner->setObjectName(QStringLiteral("launchSpinner"));
        auto* centre = new QHBoxLayout(launchButton);
        centre->setContentsMargins(0, 0, 0, 0);
        centre->addWidget(spinner, 0, Qt::AlignCenter);
    } else {
        launchButton->setAccessibleName(QStringLiteral("Start Event"));
        updateLaunchButtonTitle();
    }
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(int(1.5 * m), 0, int(1.5 * m), 0);
    buttonRow->addWidget(launchButton);
    column->addLayout(buttonRow);

    // The old top view has left the layout by now, so index 0 is again the place above the scroll
    // area.
    viewLayout_->insertWidget(0, topView);
}

// Rebuilds the whole page from current facts, so callers need not say what changed. The facts are
// gathered once at the top and used for both the header and the rows, which keeps the two from
// disagreeing. It does nothing before the view is loaded, and it builds nothing when the event is
// not in the cache.
void EventSettingsLaunchChecklistViewController::loadParts() {
    WLog(QStringLiteral("EventSettingsLaunchChecklistViewController loadParts()"));
    if (!isViewLoaded()) return;
    if (spinnerView) {
        delete spinnerView.data();
        spinnerView = nullptr;
    }
    // Emptied at the start because each rebuild adds its own findings; otherwise solved problems
    // would keep blocking launch().
    errorStrings.clear();
    const auto found = Event::cache().constFind(eventId);
    if (found == Event::cache().constEnd()) return;
    // A copy, so the rest of the method does not depend on the cache's iterator staying valid.
    const Event event = *found;

    using Kind = UploadTokenStatusChecker::UploadTokenStatus::Case;
    const UploadTokenStatusChecker::UploadTokenStatus status = UploadTokenStatusChecker::shared().uploadTokenStatus();
    // True only while an answer is still expected. A check that ended without one also has the
    // status unknown, but uploadCheckFailed takes it out of the waiting state.
    const bool statusUnknown = status.kind == Kind::unknown && !uploadCheckFailed;
    // Has to come before the button is disabled further down, since it creates the launchButton
    // that line uses.
    buildTopView(statusUnknown);

    // takeAt() hands over the layout item but not its widget, so both are deleted. Without this
    // the new rows would be added below the old ones.
    while (QLayoutItem* item = partsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }

    // The status's own text is used if it has one; the general sentence stands in otherwise. An
    // entry here makes launch() show the alert instead of starting.
    if (status.kind == Kind::bad)
        errorStrings << status.value.value_or(localizedString(
            QStringLiteral("Please check your internet connectivity, and if this is a free event check if it is full.")));
    if (statusUnknown) launchButton->setEnabled(false);

    // The facts of this build.
    const platform::Battery::Reading battery = platform::Battery::shared().reading();
    const bool batteryUnplugged = battery.state == platform::Battery::State::unplugged;
    // A negative level means there is no reading and does not count as low. Unplugged at 0.39 is
    // low, at 0.40 it is not, and a plugged-in device at 0.10 is not low either.
    const bool batteryLow = batteryUnplugged && battery.level >= 0 && battery.level < batteryLowLevel;
    const std::optional<bool> onlineState = Reachability::shared().state();
    if (!onlineState)
        WLog(QStringLiteral("Reachability isOnline: WARNING, accessing reachability before first monitor path update. Returning offline"));
    // Before the first network report the state is empty, which counts as offline.
    const bool online = onlineState.value_or(false);
    const bool uploadsOn = event.settings.brismereEnabled;
    // Being offline is worth a warning only if the event uploads its media.
    const bool offlineWithUploads = !online && uploadsOn;
    const std::optional<qint64> freeBytes = platform::VolumeSpace::availableBytes(platform::Folders::applicationSupport());
    // If the free space cannot be read, storage is not reported as low and the row shows "N/A".
    const bool storageLow = freeBytes && *freeBytes < storageLowBytes;
    const std::optional<EventLaunchProblem> launchProblem = EventLaunchChecks::shared().problemOf(event);
    const std::vector<EventAssetType> missingAssets = EventLaunchChecks::shared().missingAssetsOf(event);
    const bool eventIssue = launchProblem || !missingAssets.empty();
    const bool templatesOK = templatesHavePhotoAreas(event);
    std::optional<Gallery> gallery;
    // A gallery that is not in the cache is treated like none: the checks of its date, its limit
    // and its forced attract screen are then all false.
    if (event.galleryId) {
        const auto g = Gallery::cache().constFind(*event.galleryId);
        if (g != Gallery::cache().constEnd()) gallery = *g;
    }
    // The attract screen's pixels against the screen in points and in
    // pixels (points times scale), as the chooser compares them.
    const QRect bounds = platform::ui::ScreenMetrics::mainScreenBounds();
    const double scale = platform::ui::ScreenMetrics::scale();
    const std::optional<AttractScreen> attract = attractScreen(event);
    const bool galleryForces = gallery && gallery->forcedAttractScreenId();
    // Both sides must match exactly, in the same orientation. With bounds of 1024 x 768 at scale
    // 2, sizes of 1024 x 768 and 2048 x 1536 fit, while 768 x 1024 does not.
    auto fits = [&](double w, double h) {
        return (w == bounds.width() && h == bounds.height()) || (w == bounds.width() * scale && h == bounds.height() * scale);
    };
    // No mismatch is reported when the gallery forces an attract screen.
    const bool attractMismatch = attract && !galleryForces && !fits(attract->sizePixels.width(), attract->sizePixels.height());
    const std::set<EventSettings::CaptureType> captureTypes = event.settings.captureTypes(event);
    // The camera is asked only if the event has slow motion among its capture types; otherwise its
    // shutter speed does not matter here.
    const bool slowShutter = captureTypes.count(EventSettings::CaptureType::slowmo) &&
                             CurrentCamera::isShutterSlowerThanSixtieth(EventSettings::CaptureType::slowmo);
    const QDateTime now = platform::Clock::shared().currentDate();
    // The comparison is strict, so the exact moment of addUntil still counts as in time. A gallery
    // without a quota or without a date never passes it.
    const bool addUntilPassed = gallery && gallery->quota && gallery->quota->addUntil && now > *gallery->quota->addUntil && uploadsOn;
    // Needs a good status and a gallery with a limit. With a limit of 200, 150 items give 0.75 *
    // 200 = 150 and trigger the warning; 149 do not.
    const bool galleryAlmostFull = status.kind == Kind::good && gallery && gallery->quota && gallery->quota->mediaCount &&
                                   double(gallery->mediaCount) >= galleryAlmostFullFraction * double(*gallery->quota->mediaCount);
    // Chooses the header's colour: one of these turns it red. Milder findings, such as being
    // unplugged with enough charge, being offline with uploads on or a gallery that is nearly
    // full, leave it yellow.
    const bool severe = batteryLow || storageLow || addUntilPassed || !templatesOK || eventIssue || slowShutter ||
                        attractMismatch || status.kind == Kind::bad;

    // The header's number. Low charge is not added separately because it implies unplugged, which
    // is already counted. Unplugged at 55% and offline with uploads on gives 2 in yellow; the same
    // at 30% is still 2, but red. A failed check counts only with uploads on, as the uploads row
    // warns about it only then.
    int count = int(batteryUnplugged) + int(offlineWithUploads) + int(storageLow) + int(eventIssue) + int(!templatesOK) +
                int(slowShutter) + int(attractMismatch) + int(addUntilPassed) + int(status.kind == Kind::bad) +
                int(galleryAlmostFull) + int(uploadCheckFailed && status.kind == Kind::unknown && uploadsOn);

    const QString headerTitle = statusUnknown ? localizedString(QStringLiteral("Please wait...")) : localizedString(QStringLiteral("Checklist"));
    QWidget* header = factory.makeSectionHeader(headerTitle, count, count == 0,
                                                severe ? surfaceColors().red : surfaceColors().yellow, nullptr);
    header->setObjectName(QStringLiteral("checklistHeader"));
    partsLayout_->addWidget(header);
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: #D8D8D8;"));
    partsLayout_->addWidget(line);

    // Adds one row at the end of the list, so the order of the calls is the order on screen. It
    // returns the widget for callers that adjust the row afterwards, as the capture row does. Set
    // attributed only for a value made by colored().
    auto addRow = [&](const QString& title, const QString& value, bool error, bool warning, std::optional<QString> detail,
                      bool attributed = false) {
        NavigationRow row;
        row.title = title;
        row.titleColor = greyAndAlertColors().black;
        row.accessory = attributed ? NavigationRowAccessory::makeAttributedText(value) : NavigationRowAccessory::makeText(value);
        row.error = error;
        row.warning = warning;
        row.detail = std::move(detail);
        row.detailColor = greyAndAlertColors().mediumGrey;
        row.padded = true;
        QWidget* w = factory.makeNavigationRow(row);
        w->setObjectName(title);
        partsLayout_->addWidget(w);
        return w;
    };

    // 1. Event can start.
    {
        // Of the findings above, only these turn the answer to "No"; a slow shutter or a low
        // battery is shown in its own row.
        const bool no = eventIssue || !templatesOK || addUntilPassed;
        std::optional<QString> detail;
        // Only the first reason in this chain is named, so solving one can bring up the next. An
        // event with missing assets and a passed date mentions just the assets until they have
        // arrived.
        if (launchProblem) detail = message(*launchProblem);
        else if (!templatesOK)
            detail = localizedString(QStringLiteral("This event uses at least one template which has no photo areas in it. Remove this template from the event or edit the template on the website."));
        else if (!missingAssets.empty())
            detail = localizedString(QStringLiteral("Assets for this event have not finished downloading:")) + QStringLiteral(" ") +
                     listDescription(missingAssets) + QStringLiteral(". ") +
                     localizedString(QStringLiteral("These download automatically when you're connected to the internet."));
        else if (addUntilPassed)
            detail = localizedString(QStringLiteral("You cannot add to this event. Please open the event on the website."));
        // Puts the reason into the alert that launch() shows and so blocks the start.
        if (detail && !detail->isEmpty()) errorStrings << *detail;
        addRow(localizedString(QStringLiteral("Event can start")),
               no ? localizedString(QStringLiteral("No")) : localizedString(QStringLiteral("Yes")), no, false, detail);
    }
    // 2. Internet connection.
    addRow(localizedString(QStringLiteral("Internet connection")),
           online ? localizedString(QStringLiteral("OK")) : localizedString(QStringLiteral("Offline")), false, offlineWithUploads,
           offlineWithUploads ? std::optional(localizedString(QStringLiteral(
                                    "Uploads, emails, and texts will be stored while offline. To send them later when connected, leave the app open.")))
                              : std::nullopt);
    // 3. Gallery uploads.
    {
        const QString base = localizedString(QStringLiteral("Media will be uploaded.")) + QStringLiteral(" ") + sharingSentence(event.settings);
        QString value;
        QColor color;
        bool error = false, warning = false;
        QString detail = base;
        // The order of the branches matters. Uploads being off hides any status, and the failed
        // check must be tested before plain unknown, or it would read "Checking..." for good. A
        // branch that does not set detail keeps the base sentence.
        if (!uploadsOn) {
            value = localizedString(QStringLiteral("Turned off"));
            color = greyAndAlertColors().darkGrey;
            detail = localizedString(QStringLiteral("Sharing actions will be unavailable because media will not be uploaded."));
        } else if (status.kind == Kind::bad) {
            value = localizedString(QStringLiteral("Problem"));
            color = greyAndAlertColors().alertRed;
            error = true;
            detail = status.value.value_or(localizedString(QStringLiteral(
                         "Please check your internet connectivity, and if this is a free event check if it is full."))) +
                     QStringLiteral(" ") +
                     localizedString(QStringLiteral("Alternatively you can turn off uploads to Brismere in event settings."));
            // The alert gets this longer text too, with the advice on turning uploads off.
            errorStrings << detail;
        } else if (status.kind == Kind::unknown && uploadCheckFailed) {
            value = localizedString(QStringLiteral("Not checked"));
            color = greyAndAlertColors().darkGrey;
            warning = true;
            detail = localizedString(QStringLiteral("Uploads could not be checked.")) + QStringLiteral(" ") + base;
        } else if (status.kind == Kind::unknown) {
            value = localizedString(QStringLiteral("Checking..."));
            color = greyAndAlertColors().mediumGrey;
        } else if (galleryAlmostFull) {
            value = localizedString(QStringLiteral("Warning"));
            color = greyAndAlertColors().darkGrey;
            warning = true;
            // The format's %d takes 0.75 * 100 = 75 and %% prints one percent sign, giving "75%".
            detail = formatLocalized(localizedString(QStringLiteral(
                                         "Your gallery is more than %d%% full. Once it is full, uploads and sharing (text, email) will no longer function. Please check your account on Tolva.Events for more information.")),
                                     {QString::number(int(galleryAlmostFullFraction * 100))});
        } else {
            value = localizedString(QStringLiteral("On"));
            color = accountBrandColor3();
        }
        addRow(localizedString(QStringLiteral("Brismere uploads")), colored(value, color), error, warning, detail, true);
    }
    // 4. Attract screen.
    {
        std::optional<QString> detail;
        if (attractMismatch) {
            const QSizeF size = attract->sizePixels;
            // Width and height swapped means that turning the device would help. On a screen of
            // 768 x 1024 an attract screen of 1024 x 768 lands here; the screen is narrower than
            // high, so the text says "landscape".
            if (size.width() == bounds.height() && size.height() == bounds.width())
                detail = formatLocalized(localizedString(QStringLiteral("The attract screen %@ is made for %@ orientation - rotate your %@.")),
                                         {attract->name,
                                          bounds.width() < bounds.height() ? QStringLiteral("landscape") : QStringLiteral("portrait"),
                                          deviceWord()});
            else
                detail = formatLocalized(localizedString(QStringLiteral("The attract screen %@ isn't made for the screen size of this %@. It will not display correctly.")),
                                         {attract->name, deviceWord()});
        }
        addRow(localizedString(QStringLiteral("Attract screen")),
               attractMismatch ? localizedString(QStringLiteral("Problem")) : localizedString(QStringLiteral("OK")), attractMismatch, false,
               detail);
    }
    // 5. Battery level.
    {
        // A state other than unplugged reads as "Plugged in".
        const QString state = batteryUnplugged ? localizedString(QStringLiteral("Unplugged")) : localizedString(QStringLiteral("Plugged in"));
        // Rounded for display only: 0.396 prints as 40% but still counts as low, since that test
        // uses the unrounded level.
        const QString level = battery.level >= 0 ? QString::number(std::lround(battery.level * 100)) + QStringLiteral("%")
                                                  : QStringLiteral("N/A");
        // Low charge is marked as an error; merely unplugged is a warning. The second test
        // excludes the first, so the row never carries both marks.
        addRow(localizedString(QStringLiteral("Battery level")), state + QStringLiteral(", ") + level, batteryLow,
               batteryUnplugged && !batteryLow,
               localizedString(QStringLiteral("We recommend a battery level of at least 40% and for the device to be plugged in.")));
    }
    // 6. Camera speed.
    addRow(localizedString(QStringLiteral("Camera speed for slow-mo")),
           slowShutter ? localizedString(QStringLiteral("Slower than 1/60")) : localizedString(QStringLiteral("OK")), slowShutter, false,
           slowShutter ? std::optional(localizedString(QStringLiteral(
                             "Make sure your camera shutter speed is 1/60 or faster if you have slow-mo captures turned on")))
                       : std::nullopt);
    // 7. Capture types.
    {
        QStringList names;
        // The set is sorted by the enum's values, so the names come in that order and without
        // repeats.
        for (EventSettings::CaptureType t : captureTypes) names << captureTypeListName(t);
        const bool none = names.isEmpty();
        QWidget* captureRow =
            addRow(localizedString(QStringLiteral("Capture")), none ? localizedString(QStringLiteral("None")) : names.join(QStringLiteral(", ")),
                   none, false,
                   none ? std::optional(localizedString(QStringLiteral("Please turn on at least one capture type in the event."))) : std::nullopt);
        // A long list of capture types wraps at the row's trailing edge
        // instead of widening the row past the card; the title keeps its words.
        if (auto* grid = qobject_cast<QGridLayout*>(captureRow->layout())) {
            // Relies on the row being a grid with the title label in column 0 and the value label
            // in column 1. If a cell is empty or holds another kind of widget, that adjustment is
            // skipped and the row stays as it was made.
            auto* title = grid->itemAtPosition(0, 0) ? qobject_cast<QLabel*>(grid->itemAtPosition(0, 0)->widget()) : nullptr;
            auto* value = grid->itemAtPosition(0, 1) ? qobject_cast<QLabel*>(grid->itemAtPosition(0, 1)->widget()) : nullptr;
            if (title) title->setMinimumWidth(title->sizeHint().width());
            if (value) {
                value->setWordWrap(true);
                value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                value->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
            }
        }
    }
    // 8. Storage.
    addRow(localizedString(QStringLiteral("Device storage available")),
           freeBytes ? QLocale().formattedDataSize(*freeBytes, 1, QLocale::DataSizeSIFormat) : QStringLiteral("N/A"), storageLow, false,
           std::nullopt);

    // The close button.
    if (closeButton) delete closeButton.data();
    // Made anew on each rebuild and placed by hand, as it floats over the content outside the
    // layouts. With a view 400 wide and a button 40 wide, x is 400 - 20 - 40 = 340.
    closeButton = RoundShadowCloseButton::makeCloseButton(false, platform::ui::ScreenMetrics::isPad() ? 60 : 40, view());
    closeButton->button()->onTouchUpInside = [weak = QPointer(this)](UIClosureButton*) {
        if (weak && weak->cardContainerViewController) weak->cardContainerViewController->popCard();
    };
    closeButton->move(view()->width() - 20 - closeButton->width(), 20);
    // A child created under a parent that is already visible stays hidden until it is shown.
    // Raising it keeps it above the top view, which spans the same corner.
    closeButton->show();
    closeButton->raise();
}

// Starts the event in three stages: stop on known errors, ask about being offline, then store the
// choice and move on. The button is disabled first so a second tap cannot start it twice; after an
// alert's OK or Cancel, loadParts() supplies a new button. sender may be null.
void EventSettingsLaunchChecklistViewController::launch(RoundedButton* sender, bool ignoreOffline) {
    if (sender) sender->setEnabled(false);
    const auto found = Event::cache().constFind(eventId);
    if (found == Event::cache().constEnd()) return;
    QPointer<EventSettingsLaunchChecklistViewController> weak(this);

    // Uses the list from the last rebuild rather than checking anew. OK runs loadParts(), so
    // whatever has been solved by then drops out before the next try.
    if (!errorStrings.isEmpty()) {
        auto* alert = new ModalAlert(localizedString(QStringLiteral("You need to fix these before you can launch")),
                                     errorStrings.join(QStringLiteral("\n\n")), std::nullopt, assetImage(QStringLiteral("alert-red-triangle")),
                                     QList<ModalAlert::Button>{{localizedString(QStringLiteral("OK")), [weak](RoundedButton*) {
                                                                    if (weak) weak->loadParts();
                                                                }}});
        present(alert, false);
        return;
    }
    const std::optional<bool> onlineState = Reachability::shared().state();
    if (!onlineState)
        WLog(QStringLiteral("Reachability isOnline: WARNING, accessing reachability before first monitor path update. Returning offline"));
    // Asks only when the event uploads. ignoreOffline is set by "Continue Offline", without which
    // the second pass would ask the same question again.
    if (!onlineState.value_or(false) && found->settings.brismereEnabled && !ignoreOffline) {
        // A rebuild while the alert is open deletes this button. The weak pointer then turns null,
        // which launch() accepts.
        QPointer<RoundedButton> weakSender(sender);
        auto* alert = new ModalAlert(
            localizedString(QStringLiteral("You are offline")),
            localizedString(QStringLiteral("Photos & videos cannot be uploaded and emails & texts cannot be sent while offline. The app will store them in a queue and automatically upload them when internet access is available and the app is open. This happens automatically. You can see upload progress on the start screen.")),
            std::nullopt, assetImage(QStringLiteral("icon-cloud-off")),
            QList<ModalAlert::Button>{{localizedString(QStringLiteral("Continue Offline")),
                                       [weak, weakSender](RoundedButton*) {
                                           // Runs the whole method again, so the event lookup and
                                           // the error list are checked once more before starting.
                                           if (weak) weak->launch(weakSender, true);
                                       }},
                                      {localizedString(QStringLiteral("Cancel")), [weak](RoundedButton*) {
                                           if (weak) weak->loadParts();
                                       }}});
        present(alert, false);
        return;
    }

    Presenter* root = Presenter::shared();
    // Running on this device sets the role in the presenter and in the stored device settings. The
    // settings are optional and come as a copy, so the changed copy has to be written back. For
    // the share station no role is set here; the state passed at the end leads there.
    if (segmentIndex == 0) {
        if (root) root->setAppRole(AppRole::allInOne);
        if (std::optional<DeviceSettings> settings = Current::deviceSettings()) {
            settings->eventInProgressAppRole = AppRole::allInOne;
            Current::setDeviceSettings(settings);
        }
    }
    // Looked up again because the iterator from the start would not survive a change to the cache
    // during the calls above.
    const auto again = Event::cache().constFind(eventId);
    if (again != Event::cache().constEnd()) persistChanges(*again, false);
    // A replaceable hook that may be empty, hence the test before the call.
    if (ServiceSeams::shared().setEvent) ServiceSeams::shared().setEvent(eventId);
    Current::setIsPreviewMode(false);
    // Comes last, so the role, the event and the preview flag are in place before the next screen
    // is chosen. This device passes no state of its own; the share station names its pre-launch
    // state.
    if (root) root->loadNextViewController(segmentIndex == 0 ? std::nullopt : std::optional(AppState::shareStationPreLaunch()));
}

}  // namespace tolva
