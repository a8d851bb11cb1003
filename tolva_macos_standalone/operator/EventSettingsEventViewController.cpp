/*
 * Builds the settings page for one event: notes, tool buttons, attract screen, start screen, data
 * collection and the exit passcode. viewDidLoad makes an empty scrolling column once, and
 * reloadContent empties and refills it from the cached Event, Gallery and StickerSet and from
 * Current's device and global settings. Edits travel the other way: a control or dialog changes a
 * copy of the cached record, assigns it back, and persistChanges then writes it out. Switches,
 * segments and dialogs persist at once, while the two sliders change only the cache and rely on
 * viewWillDisappear to persist. Dialog handlers hold the page weakly and the event by id, so an
 * edit can still be stored after the page is gone.
 */
#include "operator/EventSettingsEventViewController.h"

#include "operator/ViewFactoryLaunch.h"
#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "widgets/CardContainerViewController.h"
#include "guest/TextEntryViewController.h"
#include "model/FirebaseBackedObject.h"
#include "model/Gallery.h"
#include "model/StickerSet.h"
#include "model/Template.h"
#include "operator/EventLaunchChecks.h"
#include "operator/ToolButton.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/ContextSlots.h"
#include "widgets/NavigationController.h"
#include "widgets/UIClosureSlider.h"

#include <QCryptographicHash>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace tolva {
namespace {

// In seconds. The slider's right end doubles as "no delay": reaching it stores an empty optional,
// and an empty optional starts the slider there. Changing the number therefore also changes the
// longest delay that can be set.
constexpr float attractMaximum = 3600;
// Works the same way for the idle slider: 600 stands for no timeout, so the longest timeout that
// can be stored is 599 seconds.
constexpr float idleMaximum = 600;

QString deviceWord() { return platform::ui::ScreenMetrics::isPad() ? QStringLiteral("iPad") : QStringLiteral("iPhone"); }

// Changes the cached event in place and assigns the cache back.
void updateEvent(const QString& id, const std::function<void(Event&)>& change) {
    // The change is made on a local copy, and readers of Event::cache() see it only after setCache
    // below. Nothing is persisted here; callers that need that look the event up again and call
    // persistChanges.
    Event::Cache cache = Event::cache();
    const auto it = cache.find(id);
    // An event that has left the cache makes the edit a no-op: change is not called and the cache
    // is not reassigned.
    if (it == cache.end()) return;
    change(*it);
    Event::setCache(std::move(cache));
}

// Counterpart of updateEvent for this device's record. Without a record the edit is dropped rather
// than creating one, and persisting is again left to the caller.
void updateDeviceSettings(const std::function<void(DeviceSettings&)>& change) {
    std::optional<DeviceSettings> settings = Current::deviceSettings();
    if (!settings) return;
    change(*settings);
    Current::setDeviceSettings(settings);
}

// Returned without a parent; the layout it is added to takes it over, so the clearing loop in
// reloadContent deletes it with the other rows.
QWidget* separator() {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: #D8D8D8;"));
    return line;
}

QImage icon(const QString& name) { return assetImage(name); }

}  // namespace

QColor segmentRowBackgroundColor() { return tintOverWhite(accountBrandColor3(), 0.5); }

EventSettingsEventViewController::EventSettingsEventViewController(QString eventId, CardContainerViewController* cardContainerViewController)
    : eventId(std::move(eventId)), cardContainerViewController(cardContainerViewController) {}

EventSettingsEventViewController::~EventSettingsEventViewController() {
    // A page released after its context has nothing to leave.
    if (!ContextSlots::hasCurrent()) return;
    // viewWillDisappear removes the same three registrations. Repeating it here covers a page that
    // is destroyed without having disappeared first.
    Event::observersOfMultipleTypes().removeObserver(this);
    Gallery::observersOfMultipleTypes().removeObserver(this);
    Template::observersOfMultipleTypes().removeObserver(this);
}

// Fractions are cut off, not rounded: 45.9 gives "45 sec", 60 still gives "60 sec", and 150 gives
// "2 min". Only a value at or above maximum reads "Don't show", and the test for 60 comes first,
// so maximum has to be larger than 60.
QString EventSettingsEventViewController::attractDelayText(float value, float maximum) {
    if (value <= 60) return QString::number(int(value)) + QStringLiteral(" ") + localizedString(QStringLiteral("sec"));
    if (value < maximum) return QString::number(int(value / 60)) + QStringLiteral(" ") + localizedString(QStringLiteral("min"));
    return localizedString(QStringLiteral("Don't show"));
}

// Unlike attractDelayText, this switches to minutes at exactly 60 and keeps the leftover seconds:
// 60 gives "1 min 0 sec", and 95.7 gives floor(1.595) = 1 minute and 95 - 60 = 35 seconds. At
// maximum and above the text is "Don't timeout".
QString EventSettingsEventViewController::idleTimeoutText(float value, float maximum) {
    if (value < maximum && value < 60) return QString::number(int(value)) + QStringLiteral(" ") + localizedString(QStringLiteral("sec"));
    if (value < maximum) {
        const int minutes = int(std::floor(value / 60));
        // The value is truncated before the whole minutes are taken off, and max keeps the result
        // from dropping below zero.
        const int seconds = std::max(0, int(value) - 60 * minutes);
        return QString::number(minutes) + QStringLiteral(" ") + localizedString(QStringLiteral("min")) + QStringLiteral(" ") +
               QString::number(seconds) + QStringLiteral(" ") + localizedString(QStringLiteral("sec"));
    }
    return localizedString(QStringLiteral("Don't timeout"));
}

// Gives one bullet per UTF-16 unit, so "1234" becomes four bullets and an empty passcode an empty
// string. The caller shows a prompt instead when no passcode is set.
QString EventSettingsEventViewController::maskedPasscode(const QString& passcode) {
    return QString(passcode.size(), QChar(0x2022));
}

// Sets up only the frame, nested as scroll area, holder, contentView and column_. It reads no
// event data, so it does not depend on the event being cached.
void EventSettingsEventViewController::viewDidLoad() {
    QWidget* root = view();
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, Qt::white);
    root->setPalette(pal);
    // A child widget does not paint its palette's window colour unless this is on; without it the
    // white set above would have no effect.
    root->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    scrollview = new QScrollArea(root);
    scrollview->setFrameShape(QFrame::NoFrame);
    scrollview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the holder follow the viewport's width, so rows wrap to the page. With the horizontal
    // scroll bar off, wider content could not be reached.
    scrollview->setWidgetResizable(true);
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    // The bottom margin lets the last rows be scrolled well clear of the lower edge.
    holderLayout->setContentsMargins(0, 0, 0, 150);
    contentView = new QWidget(holder);
    column_ = new QVBoxLayout(contentView);
    column_->setContentsMargins(0, 0, 0, 30);
    // No automatic spacing: the gaps between rows come from the addSpacing calls in reloadContent.
    column_->setSpacing(0);
    holderLayout->addWidget(contentView);
    // Takes up spare height when the content is shorter than the viewport, so the rows stay at the
    // top instead of being spread out.
    holderLayout->addStretch(1);
    scrollview->setWidget(holder);
    layout->addWidget(scrollview);
}

// Rebuilds on each appearance, so changes made elsewhere while the page was hidden are picked up.
// Each registration made here is matched by a removal in viewWillDisappear.
void EventSettingsEventViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    Event::observersOfMultipleTypes().addObserver(this);
    Gallery::observersOfMultipleTypes().addObserver(this);
    Template::observersOfMultipleTypes().addObserver(this);
    reloadContent();
}

void EventSettingsEventViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    Event::observersOfMultipleTypes().removeObserver(this);
    Gallery::observersOfMultipleTypes().removeObserver(this);
    Template::observersOfMultipleTypes().removeObserver(this);
    // Every edit of the page is written when it goes.
    const auto e = Event::cache().constFind(eventId);
    // This is where a moved attract delay slider gets persisted, since its handler only updates
    // the cache. An event that is no longer cached is skipped, and the device settings below are
    // still written.
    if (e != Event::cache().constEnd()) persistChanges(*e, true);
    // Does the same for the idle timeout slider, whose value lives in the device settings and not
    // in the event.
    if (const std::optional<DeviceSettings> settings = Current::deviceSettings()) persistChanges(*settings, true);
}

// Safe to repeat: it discards the old rows and builds new ones from the current records, so
// callers update the cache first and call this last.
void EventSettingsEventViewController::reloadContent() {
    // Called for its side effect: viewDidLoad has to create column_ before the rows below can be
    // added to it.
    if (!isViewLoaded()) view();
    const auto found = Event::cache().constFind(eventId);
    // Without the event there is nothing to edit, so the card is dismissed if it still exists. The
    // old rows are left as they are in that case.
    if (found == Event::cache().constEnd() || !cardContainerViewController) {
        if (cardContainerViewController) cardContainerViewController->dismissNow();
        return;
    }
    // A copy, so the build does not depend on the iterator staying valid if the cache is
    // reassigned.
    const Event event = *found;
    // takeAt hands over the layout item but does not delete its widget, so both are deleted here.
    // Spacers have no widget, and deleting null does nothing. The widgets die immediately, so no
    // pointer to an old row may be used after this loop.
    while (QLayoutItem* item = column_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const int m = int(factory.marginHorizontal), s = int(factory.itemSpacingVertical);
    QPointer<EventSettingsEventViewController> weak(this);
    // Makes a row that can be tapped or, when tap is empty, a plain heading without an arrow. The
    // object name is the localized title, so it varies with the language.
    auto navigationRow = [&](const QString& title, std::optional<QString> detail, std::function<void()> tap, bool bold = false) {
        NavigationRow row;
        row.title = title;
        row.titleColor = greyAndAlertColors().black;
        row.titleWeight = bold ? QFont::Bold : QFont::Normal;
        row.detail = std::move(detail);
        row.detailColor = greyAndAlertColors().mediumGrey;
        row.tapAction = std::move(tap);
        // Tests row.tapAction and not tap, because tap has just been moved from.
        row.accessory = row.tapAction ? NavigationRowAccessory::arrow() : NavigationRowAccessory::none();
        QWidget* w = factory.makeNavigationRow(row);
        w->setObjectName(title);
        return w;
    };

    // 1-3. Header, separator, notes.
    column_->addWidget(ViewFactoryLaunch::makeEventHeader(factory, eventId, cardContainerViewController, this, std::nullopt));
    column_->addSpacing(10);
    column_->addWidget(separator());
    const QString notes = event.notes.value_or(QString());
    // The gap above the heading is halved when there are no notes to show below it.
    column_->addSpacing(notes.isEmpty() ? s / 2 : s);
    column_->addWidget(navigationRow(localizedString(QStringLiteral("Notes")), std::nullopt, [weak] {
        if (weak) weak->editNotes();
    }, true));
    // The notes text is a second way into the editor, next to the heading's own tap. Null and
    // empty notes are treated alike and leave it out.
    if (!notes.isEmpty()) {
        column_->addSpacing(s / 2);
        auto* notesButton = new UIClosureButton;
        notesButton->setObjectName(QStringLiteral("notesText"));
        notesButton->setFlat(true);
        auto* notesLayout = new QVBoxLayout(notesButton);
        notesLayout->setContentsMargins(m, 0, m, 0);
        QLabel* label = ViewFactory::makeLabel(notes, greyAndAlertColors().black, idiomFont(16, QFont::DemiBold));
        // Lets clicks pass through the label to the button beneath it; otherwise the label would
        // be the widget under the pointer.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        notesLayout->addWidget(label);
        // The button has no text of its own to take a height from, so the label's height is set as
        // its minimum.
        notesButton->setMinimumHeight(label->sizeHint().height());
        notesButton->onTouchUpInside = [weak](UIClosureButton*) {
            if (weak) weak->editNotes();
        };
        column_->addWidget(notesButton);
        column_->addSpacing(s);
    }
    // 4-5. Tool buttons.
    column_->addWidget(factory.makeSectionHeader(std::nullopt, 0, true, std::nullopt, nullptr));
    column_->addSpacing(2);
    std::optional<StickerSet> stickerSet;
    // The set stays empty both when the event names none and when the named one is not in the
    // cache.
    if (event.stickerSetId) {
        const auto st = StickerSet::cache().constFind(*event.stickerSetId);
        if (st != StickerSet::cache().constEnd()) stickerSet = *st;
    }
    auto* tools = new QWidget;
    tools->setObjectName(QStringLiteral("toolButtons"));
    auto* toolStack = new QVBoxLayout(tools);
    toolStack->setContentsMargins(m, 0, m, 0);
    toolStack->setSpacing(10);
    for (ToolButton* b : ToolButton::makeToolButtons({ToolButton::Tool::camera(), ToolButton::Tool::templateTool(eventId),
                                                      ToolButton::Tool::attract(eventId), ToolButton::Tool::stickerSet(eventId)},
                                                     ToolButton::Style::horizontal, cardContainerViewController, std::nullopt, 8,
                                                     event.templates(), attractScreen(event), stickerSet, false)) {
        // Appends to the button's style sheet, because setStyleSheet replaces the whole sheet and
        // would drop the styling it already has.
        b->setStyleSheet(b->styleSheet() + QStringLiteral(" ToolButton { border: 1px solid #E2E2E2; }"));
        toolStack->addWidget(b);
    }
    column_->addWidget(tools);
    column_->addSpacing(4);

    // 6-9. Attract screen.
    column_->addWidget(factory.makeSectionHeader(localizedString(QStringLiteral("Attract screen")), 0, true, std::nullopt, nullptr));
    bool forced = false;
    if (event.galleryId) {
        const auto g = Gallery::cache().constFind(*event.galleryId);
        // When the gallery forces an attract screen, the delay slider below is left out. A gallery
        // missing from the cache counts as not forcing one.
        forced = g != Gallery::cache().constEnd() && g->forcedAttractScreenId();
    }
    const QString id = eventId;
    if (!forced) {
        // An unset delay starts the slider at its right end, the same position that stores an
        // unset delay, so the setting survives a reload unchanged.
        const float start = float(event.settings._attractScreenDelay.value_or(attractMaximum));
        // Captures the event id by value and not the page, so the handler does not depend on the
        // page object.
        auto* slider = new UIClosureSlider(5, attractMaximum, start, [id](UIClosureSlider* sl) {
            const float v = sl->value();
            updateEvent(id, [v](Event& e) {
                // 120 is stored as 120.0 and 3600 as an empty optional. The fraction is kept here,
                // unlike in the idle timeout below.
                e.settings._attractScreenDelay = v < attractMaximum ? std::optional<double>(double(v)) : std::nullopt;
            });
        }, std::vector<float>{1, 60});
        slider->setObjectName(QStringLiteral("attractDelaySlider"));
        QWidget* row = factory.makeSliderRow(icon(QStringLiteral("tool-attract")), localizedString(QStringLiteral("Attract screen delay")),
                                             std::nullopt, [](float v) { return attractDelayText(v, attractMaximum); }, slider);
        row->setObjectName(QStringLiteral("Attract screen delay"));
        column_->addWidget(row);
    }
    const std::optional<DeviceSettings> device = Current::deviceSettings();
    const std::optional<DeviceSettingsGlobal> global = Current::deviceSettingsGlobal();
    // The device's own value wins, then the global one, then false. With no device value and a
    // global value of true, detection counts as disabled and the switch starts off.
    const bool faceDisabled = (device && device->faceIdDisabled) ? *device->faceIdDisabled : (global ? global->faceIdDisabled : false);
    // The switch says "enabled" while the field says "disabled", so the value is inverted here and
    // again in the handler.
    auto* faceSwitch = new UIClosureSwitch(!faceDisabled, [](UIClosureSwitch* sw) {
        const bool on = sw->isOn();
        // Stores an explicit value on the device, which from then on takes precedence over the
        // global default, even if the two are equal.
        updateDeviceSettings([on](DeviceSettings& d) { d.faceIdDisabled = !on; });
        if (const auto settings = Current::deviceSettings()) persistChanges(*settings, true);
    });
    faceSwitch->setObjectName(QStringLiteral("faceSwitch"));
    column_->addWidget(factory.makeSwitchRow(icon(QStringLiteral("tool-attract")),
                                             localizedString(QStringLiteral("Close attract screen when a face is detected")), true, faceSwitch));
    const float idleStart = float((device && device->guestTimeoutDelay) ? *device->guestTimeoutDelay : idleMaximum);
    auto* idle = new UIClosureSlider(15, idleMaximum, idleStart, [](UIClosureSlider* sl) {
        const float v = sl->value();
        updateDeviceSettings([v](DeviceSettings& d) {
            // Stores whole seconds, matching the truncated text beside the slider: 90.6 is saved
            // as 90 and 599.7 as 599, while 600 clears the timeout.
            d.guestTimeoutDelay = v < idleMaximum ? std::optional<double>(double(int(v))) : std::nullopt;
        });
    });
    idle->setObjectName(QStringLiteral("idleSlider"));
    QWidget* idleRow = factory.makeSliderRow(icon(QStringLiteral("icon-time")), localizedString(QStringLiteral("Idle timeout (no touch & no face)")),
                                             std::nullopt, [](float v) { return idleTimeoutText(v, idleMaximum); }, idle);
    column_->addWidget(idleRow);
    column_->addSpacing(4);

    // 10-15. Start screen.
    column_->addWidget(factory.makeSectionHeader(localizedString(QStringLiteral("Start Screen")), 0, true, std::nullopt, nullptr));
    // A message that was never set and one edited down to nothing both read as "none".
    auto shown = [](const std::optional<QString>& t) {
        return (t && !t->isEmpty()) ? *t : localizedString(QStringLiteral("none"));
    };
    column_->addWidget(navigationRow(localizedString(QStringLiteral("Capture message - line 1")), shown(event.captureMessage), [weak] {
        if (weak) weak->editCaptureMessage(false);
    }));
    column_->addSpacing(8);
    // The second line is kept in the event's hashtag field; the true passed to editCaptureMessage
    // selects it.
    column_->addWidget(navigationRow(localizedString(QStringLiteral("Capture message - line 2")), shown(event.hashtag), [weak] {
        if (weak) weak->editCaptureMessage(true);
    }));
    column_->addSpacing(13);
    // No tap action, so this is only the heading of the segment below.
    column_->addWidget(navigationRow(localizedString(QStringLiteral("Gallery button")), std::nullopt, {}));
    column_->addSpacing(8);
    // The enum value is used directly as the starting index, so the order of the titles, the
    // numbering of the enum and the mapping in galleryHomeSegmentChanged must agree: 0 none, 1
    // cameraRoll, 2 cloud.
    auto* gallerySegment = new UIClosureSegment(
        {localizedString(QStringLiteral("No button")), formatLocalized(localizedString(QStringLiteral("This %@")), {deviceWord()}),
         localizedString(QStringLiteral("Cloud"))},
        int(event.settings.galleryButtonOnHomeScreen));
    gallerySegment->setObjectName(QStringLiteral("gallerySegment"));
    gallerySegment->onValueChanged = [weak](UIClosureSegment* c) {
        if (weak) weak->galleryHomeSegmentChanged(c);
    };
    // The label from the previous build was deleted with the old rows, so a new one has to be in
    // place before updateGalleryButtonDescription fills it.
    galleryButtonDescription = new QLabel;
    QFont italic = QFont();
    italic.setPixelSize(12);
    italic.setItalic(true);
    galleryButtonDescription->setFont(italic);
    galleryButtonDescription->setAlignment(Qt::AlignHCenter);
    galleryButtonDescription->setWordWrap(true);
    galleryButtonDescription->setMinimumHeight(29);
    galleryButtonDescription->setContentsMargins(m, 0, m, 0);
    updateGalleryButtonDescription();
    column_->addWidget(factory.makeSegmentRow(QImage(), std::nullopt, false, gallerySegment, segmentRowBackgroundColor(), 12));
    column_->addWidget(galleryButtonDescription);
    column_->addSpacing(12);

    // 16-17. Data collection.
    const bool collecting = event.dataCollectionEnabled.value_or(false) && event.dataCollection.has_value();
    // Reads "enabled" only if the flag is on and a data collection is present; the flag alone is
    // not enough. The row has no tap action, so it only reports the state.
    column_->addWidget(navigationRow(localizedString(QStringLiteral("Data collection")),
                                     collecting ? localizedString(QStringLiteral("enabled")) : localizedString(QStringLiteral("not enabled")), {}));
    column_->addSpacing(10);
    // Index 1 is selected for afterCapture and index 0 for any other value, the reverse of the
    // mapping in dataCollectionPositionSegmentChanged.
    auto* positionSegment = new UIClosureSegment({localizedString(QStringLiteral("Before capture")), localizedString(QStringLiteral("After capture"))},
                                                 event.settings.dataCollectionPosition == EventSettings::DataCollectionPosition::afterCapture ? 1 : 0);
    positionSegment->setObjectName(QStringLiteral("positionSegment"));
    positionSegment->onValueChanged = [weak](UIClosureSegment* c) {
        if (weak) weak->dataCollectionPositionSegmentChanged(c);
    };
    column_->addWidget(factory.makeSegmentRow(QImage(), std::nullopt, false, positionSegment, segmentRowBackgroundColor(), 12));

    // 18. Exit passcode.
    const bool passcodeSet = global && global->exitEventPasscode && !global->exitEventPasscode->isEmpty();
    // The passcode comes from the global settings, not from the event. A missing record, an unset
    // passcode and an empty one all show the prompt.
    column_->addWidget(navigationRow(localizedString(QStringLiteral("Passcode to exit events")),
                                     passcodeSet ? maskedPasscode(*global->exitEventPasscode) : localizedString(QStringLiteral("touch here to set")),
                                     [weak, passcodeSet] {
                                         // Passes on whether a passcode existed when the row was
                                         // built, which decides if the dialog offers "Clear".
                                         if (weak) weak->editPasscode(passcodeSet);
                                     }));
}

void EventSettingsEventViewController::galleryHomeSegmentChanged(UIClosureSegment* sender) {
    using G = EventSettings::GalleryButtonOnHomeScreen;
    const int index = sender->selectedSegmentIndex();
    // An index outside the three segments, such as -1 for no selection, leaves the event
    // unchanged; the description is still refreshed.
    if (index >= 0 && index <= 2) {
        const G value = index == 0 ? G::none : index == 1 ? G::cameraRoll : G::cloud;
        updateEvent(eventId, [value](Event& e) { e.settings.galleryButtonOnHomeScreen = value; });
        // Looked up after updateEvent, because that call replaces the cache and the record to
        // persist is the changed one.
        const auto e = Event::cache().constFind(eventId);
        if (e != Event::cache().constEnd()) persistChanges(*e, true);
    }
    updateGalleryButtonDescription();
}

void EventSettingsEventViewController::dataCollectionPositionSegmentChanged(UIClosureSegment* sender) {
    using P = EventSettings::DataCollectionPosition;
    // Index 1 means after capture; any other index, including no selection, means before.
    const P value = sender->selectedSegmentIndex() == 1 ? P::afterCapture : P::beforeCapture;
    updateEvent(eventId, [value](Event& e) { e.settings.dataCollectionPosition = value; });
    const auto e = Event::cache().constFind(eventId);
    if (e != Event::cache().constEnd()) persistChanges(*e, true);
}

// Reads the choice from the cached event and not from the segment, so it has to run after the new
// value has been stored. Without a label or a cached event the text stays as it is.
void EventSettingsEventViewController::updateGalleryButtonDescription() {
    const auto e = Event::cache().constFind(eventId);
    if (!galleryButtonDescription || e == Event::cache().constEnd()) return;
    using G = EventSettings::GalleryButtonOnHomeScreen;
    switch (e->settings.galleryButtonOnHomeScreen) {
    case G::none: galleryButtonDescription->setText(localizedString(QStringLiteral("There is no gallery button on the start screen."))); break;
    case G::cameraRoll:
        galleryButtonDescription->setText(formatLocalized(
            localizedString(QStringLiteral("Choose this if you are running this event only on this %@. Does not require internet access.")),
            {deviceWord()}));
        break;
    case G::cloud:
        galleryButtonDescription->setText(localizedString(
            QStringLiteral("Choose this if you are running this event on more than one device. Requires internet access.")));
        break;
    }
}

void EventSettingsEventViewController::editNotes() {
    const auto e = Event::cache().constFind(eventId);
    if (e == Event::cache().constEnd()) return;
    QPointer<EventSettingsEventViewController> weak(this);
    const QString id = eventId;
    // The page may be gone when the editor reports its text. The notes are then still saved
    // through the id, and only the reload is skipped.
    auto* editor = new TextEntryViewController(e->notes.value_or(QString()), [weak, id](const QString& text) {
        // Clearing the text stores an empty string and not null, which reloadContent shows in the
        // same way.
        updateEvent(id, [text](Event& ev) { ev.notes = text; });
        const auto again = Event::cache().constFind(id);
        if (again != Event::cache().constEnd()) persistChanges(*again, true);
        if (weak) weak->reloadContent();
    });
    editor->setTitle(localizedString(QStringLiteral("Notes")) + QStringLiteral(" - ") + e->name);
    present(new NavigationController(editor), true);
}

// Serves both message lines with one dialog: line2 picks the title, the text filled in at the
// start and the field that is written, and these have to stay in step.
void EventSettingsEventViewController::editCaptureMessage(bool line2) {
    const auto e = Event::cache().constFind(eventId);
    if (e == Event::cache().constEnd()) return;
    const QString title = line2 ? localizedString(QStringLiteral("Capture message - line 2")) : localizedString(QStringLiteral("Capture message - line 1"));
    auto* alert = new platform::ui::AlertController(title, QString());
    alert->addTextField({QString(), (line2 ? e->hashtag : e->captureMessage).value_or(QString()), false, false});
    QPointer<EventSettingsEventViewController> weak(this);
    const QString id = eventId;
    alert->addAction({localizedString(QStringLiteral("OK")), platform::ui::AlertController::ActionStyle::defaultStyle,
                      [weak, id, line2](platform::ui::AlertController* a) {
                          const QString text = a->textFields().isEmpty() ? QString() : a->textFields().first()->text();
                          // Both fields have the same type, so the conditional yields the field
                          // itself and the assignment lands in the event. Empty text is accepted,
                          // unlike in editPasscode, and then shows as "none".
                          updateEvent(id, [text, line2](Event& ev) { (line2 ? ev.hashtag : ev.captureMessage) = text; });
                          const auto again = Event::cache().constFind(id);
                          if (again != Event::cache().constEnd()) persistChanges(*again, true);
                          if (weak) weak->reloadContent();
                      }});
    alert->addAction({localizedString(QStringLiteral("Cancel")), platform::ui::AlertController::ActionStyle::cancel, {}});
    present(alert, true);
}

// Changes the global settings. The field starts empty, so the current passcode is not filled in
// even when there is one.
void EventSettingsEventViewController::editPasscode(bool offerClear) {
    auto* alert = new platform::ui::AlertController(
        localizedString(QStringLiteral("Please choose a passcode you'll use to exit events. This will apply to all events on all of your devices.")),
        QString());
    alert->addTextField({QString(), QString(), true, false});
    QPointer<EventSettingsEventViewController> weak(this);
    // Shared by "Set Passcode" and "Clear", with an empty optional meaning no passcode. The
    // actions copy this closure, because the local one is gone by the time the dialog is answered.
    auto store = [weak](std::optional<QString> passcode) {
        // Without a global record nothing is stored and none is created, but the page still
        // reloads and shows the state that applies.
        if (std::optional<DeviceSettingsGlobal> global = Current::deviceSettingsGlobal()) {
            global->exitEventPasscode = std::move(passcode);
            Current::setDeviceSettingsGlobal(global);
            persistChanges(*global, true);
        }
        if (weak) weak->reloadContent();
    };
    alert->addAction({localizedString(QStringLiteral("Set Passcode")), platform::ui::AlertController::ActionStyle::defaultStyle,
                      [store](platform::ui::AlertController* a) {
                          const QString text = a->textFields().isEmpty() ? QString() : a->textFields().first()->text();
                          // Confirming an empty field keeps the existing passcode; removing it
                          // takes the "Clear" action.
                          if (text.isEmpty()) return;
                          store(text);
                      }});
    // Offered only when a passcode was set, so a first-time dialog has just "Set Passcode" and
    // "Cancel".
    if (offerClear)
        alert->addAction({localizedString(QStringLiteral("Clear")), platform::ui::AlertController::ActionStyle::destructive,
                          [store](platform::ui::AlertController*) { store(std::nullopt); }});
    alert->addAction({localizedString(QStringLiteral("Cancel")), platform::ui::AlertController::ActionStyle::cancel, {}});
    present(alert, true);
}

}  // namespace tolva
