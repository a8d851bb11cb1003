/*
 * Fills a card page with one event's settings: switches for the guest actions, facts and links of
 * its gallery, and the print settings of this device. viewDidLoad() makes the scrolling frame, and
 * build() empties and refills its column from the event, gallery and device settings held in
 * shared caches. The page keeps the event's id, not the event, so a rebuild shows what the caches
 * hold at that moment. Control handlers write through changeEvent() or changeDeviceSettings(),
 * which put the changed record back and save it; the gallery and auto print switches also rebuild
 * the page, because other rows depend on them. The two link buttons fetch a fresh address through
 * fetchGalleryURL() and use it only if isGalleryServiceAddress() accepts it.
 */
#include "operator/EventSettingsActionsViewController.h"

#include "operator/ViewFactoryLaunch.h"
#include "services/AppValues.h"
#include "services/GoogleEnvSwitcher.h"
#include "services/HSBeaconManager.h"
#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "support/UrlHelpers.h"
#include "widgets/CardContainerViewController.h"
#include "backend/APIBrismere.h"
#include "imaging/PrintQRCodePosition.h"
#include "model/Event.h"
#include "model/FirebaseBackedObject.h"
#include "model/Gallery.h"
#include "operator/ToolButton.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "widgets/CheckInternetAlert.h"
#include "widgets/KeyboardHelpers.h"
#include "widgets/RoundIconView.h"
#include "widgets/SpinnerView.h"
#include "widgets/UIClosureButton.h"
#include "widgets/WebPageScreen.h"
#include "support/WeakAsync.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLineEdit>
#include <QLocale>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace tolva {
namespace {

// Tint that icon() gives a picture when its caller asks for grey.
const QColor iconGrey(0xB2, 0xB2, 0xB2);

// The gallery service's answer; only its address is used.
struct GalleryReply {
    // None when the answer has no address or an empty one; the callers then act as if the fetch
    // had failed.
    std::optional<QUrl> url;
    static QString typeName() { return QStringLiteral("Gallery"); }
    // Only a document that is not a JSON object is an error. An object without "url" still
    // decodes, to a reply with no address.
    static std::optional<GalleryReply> decode(const QJsonDocument& doc, QString* error) {
        if (!doc.isObject()) {
            if (error) *error = QStringLiteral("not an object");
            return std::nullopt;
        }
        GalleryReply reply;
        const QString url = doc.object().value(QStringLiteral("url")).toString();
        // Under StrictMode a malformed address gives an invalid QUrl, not an empty optional;
        // isGalleryServiceAddress() turns it down later.
        if (!url.isEmpty()) reply.url = QUrl(url, QUrl::StrictMode);
        return reply;
    }
};

// Any answer will do.
struct IgnoredReply {
    static QString typeName() { return QStringLiteral("processMedia"); }
    static std::optional<IgnoredReply> decode(const QJsonDocument&, QString*) { return IgnoredReply{}; }
};

// None when the program has no such picture.
std::optional<QImage> icon(const QString& name, bool grey) {
    const QImage image = assetImage(name);
    if (image.isNull()) return std::nullopt;
    return grey ? RoundIconView::tinted(image, image.size(), iconGrey) : image;
}

// Changes the cached event in place, assigns the cache back and saves the
// event at once. The cache is assigned back (which fetches the sticker sets)
// also when the event is not cached; nothing is saved then.
void changeEvent(const QString& id, const std::function<void(Event&)>& change) {
    // The change is made to a local copy, so the shared cache sees it only once setCache() is
    // called.
    Event::Cache cache = Event::cache();
    const auto it = cache.find(id);
    // Worked out before the cache is moved away below, since the iterator must not be used after
    // that.
    const bool found = it != cache.end();
    if (found) change(*it);
    Event::setCache(std::move(cache));
    // The event is read back from the shared cache because the local copy has been moved from.
    if (found) persistChanges(Event::cache().value(id), false);
}

// The same for this device's settings; nothing without them.
void changeDeviceSettings(const std::function<void(DeviceSettings&)>& change) {
    // A copy is changed, made current again and then saved, so the current settings and the saved
    // ones agree.
    std::optional<DeviceSettings> settings = Current::deviceSettings();
    if (!settings) return;
    change(*settings);
    Current::setDeviceSettings(settings);
    persistChanges(*settings, true);
}

// The text is escaped first, so a value containing "<" or "&" is shown as typed and not read as
// markup.
QString boldValue(const QString& text) {
    return QStringLiteral("<span style=\"font-weight:600; color:#000000;\">") + text.toHtmlEscaped() + QStringLiteral("</span>");
}

// Made without a parent; the layout it is added to gives it one, and with it an owner.
QWidget* separator() {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: #D8D8D8;"));
    return line;
}

}  // namespace

// The container may be gone later or be null: build() then adds no rows, and the printing help
// button does nothing.
EventSettingsActionsViewController::EventSettingsActionsViewController(const QString& eventId, CardContainerViewController* container)
    : eventId(eventId) {
    cardContainerViewController = container;
}

// Covers a page destroyed without having disappeared first; otherwise viewWillDisappear() has
// already removed the same observers. With no current context the observer lists are left alone.
EventSettingsActionsViewController::~EventSettingsActionsViewController() {
    if (!ContextSlots::hasCurrent()) return;
    Event::observersOfMultipleTypes().removeObserver(this);
    Gallery::observersOfMultipleTypes().removeObserver(this);
}

// Keeps the first character and puts a bullet for each of the others, so "4821" becomes "4•••" and
// the length stays visible. An empty passcode comes back empty, and one of a single character
// unchanged.
QString EventSettingsActionsViewController::maskedPasscode(const QString& passcode) {
    if (passcode.isEmpty()) return passcode;
    return passcode.left(1) + QString(passcode.size() - 1, QChar(0x2022));
}

// The gate for an address that came from the network, asked before it is opened or copied. Scheme
// and host must both equal those of the web base address for the current environment: with an
// https base, the same host over http fails, and so does a subdomain of it. Case does not matter,
// and the path and query may be anything.
bool EventSettingsActionsViewController::isGalleryServiceAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return false;
    const QUrl site(APIBrismere::shared().baseAddresses(GoogleEnvSwitcher::shared().env()).web);
    return scheme == site.scheme().toLower() && !url.host().isEmpty() && url.host().compare(site.host(), Qt::CaseInsensitive) == 0;
}

// Counts calendar days in local time, not spans of 24 hours: at 23:30 an expiry at 00:30 the next
// morning is 1 day away, though only an hour off. A past expiry gives a negative number, and an
// invalid date on either side gives 0.
qint64 EventSettingsActionsViewController::daysUntil(const QDateTime& expiry, const QDate& today) {
    const QDate day = expiry.toLocalTime().date();
    return day.isValid() && today.isValid() ? today.daysTo(day) : 0;
}

// Builds only the lasting frame: container, scroll area, holder, and contentView with column_. The
// rows come from build(), which relies on scrollview, contentView and column_ being set here.
void EventSettingsActionsViewController::viewDidLoad() {
    QWidget* root = view();
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, Qt::white);
    root->setPalette(pal);
    // Without this Qt would not paint the palette's white on a plain child widget.
    root->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* container = new QWidget(root);
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container);
    scrollview = new InsetScrollArea(container);
    scrollview->setFrameShape(QFrame::NoFrame);
    scrollview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollview->setWidgetResizable(true);
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    // Room to scroll the last rows up, inside the content: a viewport margin
    // would leave a band at the page's foot where nothing is ever drawn.
    holderLayout->setContentsMargins(0, 0, 0, 150);
    contentView = new QWidget(holder);
    column_ = new QVBoxLayout(contentView);
    column_->setContentsMargins(0, 0, 0, 20);
    column_->setSpacing(0);
    holderLayout->addWidget(contentView);
    // Takes up the spare height when the rows are shorter than the viewport, so they stay at the
    // top and are not spread out.
    holderLayout->addStretch(1);
    // The scroll area takes ownership of holder, which was made without a parent for that reason.
    scrollview->setWidget(holder);
    containerLayout->addWidget(scrollview);
    keyboardScrollHelper = new KeyboardScrollHelper(container, scrollview, QList<QWidget*>{});
}

// The observers go in before the page is built, and viewWillDisappear() takes them out again, so
// the two must stay matched.
void EventSettingsActionsViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    Event::observersOfMultipleTypes().addObserver(this);
    Gallery::observersOfMultipleTypes().addObserver(this);
    build();
    // Looked up after build() and not kept across it. The request goes out only if the event names
    // both its tenant and its gallery, and its answer changes nothing here.
    const auto e = Event::cache().constFind(eventId);
    if (e != Event::cache().constEnd() && e->tenantId && e->galleryId)
        APIBrismere::shared().fetch<IgnoredReply>(APIBrismere::Endpoint::processMedia(*e->tenantId, *e->galleryId), [](const auto&, const auto&) {});
}

// Stops observing first, then saves the event and the device settings once more, although the
// switch handlers have already saved their own changes. Either save is skipped when its record no
// longer exists.
void EventSettingsActionsViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    Event::observersOfMultipleTypes().removeObserver(this);
    Gallery::observersOfMultipleTypes().removeObserver(this);
    const auto e = Event::cache().constFind(eventId);
    if (e != Event::cache().constEnd()) persistChanges(*e, false);
    if (const std::optional<DeviceSettings> settings = Current::deviceSettings()) persistChanges(*settings, true);
}

// Dropping the focus ends the editing. build() connects the Return key of the text fields in the
// rows to this.
bool EventSettingsActionsViewController::textFieldShouldReturn(QLineEdit* field) {
    if (field) field->clearFocus();
    return true;
}

// Safe to call again at any time: it replaces the rows and keeps the scroll position. It needs the
// event, its gallery and a current tenant; if one is missing it dismisses the card, as there is
// nothing left to show. addGallerySection() relies on this check when it dereferences the gallery
// id.
void EventSettingsActionsViewController::build() {
    // Asking for the view loads it, so that the frame made in viewDidLoad() exists before rows are
    // put in.
    if (!isViewLoaded()) view();
    const auto found = Event::cache().constFind(eventId);
    const bool galleryCached = found != Event::cache().constEnd() && found->galleryId && Gallery::cache().contains(*found->galleryId);
    const std::optional<QString> tenantId = Current::tenantId();
    if (!galleryCached || !tenantId) {
        if (cardContainerViewController) cardContainerViewController->dismissNow();
        return;
    }
    if (!cardContainerViewController) return;
    // A copy, so the sections do not depend on the cache entry staying in place while they are
    // built.
    const Event event = *found;
    // The rows go at once; a control whose handler rebuilds the page is
    // deleted after its handler has returned. A focused row would hand its
    // focus down the page as it goes, and the page would scroll after it:
    // the focus is dropped and the page stays where it was.
    const int offset = scrollview->verticalScrollBar()->value();
    if (QWidget* focused = QApplication::focusWidget(); focused && contentView->isAncestorOf(focused)) focused->clearFocus();
    // takeAt() shifts the remaining items down, so index 0 is taken until it returns null.
    // Spacings are items too, but have no widget.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater() acts only once control is back in the event loop, so the row is hidden
            // and unparented now. That also keeps the findChildren() call below from finding
            // fields of the old rows.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting it does not delete the widget it held.
        delete item;
    }
    column_->addWidget(ViewFactoryLaunch::makeEventHeader(factory, eventId, cardContainerViewController, this, QString::fromLatin1(helpSlug)));
    addGuestActions(event);
    addGallerySection(event, *tenantId);
    addPrintSection();
    // Lays out the new rows now and not at the next event, since the scroll bar clamps a value to
    // its range and the old offset could be cut short.
    if (QLayout* holderLayout = scrollview->widget()->layout()) holderLayout->activate();
    scrollview->verticalScrollBar()->setValue(offset);
    // The fields are new with each build, so each gets this connection just once.
    for (QLineEdit* field : contentView->findChildren<QLineEdit*>()) {
        QPointer<EventSettingsActionsViewController> weak(this);
        connect(field, &QLineEdit::returnPressed, this, [weak, field] {
            if (weak) weak->textFieldShouldReturn(field);
        });
    }
}

// Adds one switch per way of sharing, stored in the event, and the Print switch, which is stored
// in this device's settings.
void EventSettingsActionsViewController::addGuestActions(const Event& event) {
    column_->addWidget(factory.makeSectionHeader(localizedString(QStringLiteral("Guest Actions")), 0, true, std::nullopt, nullptr));
    const bool gallery = event.settings.brismereEnabled;
    const bool sms = canSendTextMessages(Current::privilegeFlags());
    const QString id = eventId;
    QPointer<EventSettingsActionsViewController> weak(this);
    // `enabled` says whether the operator may change the row; whether it shows as on is worked out
    // separately below.
    auto actionRow = [&](const QString& action, const QString& title, const QString& iconName, bool grey, bool enabled) {
        // A stored action shows as on only if it can work now. With the gallery off, a stored
        // "email" shows as off and disabled but stays in the set, so it comes back when the
        // gallery is turned on. "airdrop" does not depend on the gallery, and "sms" also needs the
        // text message privilege.
        const bool on = event.settings.actions.count(action) && (action == QLatin1String("airdrop") || gallery) &&
                        (action != QLatin1String("sms") || sms);
        auto* control = new UIClosureSwitch(on, [weak, id, action](UIClosureSwitch* sw) {
            if (!weak) return;
            const bool isOn = sw->isOn();
            // Capturing by reference is fine here because changeEvent() runs the change before it
            // returns.
            changeEvent(id, [&](Event& e) {
                if (isOn) e.settings.actions.insert(action);
                else e.settings.actions.erase(action);
            });
        });
        control->setObjectName(action + QStringLiteral("Switch"));
        control->setEnabled(enabled);
        column_->addWidget(factory.makeSwitchRow(icon(iconName, grey), localizedString(title), false, control));
    };
    actionRow(QStringLiteral("airdrop"), QStringLiteral("AirDrop"), QStringLiteral("icon-share"), true, true);
    actionRow(QStringLiteral("email"), QStringLiteral("Email"), QStringLiteral("icon-email"), false, gallery);
    actionRow(QStringLiteral("sms"), QStringLiteral("Text"), QStringLiteral("icon-sms"), false, gallery && sms);
    actionRow(QStringLiteral("qrCode"), QStringLiteral("QR code"), QStringLiteral("icon-qrcode"), false, gallery);

    const std::optional<DeviceSettings> device = Current::deviceSettings();
    // Without device settings the switch shows off, and changeDeviceSettings() ignores a flip.
    auto* print = new UIClosureSwitch(device && device->printingEnabled, [weak](UIClosureSwitch* sw) {
        if (!weak) return;
        const bool on = sw->isOn();
        changeDeviceSettings([on](DeviceSettings& d) { d.printingEnabled = on; });
    });
    print->setObjectName(QStringLiteral("printSwitch"));
    column_->addWidget(factory.makeSwitchRow(icon(QStringLiteral("icon-print"), true), localizedString(QStringLiteral("Print")), false, print));
}

// Expects an event whose gallery id is set and whose gallery is cached. The rows are gathered in
// one box, which goes into the page's column as a single widget.
void EventSettingsActionsViewController::addGallerySection(const Event& event, const QString& tenantId) {
    const Gallery gallery = Gallery::cache().value(*event.galleryId);
    const bool galleryOn = event.settings.brismereEnabled;
    const int m = int(factory.marginHorizontal), s = int(factory.itemSpacingVertical);
    const QString id = eventId;
    QPointer<EventSettingsActionsViewController> weak(this);

    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("gallerySection"));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, s / 2, 0, s);
    col->setSpacing(0);
    col->addWidget(separator());
    col->addSpacing(s);

    // The gallery switch and its label.
    auto* switchLine = new QWidget;
    auto* switchLayout = new QHBoxLayout(switchLine);
    switchLayout->setContentsMargins(m, 0, m, 0);
    switchLayout->setSpacing(16);
    auto* label = new QLabel(QStringLiteral("Brismere"));
    label->setFont(idiomFont(16, QFont::Bold));
    switchLayout->addWidget(label, 1);
    auto* gallerySwitch = new UIClosureSwitch(galleryOn, [weak, id](UIClosureSwitch* sw) {
        if (!weak) return;
        const bool on = sw->isOn();
        changeEvent(id, [on](Event& e) { e.settings.brismereEnabled = on; });
        // The rebuild makes the Email, Text, QR code and upload rows follow the new value. It runs
        // later on the main queue, so this handler has long returned when its switch is removed,
        // and it is dropped if the page has gone by then.
        asyncAfterIfAlive(platform::DispatchQueue::main(), galleryRebuildDelaySeconds, weak, [weak] {
            if (weak) weak->build();
        });
    });
    gallerySwitch->setObjectName(QStringLiteral("gallerySwitch"));
    gallerySwitch->onTintColor = accountBrandColor3();
    switchLayout->addWidget(gallerySwitch);
    col->addWidget(switchLine);
    col->addSpacing(s);

    // The link card and the copy circle.
    const QColor fill = tintOverWhite(accountBrandColor1(), 0.1);
    const QString fillCss = fill.name();
    auto* linkLine = new QWidget;
    auto* linkLayout = new QHBoxLayout(linkLine);
    linkLayout->setContentsMargins(m, 0, m, 0);
    linkLayout->setSpacing(m);
    auto* view = new UIClosureButton;
    view->setObjectName(QStringLiteral("viewGallery"));
    view->setText(localizedString(QStringLiteral("View Gallery")));
    view->setFont(idiomFont(16, QFont::DemiBold));
    // The two colours fill %1 and %2 in one call; %3 is then the lowest marker left and takes the
    // margin.
    view->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border-radius: 8px; padding: 8px %3px; text-align: left; }")
                            .arg(fillCss, accountBrandColor1().name())
                            .arg(m));
    // The link buttons keep the event as it was at this build, so a later change reaches them only
    // with the next build.
    const Event copy = event;
    view->onTouchUpInside = [weak, copy, tenantId](UIClosureButton*) {
        if (weak) weak->openGallery(copy, tenantId);
    };
    linkLayout->addWidget(view, 1);
    auto* copyButton = new UIClosureButton;
    copyButton->setObjectName(QStringLiteral("copyGalleryLink"));
    copyButton->setFixedSize(48, 48);
    const QImage copyIcon = assetImage(QStringLiteral("icon-copy"));
    // A drawn sign stands in when the picture is missing, so that the button is not blank.
    if (!copyIcon.isNull()) copyButton->setIcon(QPixmap::fromImage(RoundIconView::tinted(copyIcon, copyIcon.size(), accountBrandColor1())));
    else copyButton->setText(QStringLiteral("⧉"));
    copyButton->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border-radius: 24px; }").arg(fillCss, accountBrandColor1().name()));
    copyButton->onTouchUpInside = [weak, copy, tenantId](UIClosureButton*) {
        if (weak) weak->copyGalleryLink(copy, tenantId);
    };
    linkLayout->addWidget(copyButton);
    col->addWidget(linkLine);

    // Makes a switch row bound to one event setting through `change`. Such a row can be used only
    // while the gallery is on.
    auto eventSwitchRow = [&](const QString& name, const std::optional<QImage>& image, const QString& title, bool on,
                              std::function<void(Event&, bool)> change) {
        auto* control = new UIClosureSwitch(on, [weak, id, change](UIClosureSwitch* sw) {
            if (!weak) return;
            const bool isOn = sw->isOn();
            changeEvent(id, [&](Event& e) { change(e, isOn); });
        });
        control->setObjectName(name);
        control->setEnabled(galleryOn);
        return factory.makeSwitchRow(image, localizedString(title), false, control);
    };
    // Shown as off while the gallery is off, but the stored choice is kept and shows again when
    // the gallery is turned on.
    col->addWidget(eventSwitchRow(QStringLiteral("uploadOriginalsSwitch"), icon(QStringLiteral("icon-photos"), false),
                                  QStringLiteral("Also upload original photos"), galleryOn && event.settings.uploadOriginals,
                                  [](Event& e, bool on) { e.settings.uploadOriginals = on; }));

    // A read-only row of title and value. The title, already localized, also becomes the widget's
    // object name, so that name varies with the language.
    auto fact = [&](const QString& title, NavigationRowAccessory accessory) {
        NavigationRow row;
        row.title = title;
        row.titleColor = greyAndAlertColors().black;
        row.detailColor = greyAndAlertColors().mediumGrey;
        row.accessory = std::move(accessory);
        QWidget* w = factory.makeNavigationRow(row);
        w->setObjectName(title);
        return w;
    };
    col->addSpacing(8);
    col->addWidget(fact(localizedString(QStringLiteral("Media stored")), NavigationRowAccessory::makeAttributedText(boldValue(QString::number(gallery.mediaCount)))));
    // An empty gallery gets no storage row.
    if (gallery.mediaCount > 0) {
        // A missing or negative size counts as 0.
        const qint64 kBytes = std::max<qint64>(0, gallery.kBytes.value_or(0));
        // Guards the multiplication: above 9007199254740991 kB the product would not fit in 64
        // bits, so the largest value is used. In the ordinary case 1500 kB become 1536000 bytes,
        // shown in SI units as 1.5 MB.
        const qint64 bytes = kBytes > std::numeric_limits<qint64>::max() / 1024 ? std::numeric_limits<qint64>::max() : kBytes * 1024;
        col->addSpacing(4 + s);
        col->addWidget(fact(localizedString(QStringLiteral("Storage used")),
                            NavigationRowAccessory::makeAttributedText(boldValue(QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat)))));
    }
    col->addSpacing(4 + s);
    const QString days = QStringLiteral(" ") + localizedString(QStringLiteral("days"));
    // With a date set, the title carries the date and the value the days left: an expiry on 12 May
    // seen on 9 May reads "3 days". Both dates are taken in local time so that they agree.
    if (gallery.expiryDate) {
        const QDate today = platform::Clock::shared().currentDate().toLocalTime().date();
        col->addWidget(fact(localizedString(QStringLiteral("Expires on")) + QStringLiteral(" ") +
                                QLocale().toString(gallery.expiryDate->toLocalTime().date(), QStringLiteral("MMM d")),
                            NavigationRowAccessory::makeAttributedText(boldValue(QString::number(daysUntil(*gallery.expiryDate, today)) + days))));
    } else {
        // Before there is a date the row gives the length of the period instead, or no value at
        // all if that is not known either.
        col->addWidget(fact(localizedString(QStringLiteral("Once uploads start, expires in")),
                            gallery.numberOfDaysTilExpiry
                                ? NavigationRowAccessory::makeAttributedText(boldValue(QString::number(*gallery.numberOfDaysTilExpiry) + days))
                                : NavigationRowAccessory::none()));
    }
    col->addSpacing(4 + s);
    // A missing passcode and an empty one are treated alike.
    const bool hasPasscode = gallery.passcode && !gallery.passcode->isEmpty();
    col->addWidget(fact(localizedString(QStringLiteral("Passcode")),
                        NavigationRowAccessory::makeText(hasPasscode ? maskedPasscode(*gallery.passcode) : QStringLiteral("no passcode"))));
    // Unlike the upload row, this one goes on showing the stored choice while the gallery is off,
    // though it cannot be changed then.
    col->addWidget(eventSwitchRow(QStringLiteral("passcodeOnQRSwitch"), std::nullopt, QStringLiteral("Show passcode with the QR code"),
                                  event.settings.passcodeOnQRScreen, [](Event& e, bool on) { e.settings.passcodeOnQRScreen = on; }));
    const bool hasSuper = gallery.superPasscode && !gallery.superPasscode->isEmpty();
    col->addWidget(fact(localizedString(QStringLiteral("Super passcode")),
                        NavigationRowAccessory::makeText(hasSuper ? maskedPasscode(*gallery.superPasscode) : localizedString(QStringLiteral("not set")))));
    column_->addWidget(box);
}

// These rows belong to the device and not to the event, so they take no event. Without device
// settings they show defaults: switches off, the slider at 4 and the QR code position at Off.
void EventSettingsActionsViewController::addPrintSection() {
    const int m = int(factory.marginHorizontal);
    QPointer<EventSettingsActionsViewController> weak(this);
    const std::optional<DeviceSettings> device = Current::deviceSettings();

    column_->addSpacing(4);
    column_->addWidget(factory.makeSectionHeader(localizedString(QStringLiteral("Advanced Print Settings")), 0, true, std::nullopt, nullptr));
    column_->addSpacing(8);
    QLabel* explanation = ViewFactory::makeLabel(
        localizedString(QStringLiteral("These settings only apply if you add a printer, which is called App-Managed printing. You can add a printer after starting your event.")),
        Qt::black, idiomFont(16, QFont::Normal));
    explanation->setContentsMargins(m, 0, m, 0);
    column_->addWidget(explanation);
    column_->addSpacing(8);
    auto* help = new UIClosureButton;
    help->setObjectName(QStringLiteral("printingHelp"));
    help->setText(localizedString(QStringLiteral("Learn how to setup printing")));
    help->setFont(idiomFont(14, QFont::Normal));
    help->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; text-align: left; padding: 0px %2px; }")
                            .arg(accountBrandColor3().name())
                            .arg(m));
    help->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak && weak->cardContainerViewController) HSBeaconManager::openArticle(QString::fromLatin1(printingHelpSlug));
    };
    column_->addWidget(help);

    const std::optional<QImage> printIcon = icon(QStringLiteral("icon-print"), true);
    // Shown as on only if printing is on as well; the stored autoPrint flag may be true while the
    // switch shows off.
    auto* autoPrint = new UIClosureSwitch(device && device->printingEnabled && device->autoPrint, [weak](UIClosureSwitch* sw) {
        if (!weak) return;
        const bool on = sw->isOn();
        changeDeviceSettings([on](DeviceSettings& d) {
            // Turning auto print on sets the copies back to 1, because the same number then means
            // copies printed without asking. Turning it off leaves the number as it is.
            if (on) d.maxCopiesPerPrint = 1;
            d.autoPrint = on;
        });
        // Rebuilt so that the slider below shows the new number and its title changes with the
        // mode.
        weak->build();
    });
    autoPrint->setObjectName(QStringLiteral("autoPrintSwitch"));
    autoPrintSwitch = autoPrint;
    column_->addWidget(factory.makeSwitchRow(printIcon, localizedString(QStringLiteral("Auto print")), false, autoPrint));

    auto* copies = new UIClosureSlider(1, 20, device ? float(device->maxCopiesPerPrint) : 4.f, [weak](UIClosureSlider* slider) {
        if (!weak) return;
        // The slider moves in fractions and the setting is a whole number: 3.6 is stored as 4.
        const qint64 value = std::lround(slider->value());
        changeDeviceSettings([value](DeviceSettings& d) { d.maxCopiesPerPrint = value; });
    });
    copies->setObjectName(QStringLiteral("copiesSlider"));
    const QString copiesTitle = device && device->autoPrint ? localizedString(QStringLiteral("Auto print copies"))
                                                            : localizedString(QStringLiteral("Max copies per guest session"));
    QWidget* copiesRow = factory.makeSliderRow(printIcon, copiesTitle, localizedString(QStringLiteral("copies")), {}, copies);
    copiesRow->setObjectName(QStringLiteral("copiesRow"));
    column_->addWidget(copiesRow);

    // The setting is stored as text. If it is missing or not a known position, index 0, Off, is
    // selected.
    int qrIndex = 0;
    if (device && device->_printQRCodePosition)
        if (const auto position = fromRawValue(platform::RawTag<PrintQRCodePosition>{}, *device->_printQRCodePosition)) qrIndex = int(*position);
    // The order of the segments must match the values of PrintQRCodePosition, as the index is cast
    // to and from it here and in addQRToPrintsChanged().
    auto* qr = new UIClosureSegment({localizedString(QStringLiteral("Off")), localizedString(QStringLiteral("Left")), localizedString(QStringLiteral("Right"))},
                                    qrIndex);
    qr->setObjectName(QStringLiteral("qrPositionSegment"));
    qr->onValueChanged = [weak](UIClosureSegment* control) {
        if (weak) weak->addQRToPrintsChanged(control);
    };
    column_->addWidget(factory.makeSegmentRow(printIcon, localizedString(QStringLiteral("Add QR code to prints")), false, qr,
                                              tintOverWhite(accountBrandColor3(), 0.5), 12));

    // Like auto print, it shows as on only while printing is on, whatever is stored.
    auto* originals = new UIClosureSwitch(device && device->printingEnabled && device->canPrintOriginals, [weak](UIClosureSwitch* sw) {
        if (!weak) return;
        const bool on = sw->isOn();
        changeDeviceSettings([on](DeviceSettings& d) { d.canPrintOriginals = on; });
    });
    originals->setObjectName(QStringLiteral("canPrintOriginalsSwitch"));
    column_->addWidget(factory.makeSwitchRow(printIcon, localizedString(QStringLiteral("Guests can print original photos")), true, originals));
}

// An index outside the three segments, such as -1 for no selection, is dropped before the cast,
// since it would name no position. The rest are stored as the position's raw text, which
// addPrintSection() reads back.
void EventSettingsActionsViewController::addQRToPrintsChanged(UIClosureSegment* sender) {
    const int index = sender->selectedSegmentIndex();
    if (index < 0 || index > 2) return;
    const QString raw = rawValue(PrintQRCodePosition(index));
    changeDeviceSettings([raw](DeviceSettings& d) { d._printQRCodePosition = raw; });
}

// Asks the service for the address each time and covers the page with a spinner meanwhile.
// `completion` gets none on an error, a timeout or an answer without an address, and is not called
// at all once the page is gone. The address is passed on unchecked, so callers must test it with
// isGalleryServiceAddress().
void EventSettingsActionsViewController::fetchGalleryURL(const Event& event, const QString& tenantId,
                                                         std::function<void(const std::optional<QUrl>&)> completion) {
    // An alpha of 102 out of 255 dims the page by 40 %.
    QPointer<QWidget> overlay = addSpinnerView(view(), false, QColor(0, 0, 0, 102));
    QPointer<EventSettingsActionsViewController> weak(this);
    auto finish = [weak, overlay, completion](const std::optional<QUrl>& url) {
        if (!weak) return;
        // The spinner goes before `completion` runs, so that it does not lie over whatever that
        // presents. If the view has already deleted it, the pointer is null and this does nothing.
        delete overlay.data();
        completion(url);
    };
    if (!event.galleryId) {
        // Answers through the main queue and not directly, so `completion` runs after this method
        // has returned, as it does with a real fetch.
        platform::DispatchQueue::main()->async([finish] { finish(std::nullopt); });
        return;
    }
    APIBrismere::shared().fetch<GalleryReply>(APIBrismere::Endpoint::getGallery(tenantId, *event.galleryId), galleryFetchTimeoutSeconds,
                                              [finish](const std::optional<GalleryReply>& reply, const std::optional<API::FetcherError>&) {
                                                  finish(reply ? reply->url : std::nullopt);
                                              });
}

// Fetches the address, checks it and shows it in a web page screen over this one.
void EventSettingsActionsViewController::openGallery(const Event& event, const QString& tenantId) {
    QPointer<EventSettingsActionsViewController> weak(this);
    WLog(QStringLiteral("EventSettingsActionsVC: opening the gallery of ") + event.id.value_or(QString()));
    fetchGalleryURL(event, tenantId, [weak](const std::optional<QUrl>& url) {
        WLog(QStringLiteral("EventSettingsActionsVC: the gallery's address %1%2")
                 .arg(url ? url->toString() : QStringLiteral("did not come"), weak ? QString() : QStringLiteral(", the page is gone")));
        if (!weak) return;
        // A failed fetch and an address of another site end in the same alert; only the log tells
        // them apart.
        if (!url || !isGalleryServiceAddress(*url)) {
            if (url) WLog(QStringLiteral("EventSettingsActionsVC: not opening a gallery address of another site: ") + url->toString());
            showCheckInternetAlert(weak, {});
            return;
        }
        WebPageOptions options;
        options.request = *url;
        options.capabilities = {WKCapability::showsDoneButtonInNav, WKCapability::showsBackForwardButtonsInNav};
        // When no web page screen can be made, the address goes to the system's default browser.
        if (platform::ui::ViewController* page = makeWebPageScreen(options)) weak->present(page, true);
        else QDesktopServices::openUrl(*url);
    });
}

// Takes the same path as openGallery(), with the same check, but ends at the clipboard. An address
// that is turned down leaves the clipboard as it was.
void EventSettingsActionsViewController::copyGalleryLink(const Event& event, const QString& tenantId) {
    QPointer<EventSettingsActionsViewController> weak(this);
    fetchGalleryURL(event, tenantId, [weak](const std::optional<QUrl>& url) {
        if (!weak) return;
        if (!url || !isGalleryServiceAddress(*url)) {
            if (url) WLog(QStringLiteral("EventSettingsActionsVC: not copying a gallery address of another site: ") + url->toString());
            showCheckInternetAlert(weak, {});
            return;
        }
        // The query is dropped from what guests will be sent. Full encoding turns a space into
        // %20, so the link survives being pasted into running text.
        const QString link = removingQuery(*url).toString(QUrl::FullyEncoded);
        QGuiApplication::clipboard()->setText(link);
        // Shows the very string that was copied, so the operator can check it.
        auto* alert = new platform::ui::AlertController(localizedString(QStringLiteral("Gallery link copied to clipboard")), link);
        alert->addAction({localizedString(QStringLiteral("OK")), platform::ui::AlertController::ActionStyle::defaultStyle, {}});
        weak->present(alert, true);
    });
}

}  // namespace tolva
