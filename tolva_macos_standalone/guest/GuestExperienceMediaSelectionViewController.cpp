/*
 * Builds the row of capture buttons once, in viewDidLoad(), from the current event's settings,
 * using an operator's image for a type where its file resolves and a standard card button
 * otherwise. What was built is kept in built_, and layOut() sizes and places the row from it now
 * and on later resizes. A tap ends in the home controller's captureTypeSelected(), either directly
 * or through tapped(), and the gallery button opens its own screen. The appear and disappear hooks
 * bracket the capture-key observer and the motion manager, with motionPositiveCaseOccurred telling
 * them whether a slow-motion choice has taken over.
 */
#include "guest/GuestExperienceMediaSelectionViewController.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "guest/GuestExperienceHomeViewController.h"
#include "guest/GuestExperienceRootViewController.h"
#include "imaging/LocalAssetSeam.h"
#include "guest/GalleryViewController.h"
#include "widgets/ViewFactory.h"
#include "peripherals/TolvaMotionManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RawValue.h"
#include "platform/ui/CaptureKey.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/ContentCenteringScrollView.h"
#include "widgets/ImageView.h"
#include "widgets/UIClosureButton.h"
#include "support/WeakAsync.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>

namespace tolva {

using platform::ui::ScreenMetrics;
using Type = MediaSelectionButtonType;
using CaptureType = EventSettings::CaptureType;

namespace {

// Read in both directions by rawValue() and fromRawValue(), so the texts have to stay distinct.
// They are also the keys that customButtonStoragePaths() matches stored image paths against;
// changing one detaches the images saved under it. The size counts the entries and grows with
// them.
constexpr platform::CaseTextTable<Type, 7> typeTexts{{
    {Type::photo, "photo"},
    {Type::boomerang, "boomerang"},
    {Type::slowmo, "slowmo"},
    {Type::video, "video"},
    {Type::gif, "gif"},
    {Type::aiPhoto, "aiPhoto"},
    {Type::gallery, "gallery"},
}};

// What differs between the capture-type buttons. The title is English text that viewDidLoad()
// passes through localizedString(), and the identifier becomes the accessible name. The gallery
// has no row because it stands for no capture type; it is added separately after the loop.
struct ButtonRow {
    Type type;
    CaptureType captureType;
    const char* title;
    const char* icon;
    const char* identifier;
};
// The row order, which is not the declaration order.
constexpr ButtonRow rows[] = {
    {Type::photo, CaptureType::photo, "Photo", "tool-camera", "Photo"},
    {Type::slowmo, CaptureType::slowmo, "Slow-mo", "icon-video-play", "Slowmo"},
    {Type::boomerang, CaptureType::boomerang, "Boomerang", "icon-boomerang-2", "Boomerang"},
    {Type::gif, CaptureType::gif, "GIF", "icon-gif", "GIF"},
    {Type::video, CaptureType::video, "Testimonial", "icon-video-sound", "Video"},
    {Type::aiPhoto, CaptureType::aiPhoto, "AI Portrait", "icon-aiphoto", "aiPhoto"},
};

// Gives nullopt for a capture type without a row, so such a type can't make a custom image count
// as offered.
std::optional<Type> buttonType(CaptureType type) {
    for (const ButtonRow& row : rows)
        if (row.captureType == type) return row.type;
    return std::nullopt;
}

// Turns a null image into nullopt, because makeCardButton() takes "no icon" as an empty optional.
std::optional<QImage> icon(const char* name) {
    const QImage image = assetImage(QString::fromLatin1(name));
    if (image.isNull()) return std::nullopt;
    return image;
}

// The custom image decoded to a thumbnail of at most 2000 x 292 pixels, at
// the screen's scale when the images are retina.
QImage customImage(const QUrl& file, bool retina) {
    // The size is asked for before decoding so that a large file is scaled while it is read
    // instead of being held at full size first. If the reader can't tell the size, the image is
    // decoded as it is.
    QImageReader reader(file.toLocalFile());
    const QSize size = reader.size();
    // Shrinks but doesn't enlarge: 1000 x 584 becomes 500 x 292, 4000 x 292 becomes 2000 x 146,
    // and 600 x 200 stays as it is.
    if (size.isValid() && (size.width() > 2000 || size.height() > 292))
        reader.setScaledSize(size.scaled(2000, 292, Qt::KeepAspectRatio));
    QImage image = reader.read();
    // The ratio changes the layout size, not the pixels: at a scale of 2, a 500 x 292 image takes
    // up 250 x 146 in the row.
    if (retina && !image.isNull()) image.setDevicePixelRatio(ScreenMetrics::scale());
    return image;
}

}  // namespace

QString rawValue(Type type) { return platform::textForCase(typeTexts, type); }
std::optional<Type> fromRawValue(platform::RawTag<Type>, const QString& raw) { return platform::caseForText(typeTexts, raw); }
// Lists the types in declaration order, unlike the rows above. A new enumerator has to be added
// here by hand. The static list keeps the returned reference valid.
const QList<Type>& allMediaSelectionButtonTypes() {
    static const QList<Type> all{Type::photo, Type::boomerang, Type::slowmo, Type::video, Type::gif, Type::aiPhoto, Type::gallery};
    return all;
}

// All or nothing: a single path without a local file gives nullopt, so a guest doesn't get a
// half-branded row while images are still arriving. Keys that aren't button types are dropped
// before that check and can't cause it to fail.
std::optional<QMap<Type, QString>> customButtonStoragePaths(const Event& event) {
    if (!event.captureBranding || !event.captureBranding->_captureButtonImageStoragePaths) return std::nullopt;
    QMap<Type, QString> map;
    const QMap<QString, QString> byType = captureButtonImagePathsByType(*event.captureBranding->_captureButtonImageStoragePaths);
    for (auto it = byType.begin(); it != byType.end(); ++it)
        if (const auto type = platform::fromRawValue<Type>(it.key())) map.insert(*type, it.value());
    if (map.isEmpty()) return std::nullopt;
    for (const QString& path : map) {
        if (!LocalAssetSeam::localUrl(path)) return std::nullopt;
    }
    return map;
}

GuestExperienceMediaSelectionViewController::GuestExperienceMediaSelectionViewController(
    CardContainerViewController* container, GuestExperienceRootViewController* root, GuestExperienceHomeViewController* home,
    std::optional<CustomButtons> customButtons, bool roamer)
    : guestRootVC(root), cardContainer(container), homeVC(home), customButtonStoragePaths(std::move(customButtons)),
      roamerMode(roamer) {
    WLog(QStringLiteral("GuestExperienceMediaSelectionVC: init, customButtons=") +
         (customButtonStoragePaths ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" roamer=") +
         (roamerMode ? QStringLiteral("true") : QStringLiteral("false")));
}

GuestExperienceMediaSelectionViewController::~GuestExperienceMediaSelectionViewController() {
    // Covers destruction while the card is still on screen, when viewWillDisappear() has not yet
    // removed the observer.
    if (captureKeyToken_) platform::NotificationCenter::defaultCenter().removeObserver(captureKeyToken_);
    WLog(QStringLiteral("GuestExperienceMediaSelectionVC: DEINIT"));
}

// A result of 0 means "no fixed height": layOut() then leaves the buttons alone and takes the
// row's height from the stack's size hint. Roamer mode is tested first, so it keeps its 80 even
// with custom images.
double GuestExperienceMediaSelectionViewController::rowHeight() const {
    if (roamerMode) return 80;
    if (someCustomValid_) return 0;  // the images' own heights
    return ScreenMetrics::isPad() ? 200 : 120;
}

void GuestExperienceMediaSelectionViewController::viewDidLoad() {
    QWidget* v = view();
    v->installEventFilter(this);
    const std::optional<Event> event = Current::event();
    // Without an event no scroll view is made. layOut() and viewDidAppear() test for that and do
    // nothing.
    if (!event) return;
    const double spacing = ScreenMetrics::isPad() ? 40 : 20;
    auto* scroll = new ContentCenteringScrollView(v);
    scroll->horizontalInset = spacing;
    scrollview = scroll;
    auto* stack = new QWidget;
    auto* layout = new QHBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(spacing));
    scroll->setContentView(stack);

    const std::set<CaptureType> types = event->settings.captureTypes(*event);
    // Set only when exactly one type is offered. It is what makes viewWillAppear() listen for the
    // capture key and gives captureEventBegan() its type.
    if (types.size() == 1) singleCaptureType_ = *types.begin();
    const bool hasCustom = customButtonStoragePaths.has_value();
    // The background depends on whether custom paths were handed in, while the row height depends
    // on someCustomValid_, which is set further down and needs at least one usable image.
    clearBackground_ = hasCustom || roamerMode || types.size() == 1;
    // The card's own background only: the tiles keep their colour behind
    // their icons and titles.
    v->setObjectName(QStringLiteral("mediaSelection"));
    v->setAttribute(Qt::WA_StyledBackground);
    v->setStyleSheet(QStringLiteral("#mediaSelection { background: %1; }")
                         .arg(clearBackground_ ? QStringLiteral("transparent") : QStringLiteral("white")));

    // Custom images that are downloaded and belong to an offered button.
    QMap<Type, QUrl> validCustom;
    if (customButtonStoragePaths) {
        for (auto it = customButtonStoragePaths->begin(); it != customButtonStoragePaths->end(); ++it) {
            // Resolved again per image. One whose file can't be found now is left out of
            // validCustom, and its button is built in the standard style.
            const std::optional<QUrl> file = LocalAssetSeam::localUrl(it.value());
            if (!file) continue;
            const bool offered = it.key() == Type::gallery ||
                                 std::any_of(types.begin(), types.end(), [&](CaptureType t) { return buttonType(t) == it.key(); });
            if (offered) validCustom.insert(it.key(), *file);
        }
    }
    someCustomValid_ = !validCustom.isEmpty();
    const bool retina = event->captureBranding && event->captureBranding->buttonImagesAreRetina == true;
    const bool iconsHidden = roamerMode || (someCustomValid_ && retina);
    const QColor brand = brandColor1();
    const QColor background = tintOverWhite(brand, 0.1);
    const ViewFactory factory{20, 20};
    // The button closures hold the controller weakly, so a tap delivered after it has gone does
    // nothing.
    QPointer<GuestExperienceMediaSelectionViewController> weak(this);

    auto addCustom = [&](Type type, const QUrl& file, const QString& identifier, std::function<void()> action) {
        auto* container = new QWidget(stack);
        auto* image = new ImageView(container);
        image->contentMode = platform::ui::ContentMode::aspectFit;
        image->setImage(customImage(file, retina));
        auto* button = new UIClosureButton(container);
        button->setFlat(true);
        button->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        button->onTouchUpInside = [action](UIClosureButton*) { action(); };
        container->setAccessibleName(identifier);
        const QSize size = image->image() ? (image->image()->deviceIndependentSize().toSize()) : QSize();
        container->setMinimumSize(size);
        // Image and button share one grid cell. The button is created later, so it lies on top,
        // transparent, and takes the tap over the whole picture.
        auto* pin = new QGridLayout(container);
        pin->setContentsMargins(0, 0, 0, 0);
        pin->addWidget(image, 0, 0);
        pin->addWidget(button, 0, 0);
        layout->addWidget(container);
        built_.append({type, container, container, true, QString(), false});
    };
    auto addStandard = [&](Type type, const QString& title, const char* iconName, const QString& identifier,
                           std::function<void()> action) {
        // The parameter order matters here: the icon is left out when iconsHidden is set, which is
        // the case in roamer mode and beside retina custom images.
        QWidget* card = factory.makeCardButton(iconsHidden ? std::nullopt : icon(iconName), false, title, titleFontSize(),
                                               background, brand, std::move(action));
        card->setParent(stack);
        // The card's tappable part is found by tag. It may be missing, in which case built_
        // records a null tappable and no identifier is set.
        QWidget* tappable = viewWithTag(card, 3);
        if (tappable) tappable->setAccessibleName(identifier);
        layout->addWidget(card);
        built_.append({type, card, tappable, false, title, !iconsHidden});
    };

    for (const ButtonRow& row : rows) {
        // Walking the table instead of the set fixes the order: an event offering gif and photo
        // shows Photo first, then GIF.
        if (!types.count(row.captureType)) continue;
        const Type type = row.type;
        const CaptureType captureType = row.captureType;
        if (validCustom.contains(type)) {
            // Custom images report straight to the home screen. Standard buttons go through
            // tapped(), which also handles the motion manager for slow motion.
            addCustom(type, validCustom.value(type), QString::fromLatin1(row.identifier), [weak, captureType] {
                if (weak && weak->homeVC) weak->homeVC->captureTypeSelected(captureType, true);
            });
            continue;
        }
        const QString title = localizedString(types.size() == 1 ? QStringLiteral("Start") : QString::fromLatin1(row.title));
        addStandard(type, title, row.icon, QString::fromLatin1(row.identifier), [weak, type] {
            if (weak) weak->tapped(type, false);
        });
    }
    if (event->settings.galleryButtonOnHomeScreen != EventSettings::GalleryButtonOnHomeScreen::none) {
        auto open = [weak] {
            if (weak) weak->openGallery();
        };
        if (validCustom.contains(Type::gallery))
            addCustom(Type::gallery, validCustom.value(Type::gallery), QStringLiteral("gallery"), open);
        else
            addStandard(Type::gallery, localizedString(QStringLiteral("Gallery")), "icon-gallery", QStringLiteral("gallery"), open);
    }
    // Comes last because the position depends on built_, someCustomValid_ and the stack's finished
    // contents.
    layOut();
}

void GuestExperienceMediaSelectionViewController::layOut() {
    if (!scrollview) return;
    QWidget* v = view();
    QWidget* stack = scrollview->contentView();
    const double height = rowHeight();
    for (const BuiltButton& b : built_)
        if (b.view && !b.custom && height > 0) b.view->setFixedHeight(int(height));
    // Has to follow the fixed heights, which change the size the stack asks for.
    stack->adjustSize();
    const int rowH = height > 0 ? int(height) : stack->sizeHint().height();
    const QMargins safe = ScreenMetrics::safeAreaInsets();
    int top = 0;
    // In a view 800 high without safe insets, roamer mode puts the row at 800 - 20 - 80 = 700,
    // near the bottom. A phone's standard row of 120 is centred at (800 - 120) / 2 = 340. Only a
    // pad with standard buttons uses the fixed top.
    if (roamerMode)
        top = v->height() - safe.bottom() - 20 - rowH;
    else if (someCustomValid_ || !ScreenMetrics::isPad())
        top = std::max(safe.top(), (v->height() - rowH) / 2);
    else
        top = 66;
    scrollview->setGeometry(0, top, v->width(), rowH);
}

bool GuestExperienceMediaSelectionViewController::eventFilter(QObject* watched, QEvent* e) {
    // The isViewLoaded() test comes first so that view() isn't asked for before the view exists.
    if (isViewLoaded() && watched == view() && e->type() == QEvent::Resize) layOut();
    return ViewController::eventFilter(watched, e);
}

void GuestExperienceMediaSelectionViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Cleared on each appearance, so that a slow-motion choice made earlier doesn't keep
    // viewWillDisappear() from stopping the motion manager this time.
    motionPositiveCaseOccurred = false;
    // The token test prevents a second observer when the card appears again without having
    // disappeared; two observers would report one key press twice.
    if (singleCaptureType_ && !captureKeyToken_) {
        QPointer<GuestExperienceMediaSelectionViewController> weak(this);
        captureKeyToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            platform::ui::captureKeyPressedNotification, nullptr, platform::DispatchQueue::main(),
            [weak](const platform::Notification&) {
                if (weak) weak->captureEventBegan();
            });
    }
    if (Current::isPreviewMode()) return;
    const std::optional<QVariantMap> account = Current::userAccount();
    const QVariantMap config = account ? account->value(QStringLiteral("iosConfig")).toMap() : QVariantMap();
    const QVariant window = config.value(QStringLiteral("motionReportingNegativeWindowSec"));
    // Starts the negative case, and only when the account's configuration holds a window for it. A
    // missing account gives an empty map and therefore no start.
    if (window.isValid() && !window.isNull()) TolvaMotionManager::shared().start(false, window.toDouble());
}

void GuestExperienceMediaSelectionViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Nudges the row forward and, 0.3 later, back again, which shows guests that it scrolls. When
    // scrollForward() returns false there is no way back to schedule.
    if (!scrollview || !scrollview->scrollForward(400)) return;
    QPointer<ContentCenteringScrollView> scroll = scrollview;
    asyncAfterIfAlive(platform::DispatchQueue::main(), 0.3, scroll, [scroll] {
        if (scroll) scroll->scrollBackward(400);
    });
}

void GuestExperienceMediaSelectionViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Unsubscribing here keeps the hardware key from choosing a capture type while the card is off
    // screen. Resetting the token lets viewWillAppear() subscribe again.
    if (captureKeyToken_) {
        platform::NotificationCenter::defaultCenter().removeObserver(captureKeyToken_);
        captureKeyToken_.reset();
    }
    if (Current::isPreviewMode()) return;
    // After a slow-motion tap the positive case started in tapped() has to outlive this card, so
    // it is left running.
    if (!motionPositiveCaseOccurred) TolvaMotionManager::shared().stop(true);
}

void GuestExperienceMediaSelectionViewController::tapped(Type type, bool viaCustomImage) {
    std::optional<CaptureType> captureType;
    for (const ButtonRow& row : rows)
        if (row.type == type) captureType = row.captureType;
    // The gallery type has no row and ends here.
    if (!captureType) return;
    if (type == Type::slowmo && !viaCustomImage && !Current::isPreviewMode()) {
        // The negative case is stopped before the positive one starts, and the flag is set before
        // the home screen is told, since that may make this card disappear and run
        // viewWillDisappear().
        TolvaMotionManager::shared().stop(false);
        motionPositiveCaseOccurred = true;
        TolvaMotionManager::shared().start(true, std::nullopt);
    }
    if (homeVC) homeVC->captureTypeSelected(*captureType, true);
}

void GuestExperienceMediaSelectionViewController::captureEventBegan() {
    if (!singleCaptureType_) return;
    WLog(QStringLiteral("GuestExperienceMediaSelectionVC: triggered via volume button"));
    if (homeVC) homeVC->captureTypeSelected(*singleCaptureType_, true);
}

void GuestExperienceMediaSelectionViewController::openGallery() {
    const std::optional<Event> event = Current::event();
    // The event is read again at tap time, because its gallery setting may differ from the one the
    // button was built with.
    if (!event || event->settings.galleryButtonOnHomeScreen == EventSettings::GalleryButtonOnHomeScreen::none) return;
    const bool cloud = event->settings.galleryButtonOnHomeScreen == EventSettings::GalleryButtonOnHomeScreen::cloud;
    const auto source = GalleryViewController::makeDataSource(*event, cloud ? QStringLiteral("cloud") : QStringLiteral("cameraRoll"), true);
    if (!source) return;
    auto* gallery = new GalleryViewController(*event, source, guestRootVC);
    gallery->modalPresentationStyle = platform::ui::PresentationStyle::overCurrentContext;
    gallery->modalInPresentation = true;
    present(gallery, true);
}

}  // namespace tolva
