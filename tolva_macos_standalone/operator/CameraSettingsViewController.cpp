/*
 * Runs the camera settings screen for two kinds of camera: the built-in one, read through
 * Current::camera(), and a dedicated one, read through TarnwellManager. Construction decides
 * between them in isTarnwell, and a change of kind closes the screen. Tapping a setting tile
 * stores a Setting and calls refreshControls, which empties the bottom card and builds either the
 * tiles or one panel; camera notifications then update labels in place. Changes that replace the
 * camera set isChangingCamera, which makes other handlers return early until it is cleared. A test
 * photo travels from capture through processAndShow to the live view. Callbacks hold the screen
 * weakly, since queued work can outlive it.
 */
#include "operator/CameraSettingsViewController.h"

#include "capture/CameraObserver.h"
#include "capture/CameraSelection.h"
#include "capture/CaptureDeviceTypeName.h"
#include "capture/CurrentCamera.h"
#include "capture/PhotoCaptureDelegate.h"
#include "capture/VideoPreviewView.h"
#include "dslr/TarnwellCameraSettings.h"
#include "dslr/TarnwellManager.h"
#include "services/HSBeaconManager.h"
#include "dslr/TarnwellSession.h"
#include "imaging/CameraControlQueueSeam.h"
#include "imaging/ImageDrawing.h"
#include "imaging/ImageOrientation.h"
#include "model/DeviceSettings.h"
#include "model/DeviceSettingsGlobal.h"
#include "model/FirebaseBackedObject.h"
#include "operator/CameraSettingsValues.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/devices/CameraDeviceBrowser.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "session/LocalizedStrings.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/ModalAlert.h"
#include "widgets/PickerScreen.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"
#include "widgets/StyleHelpers.h"
#include "widgets/UIClosureSlider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>

namespace tolva {
namespace cs = camerasettings;
using platform::MediaTime;
using platform::capture::CaptureDevice;
using platform::capture::DevicePosition;
using platform::capture::FlashMode;
using platform::capture::WhiteBalanceMode;
using Preset = AppleCameraSettings::CameraPreset;

namespace {

// The icon colour of a toggle that is off; panelGrey colours the titles and the large numbers of
// the panels.
const QColor grey(0xB2, 0xB2, 0xB2);
const QColor panelGrey(0x78, 0x78, 0x78);

bool isPad() { return platform::ui::ScreenMetrics::isPad(); }

// Blends a colour over white and returns an opaque one, so the result looks the same on any
// background. Each channel moves from 255 towards its own value by alpha: a channel of 55 at alpha
// 0.1 becomes 255 - 20 = 235.
QColor over(const QColor& c, double alpha) {
    const auto mix = [alpha](int v) { return int(std::lround(255 + (v - 255) * alpha)); };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

// Also makes the large number beside a title. Callers then pass an empty text and set the number
// afterwards, so that a value such as 0.35 is never looked up as a localisation key.
QLabel* panelTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(localizedString(text), parent);
    label->setFont(idiomFont(isPad() ? 36 : 24, QFont::Normal));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(panelGrey.name()));
    return label;
}

// Sets the looks only. The tap is attached by panelDoneButton, so a button taken straight from
// here does nothing.
RoundedButton* doneButton(QWidget* parent) {
    auto* done = new RoundedButton(accountBrandColor3(), std::nullopt, std::nullopt, 48, std::nullopt, 18, 12, false,
                                   false, parent);
    done->setText(localizedString(QStringLiteral("Done")));
    done->setObjectName(QStringLiteral("done"));
    done->setMinimumWidth(100);
    return done;
}

// The quieter button of a panel, used for resets: brand-coloured text on a one-tenth tint of the
// same colour, against the solid fill of the Done button.
RoundedButton* lightButton(const QString& title, QWidget* parent) {
    auto* b = new RoundedButton(over(accountBrandColor3(), 0.1), std::nullopt, std::nullopt, 48, std::nullopt, 18, 12,
                                false, false, parent);
    b->setTitleColor(accountBrandColor3());
    b->setText(localizedString(title));
    b->setMinimumWidth(100);
    return b;
}

// Asked afresh by each handler instead of being kept in a member, because changing the preset, the
// side, the lens or the mirroring puts a new camera object in place. The result can be null, so
// callers test it before use.
std::shared_ptr<AppleCamera> builtInCamera() { return Current::camera(); }

// The system font at 16, as the white-balance labels use it.
QFont systemFont16() {
    QFont font(programFontFamily());
    font.setPixelSize(16);
    return font;
}

// The filled part of the slider's track in `colour`, enabled or not.
void setSliderTint(UIClosureSlider* slider, const QColor& colour) {
    QPalette palette = slider->slider()->palette();
    // Qt keeps a separate palette colour for each of these groups. showWhiteBalanceMode disables a
    // slider just before tinting it, so a colour set for the active group alone would not show
    // there.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) palette.setColor(group, QPalette::Highlight, colour);
    slider->slider()->setPalette(palette);
}

// A panel filling the card: its column and its title row.
struct Panel {
    // Plain pointers without ownership: the card owns view, and view owns both layouts. All three
    // die together when clearCard removes the panel, so nothing should hold on to them after the
    // build method returns.
    QWidget* view;
    QVBoxLayout* grid;
    QHBoxLayout* head;
};

// The panel comes back hidden and without content below its title; the caller fills grid and head
// and then shows it. bottom is the lower margin, which differs between panels, while the side
// margins follow the device idiom.
Panel makePanel(QWidget* card, const QString& name, const QString& title, int bottom) {
    const int inset = isPad() ? 80 : 20;
    auto* panel = new QWidget(card);
    panel->setObjectName(name);
    // layoutChrome looks for this property and stretches such children to the card's present size.
    // A panel without it would keep the size the card had when the panel was made, for instance
    // after a rotation.
    panel->setProperty("fillsCard", true);
    panel->setGeometry(card->rect());
    auto* grid = new QVBoxLayout(panel);
    grid->setContentsMargins(inset, 42, inset, bottom);
    auto* head = new QHBoxLayout;
    head->addWidget(panelTitle(title, panel));
    // The stretch comes directly after the title, so whatever a caller adds to head later, such as
    // a value or a switch, sits at the right edge.
    head->addStretch(1);
    grid->addLayout(head);
    return {panel, grid, head};
}

}  // namespace

// The test behind isTarnwell. A camera object alone does not count: the manager must also report a
// connected camera, and the camera must carry a connection date. cameraChanged asks again and
// compares the answer with the one from construction.
bool CameraSettingsViewController::dedicatedCameraIsActive() {
    auto& manager = TarnwellManager::shared();
    const auto camera = manager.tarnwellCamera();
    return camera && manager.hasConnectedCamera() && camera->facts.connectionDate.has_value();
}

// Makes the long-lived tiles once, with their handlers, before any view exists. They have no
// parent yet; buildCard moves the ones that suit the camera into its row and clearCard takes them
// out again, so handlers attached here survive each rebuild of the card.
CameraSettingsViewController::CameraSettingsViewController(QObject* parent)
    : ViewController(parent), isTarnwell(dedicatedCameraIsActive()) {
    modalPresentationStyle = platform::ui::PresentationStyle::fullScreen;
    const auto upper = [](const char* text) { return localizedString(QString::fromLatin1(text)).toUpper(); };
    const QImage mirror = assetImage(QStringLiteral("icon-mirror"));
    shutterSpeedButton = new CameraSettingButton(std::optional<QString>(), std::nullopt, upper("Shutter"));
    liveviewMirroringButton = new CameraSettingButton(mirror, upper("Mirrored"), upper("Liveview"));
    outputMirroringButton = new CameraSettingButton(mirror, upper("Not mirrored"), upper("Photos"));
    exposureButton = new CameraSettingButton(std::optional<QString>(), std::nullopt, upper("Exposure"));
    zoomButton = new CameraSettingButton(std::optional<QString>(), std::nullopt, upper("Zoom"));
    wbButton = new CameraSettingButton(tintedImage(assetImage(QStringLiteral("icon-lock-unlocked")), grey),
                                       std::nullopt, upper("White Balance"));
    QPointer<CameraSettingsViewController> weak(this);
    // Makes the tap handler for a tile that opens a setting: it records which one and has
    // refreshControls build what belongs to it. The Setting is captured by value, since the
    // handler runs long after the constructor has returned.
    const auto choose = [weak](Setting s) {
        return [weak, s](UIClosureButton*) {
            if (!weak) return;
            weak->setting = s;
            weak->refreshControls(false);
        };
    };
    shutterSpeedButton->onTouchUpInside = choose(Setting::shutterSpeed);
    exposureButton->onTouchUpInside = choose(Setting::exposure);
    zoomButton->onTouchUpInside = choose(Setting::zoom);
    wbButton->onTouchUpInside = choose(Setting::whiteBalance);
    softExposureSimulationButton = new CameraSettingButton(assetImage(QStringLiteral("icon-eye")), upper("Off"),
                                                           localizedString(QStringLiteral("Liveview too dark?")));
    slowAutoFocusButton = new CameraSettingButton(tintedImage(assetImage(QStringLiteral("icon-focus")), grey),
                                                  QStringLiteral("OFF"), localizedString(QStringLiteral("Slow autofocus")));
    // One tile serves both kinds of camera, so the branch is taken at the tap. The built-in path
    // remakes the camera, while the dedicated path only changes the settings stored for its model.
    liveviewMirroringButton->onTouchUpInside = [weak](UIClosureButton*) {
        if (!weak) return;
        if (weak->isTarnwell) weak->toggleTarnwellLiveviewMirroring();
        else weak->toggleLiveviewMirroring();
    };
    outputMirroringButton->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->outputMirroringTapped();
    };
    softExposureSimulationButton->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->softExposureSimulationTapped();
    };
    slowAutoFocusButton->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->toggleSlowAutofocus();
    };
}

// The list that clearCard and the destructor both rely on. A tile kept in a member has to be named
// here: otherwise clearCard would leave it inside the card's content, where it is deleted along
// with that content.
std::vector<QPointer<CameraSettingButton>> CameraSettingsViewController::namedTiles() const {
    return {shutterSpeedButton, liveviewMirroringButton, outputMirroringButton, exposureButton,
            zoomButton,         wbButton,                softExposureSimulationButton, slowAutoFocusButton};
}

CameraSettingsViewController::~CameraSettingsViewController() {
    // Gives back a configuration lock still held by an open white-balance panel. Then the tiles
    // without a parent are deleted here, because no widget owns them; tiles sitting in a row are
    // left to Qt, and deleting those here as well would interfere with their parent's own
    // clean-up.
    releaseWhiteBalanceLock();
    for (const QPointer<CameraSettingButton>& b : namedTiles())
        if (b && !b->parent()) delete b.data();
}

// Layout ---------------------------------------------------------------------------------

QWidget* CameraSettingsViewController::makeReadoutBox(QLabel* label) {
    // The box becomes a child of topContainer, so that container has to exist before this is
    // called. The label is taken over from the caller and belongs to the box from here on. Callers
    // rename the box, and layoutChrome finds it by that later name.
    auto* box = new QWidget(topContainer);
    box->setObjectName(QStringLiteral("readoutBox"));
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setStyleSheet(QStringLiteral("#readoutBox { background: rgba(0, 0, 0, 128); border-radius: 30px; }"));
    auto* row = new QHBoxLayout(box);
    const int inset = isPad() ? 45 : 20;
    row->setContentsMargins(inset, 20, inset, 20);
    label->setParent(box);
    label->setFont(idiomFont(18, QFont::DemiBold));
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    row->addWidget(label);
    return box;
}

void CameraSettingsViewController::viewDidLoad() {
    // Builds the layers that last as long as the view: card container, top controls, photo layer
    // and close button. The card's content is left to refreshControls at the end, because it is
    // rebuilt many times while these layers stay.
    QWidget* root = view();
    root->setObjectName(QStringLiteral("cameraSettingsView"));
    root->setAttribute(Qt::WA_StyledBackground, true);
    root->setStyleSheet(QStringLiteral("#cameraSettingsView { background: black; }"));
    const bool pad = isPad();
    QPointer<CameraSettingsViewController> weak(this);

    auto* container = new QWidget(root);
    container->setObjectName(QStringLiteral("bottomCardContainer"));
    container->setAttribute(Qt::WA_StyledBackground, true);
    // Only the top corners are round: the container ends at the view's bottom
    // instead of hanging 20 below it to hide its lower corners.
    container->setStyleSheet(QStringLiteral(
        "#bottomCardContainer { background: white; border-top-left-radius: 20px; border-top-right-radius: 20px; }"));
    bottomCardContainer = container;
    auto* card = new QWidget(container);
    card->setObjectName(QStringLiteral("bottomCard"));
    // Direct children of this widget are deleted at each rebuild. Anything that should last must
    // go on the container behind it or on another layer.
    bottomCard = card;
    auto* top = new QWidget(root);
    top->setObjectName(QStringLiteral("topContainer"));
    topContainer = top;

    // Slow-shutter warning.
    auto* alert = new QWidget(top);
    alert->setObjectName(QStringLiteral("shutterSpeedAlert"));
    alert->setAttribute(Qt::WA_StyledBackground, true);
    alert->setStyleSheet(QStringLiteral("#shutterSpeedAlert { background: rgba(0, 0, 0, 128); border-radius: 6px; }"));
    auto* alertRow = new QHBoxLayout(alert);
    alertRow->setContentsMargins(20, 20, 20, 20);
    alertRow->setSpacing(20);
    auto* triangle = new QLabel(alert);
    triangle->setPixmap(QPixmap::fromImage(tintedImage(assetImage(QStringLiteral("alert-red-triangle")), Qt::white))
                            .scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    alertRow->addWidget(triangle, 0, Qt::AlignTop);
    auto* alertTexts = new QVBoxLayout;
    alertTexts->setSpacing(10);
    auto* alertTitle = new QLabel(localizedString(QStringLiteral("Shutter is Slow")), alert);
    alertTitle->setFont(idiomFont(16, QFont::DemiBold));
    alertTitle->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    auto* alertText = new QLabel(
        localizedString(QStringLiteral("Increase the shutter speed to 1/60 or faster to avoid blurry photos.")), alert);
    alertText->setWordWrap(true);
    alertText->setFont(idiomFont(16, QFont::Normal));
    alertText->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    alertTexts->addWidget(alertTitle);
    alertTexts->addWidget(alertText);
    alertRow->addLayout(alertTexts, 1);
    alert->setFixedWidth(355);  // narrower on a narrow screen (layoutChrome)
    // The first state only. refreshShutterSpeedButton decides it again whenever the tile is
    // refreshed or the exposure duration changes.
    alert->setVisible(CurrentCamera::isShutterSlowerThanSixtieth(std::nullopt));
    shutterSpeedAlert = alert;

    // Built-in camera stack: flip, flash, device.
    auto* stack = new QWidget(top);
    stack->setObjectName(QStringLiteral("bottomRightStack"));
    auto* stackColumn = new QVBoxLayout(stack);
    stackColumn->setContentsMargins(0, 0, 0, 0);
    stackColumn->setSpacing(20);
    auto* flip = new UIClosureButton(stack);
    flip->setObjectName(QStringLiteral("flipButton"));
    flip->setIcon(QPixmap::fromImage(assetImage(QStringLiteral("camera-switch"))));
    flip->setFixedHeight(60);
    flip->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->flipCameraPosition();
    };
    stackColumn->addWidget(flip, 0, Qt::AlignRight);
    auto* flash = new UIClosureButton(stack);
    flash->setObjectName(QStringLiteral("flashButton"));
    flash->setFixedHeight(60);
    flash->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->toggleFlash();
    };
    flashButton = flash;
    stackColumn->addWidget(flash, 0, Qt::AlignRight);
    auto* device = new UIClosureButton(stack);
    device->setObjectName(QStringLiteral("switchCameraButton"));
    device->setStyleSheet(QStringLiteral("#switchCameraButton { background: rgba(0, 0, 0, 128); border-radius: 30px; }"));
    auto* deviceRow = new QHBoxLayout(device);
    deviceRow->setContentsMargins(pad ? 45 : 20, 20, pad ? 45 : 20, 20);
    auto* deviceName = new QLabel(device);
    deviceName->setFont(idiomFont(18, QFont::DemiBold));
    deviceName->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // Lets presses on the name go to the button around it, which is the widget that carries the
    // handler.
    deviceName->setAttribute(Qt::WA_TransparentForMouseEvents);
    deviceRow->addWidget(deviceName);
    cameraLabel = deviceName;
    device->onTouchUpInside = [weak](UIClosureButton* sender) {
        if (weak) weak->showCameraDeviceChooser(sender);
    };
    switchCameraButton = device;
    stackColumn->addWidget(device, 0, Qt::AlignRight);
    // Built for both kinds of camera but made transparent for a dedicated one, because flip, flash
    // and lens choice act on the built-in camera. closeTapped has to repeat this after it has made
    // the top controls visible again.
    platform::ui::setAlpha(stack, isTarnwell ? 0 : 1);
    bottomRightStack = stack;

    // These readouts exist for the built-in camera alone. With a dedicated one isoLabel and
    // formatLabel stay null, which the methods that update them test for.
    if (!isTarnwell) {
        const auto camera = builtInCamera();
        // Without a camera the text starts as "ISO: 0" and changes with the first ISO
        // notification.
        auto* iso = new QLabel(cs::isoText(camera ? camera->device()->iso() : 0));
        iso->setObjectName(QStringLiteral("isoLabel"));
        isoLabel = iso;
        makeReadoutBox(iso)->setObjectName(QStringLiteral("isoBox"));
        auto* format = new QLabel;
        format->setObjectName(QStringLiteral("formatLabel"));
        format->setWordWrap(true);
        formatLabel = format;
        makeReadoutBox(format)->setObjectName(QStringLiteral("formatBox"));
        refreshFormatLabel();
    }

    // The test-photo layer.
    auto* preview = new QWidget(root);
    preview->setObjectName(QStringLiteral("previewView"));
    // This layer covers the whole screen and is raised above the controls even while it is fully
    // transparent. Without this attribute it would swallow each tap meant for the card or the
    // buttons below it.
    preview->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* notSaved = new RoundedButton(QColor(0xFF, 0x3B, 0x30), QColor(0xFF, 0x3B, 0x30), QColor(0xFF, 0x3B, 0x30), 80,
                                       std::nullopt, 23, 12, false, false, preview);
    notSaved->setObjectName(QStringLiteral("testPhotoLabel"));
    notSaved->setText(localizedString(pad ? QStringLiteral("TEST PHOTO - not saved") : QStringLiteral("Not saved")));
    platform::ui::setAlpha(preview, 0);
    previewView = preview;

    closeButton = RoundShadowCloseButton::makeCloseButton(false, pad ? 60 : 40, root);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->button()->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->closeTapped();
    };

    const auto helpButton = [&](const QString& title, const QString& article) {
        auto* b = new RoundedButton(Qt::white, std::nullopt, std::nullopt, 40, std::nullopt, 18, 12, true, false, top);
        b->setTitleColor(accountBrandColor1());
        b->setIcon(QPixmap::fromImage(tintedImage(assetImage(QStringLiteral("icon-help")), accountBrandColor1())));
        b->setText(localizedString(title));
        b->setProperty("helpArticle", article);
        // The article is captured by value because the surrounding lambda's arguments are gone by
        // the time of a tap.
        b->onTouchUpInside = [article](UIClosureButton*) { HSBeaconManager::openArticle(article); };
        return b;
    };
    helpButtonExternal = helpButton(QStringLiteral("Loading..."), QStringLiteral("24-set-up-an-external-camera"));
    helpButtonExternal->setObjectName(QStringLiteral("helpButtonExternal"));
    helpButtonIPad = helpButton(QStringLiteral("Device Camera"), QStringLiteral("20-set-up-the-ipad-camera"));
    helpButtonIPad->setObjectName(QStringLiteral("helpButtonIPad"));

    // The search's completion keeps the screen until it has run.
    QPointer<RoundedButton> external(helpButtonExternal);
    TarnwellManager::shared().startSearching([self = QPointer<CameraSettingsViewController>(this), external](
                                                 std::optional<QString> reason) {
        if (!self || !external) return;
        // No reason means that the search started without a permission problem, so the button
        // shows the ordinary status.
        if (!reason) {
            self->updateExternalCameraStatus(std::nullopt);
            return;
        }
        // The reason is free text and is searched for words. "contents", in any letter case, tells
        // which of the two permissions failed; the status words must match exactly and the first
        // hit wins. A text holding both "contents" and "denied" gives the contents error with
        // status denied, and one without a known word gives unknown.
        const bool contents = reason->contains(QStringLiteral("contents"), Qt::CaseInsensitive);
        AuthFailStatus status = AuthFailStatus::unknown;
        if (reason->contains(QStringLiteral("denied"))) status = AuthFailStatus::denied;
        else if (reason->contains(QStringLiteral("restricted"))) status = AuthFailStatus::restricted;
        else if (reason->contains(QStringLiteral("notDetermined"))) status = AuthFailStatus::notDetermined;
        self->updateExternalCameraStatus(ExternalCameraAuthFailure{contents, status});
    });

    // Comes first because it gives the card its size: refreshControls builds content with the
    // card's rectangle as it is at that moment.
    layoutChrome();
    refreshControls(false);
}

void CameraSettingsViewController::viewDidLayoutSubviews() { layoutChrome(); }

// Computes all positions from the view's present size and from showingTestPhoto_, so it can be
// called again at any time: after a resize, a new button text, a rebuilt card or a test photo.
// Each widget is tested first because some exist for one kind of camera only.
void CameraSettingsViewController::layoutChrome() {
    QWidget* root = view();
    const int w = root->width();
    const int h = root->height();
    const int cardHeight = 310;
    // During a test photo the card is pushed just below the screen. With a view 800 high the card
    // normally starts at 800 - 310 = 490; the lift of 310 + 20 = 330 moves it to 820, and the top
    // area grows from 490 to 820 with it.
    const int lift = showingTestPhoto_ && bottomCardContainer ? bottomCardContainer->height() + 20 : 0;
    if (bottomCardContainer) bottomCardContainer->setGeometry(0, h - cardHeight + lift, w, cardHeight);
    if (bottomCard) {
        bottomCard->setGeometry(0, 0, w, cardHeight);
        // The card's content and panels were made at the card's size of then.
        for (QWidget* child : bottomCard->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child->property("fillsCard").toBool()) child->setGeometry(bottomCard->rect());
    }
    // The live view (and the test photo it shows) fills the screen as it is now.
    if (VideoPreviewView* live = CameraLiveViewHelper::shared().videoPreviewView(); live && live->parentWidget() == root)
        live->setGeometry(root->rect());
    const int topHeight = h - cardHeight + lift;
    // A view lower than the card would give a negative height, so it stops at 0.
    if (topContainer) topContainer->setGeometry(0, 0, w, std::max(0, topHeight));
    if (previewView) {
        previewView->setGeometry(0, 0, w, h);
        if (auto* label = previewView->findChild<QWidget*>(QStringLiteral("testPhotoLabel"))) {
            // Sized before it is centred, because the centring below needs the final width of the
            // text.
            label->adjustSize();
            label->move((w - label->width()) / 2, 20);
        }
        // Raised before the close button is raised in turn, so the button ends up above the photo
        // layer and stays visible over a test photo.
        previewView->raise();
    }
    const int side = isPad() ? 60 : 40;
    if (closeButton) {
        closeButton->setGeometry(20, 20, side, side);
        closeButton->raise();
    }
    int helpBottom = 20;
    for (QPointer<RoundedButton> b : {helpButtonExternal, helpButtonIPad}) {
        if (!b) continue;
        b->adjustSize();
        // Limits a button to the room right of the close button. On a phone 375 wide this is 375 -
        // 24 - (20 + 40 + 8) = 283, so a long camera error is kept from running over the close
        // button.
        const int width = std::min(b->sizeHint().width(), w - 24 - (20 + side + 8));
        // The value 20 also marks the first button. It goes to y = 20 and, being 40 high, has its
        // bottom at 59, since QRect counts the last row inside. The second then starts at 59 + 8 =
        // 67.
        b->setGeometry(w - 24 - width, helpBottom == 20 ? 20 : helpBottom + 8, width, 40);
        helpBottom = b->geometry().bottom();
    }
    if (shutterSpeedAlert) {
        // Its height follows its wrapped text at its width (a size hint
        // alone is one line short and cuts the text).
        const int width = std::min(355, std::max(0, w - 40));
        // The width is settled before the height is asked for, because wrapping depends on it. A
        // view 320 wide gives 280; from 395 upwards the full 355 is used.
        shutterSpeedAlert->setFixedWidth(width);
        QLayout* rows = shutterSpeedAlert->layout();
        const int height = rows && rows->hasHeightForWidth() ? rows->totalHeightForWidth(width) : 0;
        shutterSpeedAlert->resize(width, std::max(height, shutterSpeedAlert->sizeHint().height()));
        shutterSpeedAlert->move((w - width) / 2, helpBottom + 20);
    }
    if (bottomRightStack && topContainer) {
        // Measured again on each pass, as a camera without flash or with a single lens hides a
        // button and a new lens name changes the width. The position is counted from the bottom
        // right corner, so the stack grows upwards and to the left.
        bottomRightStack->adjustSize();
        const QSize s = bottomRightStack->sizeHint();
        bottomRightStack->setGeometry(w - 20 - s.width(), topContainer->height() - 20 - s.height(), s.width(), s.height());
    }
    if (topContainer) {
        // The boxes are stacked from the bottom up, ISO lowest. With a top area 500 high the ISO
        // box ends at 480; if it is 60 high it starts at 420, and the format box then ends at 400.
        // A box that was not made is skipped without leaving a gap.
        int bottom = topContainer->height() - 20;
        for (const char* name : {"isoBox", "formatBox"}) {
            if (auto* box = topContainer->findChild<QWidget*>(QLatin1String(name), Qt::FindDirectChildrenOnly)) {
                box->adjustSize();
                box->move(20, bottom - box->height());
                bottom = box->y() - 20;
            }
        }
    }
}

// Appearing --------------------------------------------------------------------------------

void CameraSettingsViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (VideoPreviewView* live = CameraLiveViewHelper::shared().videoPreviewView()) {
        // The live view gets the event's filter, the same setting testPhotoInput gives to the
        // processor, so that both show one look. The call is also made when there is no event or
        // filter, with an empty value.
        std::optional<ImageFilter::FilterType> look;
        if (const auto event = Current::event(); event && event->settings.imageFilterType)
            look = platform::fromRawValue<ImageFilter::FilterType>(*event->settings.imageFilterType);
        live->setFilterType(look);
    }
    auto& centre = platform::NotificationCenter::defaultCenter();
    QPointer<CameraSettingsViewController> weak(this);
    const auto main = platform::DispatchQueue::main();
    // Registers a handler on the main queue and keeps its token for viewWillDisappear. The screen
    // is tested here, before the handler runs, and this is why the handlers below use weak without
    // testing it again. A handler registered by another route has to make that test itself.
    const auto observe = [&](const QString& name, std::function<void(const platform::Notification&)> handler) {
        tokens_.push_back(centre.addObserver(name, nullptr, main, [weak, handler](const platform::Notification& n) {
            if (weak) handler(n);
        }));
    };
    // These report on the built-in camera, whose tiles and readouts are not shown with a dedicated
    // one.
    if (!isTarnwell) {
        observe(CameraObserver::exposureDurationChanged, [weak](const auto&) { weak->refreshShutterSpeedButton(); });
        observe(CameraObserver::exposureTargetOffsetChanged, [weak](const auto&) { weak->refreshExposureButton(); });
        observe(CameraObserver::isoChanged, [weak](const auto& n) { weak->isoChanged(n); });
        observe(CameraObserver::wbChanged, [weak](const auto& n) { weak->whiteBalanceChanged(n); });
        observe(CameraObserver::zoomChanged, [weak](const auto& n) { weak->zoomChanged(n); });
        // A button marked as failed keeps its permission error. Without that test the next change
        // of the device list would replace the error with the plain searching text.
        observe(platform::CameraDeviceBrowser::unusableDevicesChangedNotification, [weak](const auto&) {
            if (weak->helpButtonExternal && !weak->helpButtonExternal->property("failed").toBool())
                weak->updateExternalCameraStatus(std::nullopt);
        });
    }
    observe(CameraSelection::cameraChangedNotification, [weak](const auto&) { weak->cameraChanged(); });
    // Does not use the helper above: that one delivers through the main queue, which would be too
    // late for a getter that has to be in place when the post returns.
    if (isTarnwell)
        // Told on the poster's thread, during the post: the manager reads the getter right after.
        tokens_.push_back(centre.addObserver(TarnwellManager::tetheredCaptureAvailableNotification, nullptr, nullptr,
                                             [weak](const platform::Notification& n) {
                                                 if (weak) weak->tarnwellTetheredCaptureAvailable(n);
                                             }));
    if (const auto camera = builtInCamera()) camera->powerSaveFPSPop();
    auto& devices = TolvaDeviceManager::shared();
    // The state in force is put on the stack before it is replaced, and viewWillDisappear takes it
    // off again. The two must stay paired, or the app is left in the camera settings state or
    // returns to a wrong one.
    devices.appStateStack().append(devices.appState());
    devices.setAppState(TolvaState::cameraSettings, false);
}

void CameraSettingsViewController::viewWillDisappear(bool animated) {
    // Undoes what appearing and the card have set up: the device lock, the live view's fitting,
    // the observers and the app state. The lock goes first, so the device is free for others even
    // though the panel that took it still exists.
    ViewController::viewWillDisappear(animated);
    releaseWhiteBalanceLock();
    if (VideoPreviewView* live = CameraLiveViewHelper::shared().videoPreviewView()) {
        // refreshControls set this on the live view, which comes from a shared helper and can be
        // used outside this screen, so the setting must not stay behind.
        live->videoPreviewAspectFit.reset();
        live->setNeedsUpdate();
    }
    if (const std::optional<DeviceSettings> settings = Current::deviceSettings()) persistChanges(*settings, true);
    // Every token from viewWillAppear is removed and the list emptied, so appearing again
    // registers each handler once rather than adding a second set.
    for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    tokens_.clear();
    auto& devices = TolvaDeviceManager::shared();
    // Tested because takeLast needs a list that is not empty.
    if (!devices.appStateStack().isEmpty()) devices.setAppState(devices.appStateStack().takeLast(), false);
}

// Sets the text of the external-camera help button. Without a failure it tells the ordinary state;
// with one it turns the button red and marks it. Both ways end in layoutChrome, since the button's
// width follows its text.
void CameraSettingsViewController::updateExternalCameraStatus(std::optional<ExternalCameraAuthFailure> failure) {
    RoundedButton* button = helpButtonExternal;
    if (!button) return;
    if (!failure) {
        if (!isTarnwell) {
            // A camera that is plugged in but cannot be used says why.
            const auto& browser = platform::CameraDeviceBrowser::shared();
            // The reason of the first unusable device is preferred to the general hot-plug
            // failure. If neither exists the text says that the search is still going on.
            const auto unusable = browser.unusableDevices();
            const auto why = !unusable.isEmpty() ? std::optional<QString>(unusable.first().reason())
                                                 : browser.hotplugFailure();
            button->setText(why ? formatLocalized(localizedString(QStringLiteral("USB camera: %@")), {*why})
                                : localizedString(QStringLiteral("USB camera: searching...")));
        } else {
            const auto camera = TarnwellManager::shared().tarnwellCamera();
            // A missing name and an empty one are treated alike, so the text never starts with a
            // blank.
            const QString name = camera && camera->facts.friendlyDisplayName && !camera->facts.friendlyDisplayName->isEmpty()
                                     ? *camera->facts.friendlyDisplayName
                                     : QStringLiteral("External camera");
            button->setText(name + QLatin1Char(' ') + localizedString(QStringLiteral("connected")));
        }
        layoutChrome();
        return;
    }
    // Indexed by the number of the status, so the order of these words has to follow the order of
    // AuthFailStatus. A value added to the enumeration needs its word at the same place here.
    static const char* const names[] = {"restricted", "denied", "notDetermined", "unknown"};
    const QString format = localizedString(failure->contents ? QStringLiteral("USB camera: Error contents auth %@")
                                                             : QStringLiteral("USB camera: Error control auth %@"));
    button->setText(formatLocalized(format, {QString::fromLatin1(names[int(failure->status)])}));
    button->applyStyle(Qt::red, std::nullopt, std::nullopt, true, 40, RoundedButton::defaultHorizontalInset(), 18);
    button->setTitleColor(Qt::white);
    button->setIcon(QPixmap::fromImage(tintedImage(assetImage(QStringLiteral("icon-help")), Qt::white)));
    // Read by the observer of unusable devices in viewWillAppear, which leaves a marked button
    // alone.
    button->setProperty("failed", true);
    layoutChrome();
}

void CameraSettingsViewController::cameraChanged() {
    // Tiles, readouts and observers were chosen for one kind of camera, so a switch to the other
    // kind leaves the screen instead of rebuilding it. A new camera of the same kind needs nothing
    // here.
    if (dedicatedCameraIsActive() != isTarnwell) closeTapped();
}

// The card -------------------------------------------------------------------------------

void CameraSettingsViewController::clearCard() {
    // Empties the card in two steps whose order matters: the long-lived tiles are taken out first,
    // and then everything left is deleted.
    if (!bottomCard) return;
    // The named tiles live on across rebuilds.
    for (const QPointer<CameraSettingButton>& b : namedTiles())
        if (b) {
            // A widget without a parent would be a window of its own if shown, so the tile is
            // hidden and stays so until buildCard puts it into a row. Keeping it alive also
            // matters because the tap that led here may still be running in this tile's handler.
            b->hide();
            b->setParent(nullptr);
        }
    for (QWidget* child : bottomCard->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        // Deleted later, not at once: the rebuild is often started from a child's own handler,
        // such as the Done button of a panel, and that object must outlive the call. Hiding it
        // first keeps the old content from showing through the new.
        child->deleteLater();
    }
}

// The one way to bring the card in line with the setting and the camera. It puts the live view
// behind everything, updates the fixed buttons, drops the old card and builds a panel or the
// tiles. Callers set setting, and clear isChangingCamera, before calling it, as the build methods
// return early during a change.
void CameraSettingsViewController::refreshControls(bool skipPreviewSetup) {
    if (!isViewLoaded() || !bottomCard) return;
    // Live view behind everything.
    VideoPreviewView* live = CameraLiveViewHelper::shared().videoPreviewView();
    if (!live) live = CameraLiveViewHelper::shared().createVideoPreviewView();
    // The shared live view may still sit in another screen. Moving a widget to a new parent hides
    // it and puts it on top, so it is lowered behind the controls and shown again.
    if (live && live->parentWidget() != view()) {
        live->setParent(view());
        live->resetCutout();
        live->lower();
        live->show();
    }
    if (live) {
        live->setGeometry(view()->rect());
        live->videoPreviewAspectFit = true;
        live->setNeedsUpdate();
    }
    (void)skipPreviewSetup;
    refreshFormatLabel();
    const auto camera = builtInCamera();
    // Preset::none is the photo mode of the built-in camera; the other presets belong to slow
    // motion and video. Test photos are offered in photo mode and with a dedicated camera.
    const bool photoRule = isTarnwell || (camera && camera->cameraPreset() == Preset::none);
    for (const auto& control : shutterButtons)
        if (control) control->setEnabled(photoRule);
    // Comes before the card is cleared and rebuilt, so leaving the white-balance panel by any way
    // frees the device. If that panel is wanted again, its build method takes the lock anew.
    releaseWhiteBalanceLock();
    clearCard();

    if (camera) {
        if (cameraLabel) cameraLabel->setText(captureDeviceTypeDisplayName(camera->device()->deviceType()));
        if (flashButton) {
            flashButton->setIcon(QPixmap::fromImage(assetImage(
                camera->flashMode() == FlashMode::on ? QStringLiteral("icon-flash-on") : QStringLiteral("icon-flash-off"))));
            flashButton->setProperty("iconName", camera->flashMode() == FlashMode::on ? "icon-flash-on" : "icon-flash-off");
            flashButton->setVisible(camera->device()->hasFlash());
        }
    }
    // With fewer than two lenses to choose from there is nothing to switch. Without a built-in
    // camera the list is empty, which hides the button too.
    if (switchCameraButton) switchCameraButton->setVisible(selectableCameraDevices(camera).size() >= 2);

    switch (setting) {
    case Setting::exposure:
        buildExposurePanel();
        return;
    case Setting::whiteBalance:
        buildWhiteBalancePanel();
        return;
    case Setting::zoom:
        buildZoomPanel();
        return;
    // Unlike the panels, the shutter choice is a screen of its own above this one. The case
    // therefore goes on to buildCard, so that the tiles are there when the picker closes.
    case Setting::shutterSpeed:
        showShutterSpeedChooser();
        break;
    case Setting::none:
        break;
    }
    buildCard();
    layoutChrome();
}

// Fills an empty card from top to bottom: mode switch or notice, the row of tiles, and the
// test-photo controls. clearCard must have run before, as nothing here removes older content. The
// named tiles are moved in, while all the other widgets are made new.
void CameraSettingsViewController::buildCard() {
    QWidget* card = bottomCard;
    const auto camera = builtInCamera();
    QPointer<CameraSettingsViewController> weak(this);
    auto* column = new QWidget(card);
    column->setObjectName(QStringLiteral("cardContent"));
    column->setProperty("fillsCard", true);
    column->setGeometry(card->rect());
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 20, 0, 10);
    layout->setSpacing(20);

    // Header.
    const QColor indicator = over(accountBrandColor3(), 0.8);
    // Segment 1 is photo and segment 0 slow motion or video, which is also shown without a camera.
    // segmentChanged reads the same two numbers, so the order of the titles and that method belong
    // together.
    auto* typeSwitch = new UIClosureSegment(
        {localizedString(QStringLiteral("Slow-mo/Video")), localizedString(QStringLiteral("Photo"))},
        camera && camera->cameraPreset() == Preset::none ? 1 : 0, column);
    typeSwitch->setObjectName(QStringLiteral("cameraTypeSwitch"));
    typeSwitch->setAppearance(QColor(0xF2, 0xF2, 0xF2), indicator, 22);
    typeSwitch->setFixedHeight(44);
    typeSwitch->setMinimumWidth(170);
    typeSwitch->onValueChanged = [weak](UIClosureSegment* s) {
        if (weak) weak->segmentChanged(s);
    };
    platform::ui::setAlpha(typeSwitch, isTarnwell ? 0 : 1);
    cameraTypeSwitch = typeSwitch;
    if (isTarnwell) {
        auto* notice = new QLabel(
            localizedString(QStringLiteral(
                "Exposure settings changed in the app will be applied to the camera when it reconnects.")),
            column);
        notice->setObjectName(QStringLiteral("reconnectNotice"));
        notice->setWordWrap(true);
        notice->setAlignment(Qt::AlignCenter);
        notice->setFont(idiomFont(16, QFont::Normal));
        layout->addWidget(notice);
        typeSwitch->hide();
    } else {
        layout->addWidget(typeSwitch, 0, Qt::AlignHCenter);
    }

    // Setting row.
    auto* scroll = new QScrollArea(column);
    scroll->setObjectName(QStringLiteral("settingRow"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedHeight(155);
    // Lets the row widen to the card when there are few tiles. With more tiles than fit it keeps
    // the width they need and can be scrolled sideways.
    scroll->setWidgetResizable(true);
    auto* rowWidget = new QWidget;
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(14);
    // Brings a long-lived tile into the new row. The layout gives it its new parent, and the show
    // is needed because clearCard had hidden it.
    const auto add = [row](QWidget* w) {
        w->setParent(nullptr);
        row->addWidget(w);
        w->show();
    };
    if (isTarnwell) {
        add(softExposureSimulationButton);
        updateSoftExposureSimulationButtonEnabled();
        // The tiles listed here belonged to the earlier card and went with it. Unlike the named
        // tiles, these are made anew for each build.
        tarnwellSettingButtons.clear();
        for (CameraSettingButton* tile : makeTarnwellSettingButtons(TarnwellCameraSettings::storedPropertyIdentifiers)) {
            row->addWidget(tile);
            tile->refresh();
            tarnwellSettingButtons.emplace_back(tile);
        }
        const auto wrapper = TarnwellManager::shared().tarnwellCamera();
        // Without a connected camera, or without settings stored for its model, the toggles keep
        // the look they had before.
        if (const auto stored = wrapper ? TarnwellCameraSettings::forModel(wrapper->model) : std::nullopt) {
            updateLiveviewMirroringButton(stored->mirrored);
            updateSoftExposureSimulationButton(Current::tarnwellSoftExposureSimulationMode());
            updateSlowAutofocusButton(stored->slowAutofocus);
        }
        add(slowAutoFocusButton);
    } else {
        add(shutterSpeedButton);
        refreshShutterSpeedButton();
        add(exposureButton);
        refreshExposureButton();
        add(zoomButton);
        refreshZoomButton();
        // A camera whose white balance cannot be locked gets no tile. The tile then stays without
        // a parent until a later build or the destructor deals with it.
        if (camera && camera->device()->isWhiteBalanceModeSupported(WhiteBalanceMode::locked)) {
            wbButton->setTopRowIcon(tintedImage(assetImage(QStringLiteral("icon-sliders")), accountBrandColor1()));
            wbButton->setPill(cs::whiteBalancePillText(camera->device()->whiteBalanceMode(),
                                                       camera->currentWhiteBalanceTemperatureAndTint()));
            add(wbButton);
        }
        updateLiveviewMirroringButton(camera ? camera->mirrorVideoPreview() : false);
    }
    add(liveviewMirroringButton);
    // Mirrored output is offered under the same condition as the test photo, so this tile is
    // absent from the built-in camera's video modes.
    if (isTarnwell || (camera && camera->cameraPreset() == Preset::none)) {
        const auto settings = Current::deviceSettings();
        updateOutputMirroringButton(settings ? settings->mirrorOutput : false);
        add(outputMirroringButton);
    }
    row->addStretch(1);
    // The scroll area takes ownership of the row here, which is why the row was made without a
    // parent.
    scroll->setWidget(rowWidget);
    layout->addWidget(scroll);
    layout->addStretch(1);

    // Test-photo row.
    auto* photoRow = new QHBoxLayout;
    photoRow->setSpacing(20);
    auto* delay = new UIClosureSegment(
        {localizedString(QStringLiteral("No delay")), localizedString(QStringLiteral("3s delay"))}, 0, column);
    delay->setObjectName(QStringLiteral("delaySwitch"));
    delay->setAppearance(QColor(0xF2, 0xF2, 0xF2), indicator, 20);
    delay->setFixedHeight(40);
    // The switch shows the kept choice.
    delay->setSelectedSegmentIndex(testPhotoHasDelay ? 1 : 0);
    delay->onValueChanged = [weak](UIClosureSegment* s) {
        if (weak) weak->testPhotoDelaySegmentChanged(s);
    };
    delaySwitch = delay;
    auto* shoot = new RoundedButton(accountBrandColor3(), std::nullopt, std::nullopt, 40, std::nullopt, 18, 12, false,
                                    false, column);
    shoot->setObjectName(QStringLiteral("testPhotoButton"));
    shoot->setText(localizedString(QStringLiteral("Test Photo")));
    shoot->onTouchUpInside = [weak](UIClosureButton*) {
        if (weak) weak->testPhotoTapped();
    };
    testPhotoButton = shoot;
    photoRow->addStretch(1);
    photoRow->addWidget(delay);
    photoRow->addWidget(shoot);
    photoRow->addStretch(1);
    layout->addLayout(photoRow);
    // Replaces the pointers to the earlier card's controls. refreshControls and showTestPhoto
    // reach the delay switch and the button through this list.
    shutterButtons = {QPointer<QWidget>(delay), QPointer<QWidget>(shoot)};
    const bool photoRule = isTarnwell || (camera && camera->cameraPreset() == Preset::none);
    for (const auto& control : shutterButtons) control->setEnabled(photoRule);
    column->show();
}

// Test photo -------------------------------------------------------------------------------

void CameraSettingsViewController::testPhotoDelaySegmentChanged(UIClosureSegment* sender) {
    testPhotoHasDelay = sender->selectedSegmentIndex() != 0;
}

// Starts a test photo and blocks a second one by disabling the button, which showTestPhoto enables
// again after a result or a failure. The dedicated camera is first prepared for photos and then
// goes through focus, countdown and capture; the built-in one has its own method.
void CameraSettingsViewController::testPhotoTapped() {
    if (testPhotoButton) testPhotoButton->setEnabled(false);
    if (!isTarnwell) {
        takeBuiltInTestPhoto();
        return;
    }
    const double duration = testPhotoHasDelay ? delayedCountdownSeconds : quickCountdownSeconds;
    QPointer<CameraSettingsViewController> weak(this);
    const bool delayed = testPhotoHasDelay;
    TarnwellManager::shared().prepForCaptureType(EventSettings::CaptureType::photo, [weak, duration, delayed](bool) {
        if (!weak) return;
        WLog(QStringLiteral("CameraSettingsVC testPhoto: camera prepared, countdown ") + QString::number(duration) +
             QStringLiteral(" s"));
        // The last step, handed to slideControlsAway and run once the countdown has ended. The
        // result can arrive when the screen is gone, so the delivery gets the weak pointer and not
        // the screen.
        const auto shoot = [weak] {
            if (!weak) return;
            WLog(QStringLiteral("CameraSettingsVC testPhoto: taking the photo"));
            TarnwellManager::shared().takePhoto({}, [weak](std::optional<TarnwellSessionOutput> output) {
                deliverTarnwellOutput(weak, std::move(output));
            });
        };
        // The two cases differ in order. With a delay the countdown starts at once and the
        // focusing is timed to fall near its end, when the subject is in place. Without one the
        // camera focuses first, and the short countdown begins when that has finished.
        if (delayed) {
            // The time left for focusing before the capture. In a countdown of 3 seconds the
            // focusing starts after 2, or after 1 if slow autofocus is stored for the model. A
            // countdown shorter than the lead focuses at once, because the difference is held at 0
            // or above.
            double lead = 1.0;
            const auto camera = TarnwellManager::shared().tarnwellCamera();
            if (camera)
                if (const auto stored = TarnwellCameraSettings::forModel(camera->model); stored && stored->slowAutofocus)
                    lead = 2.0;
            platform::Clock::shared().scheduleAfter(platform::seconds(std::max(0.0, duration - lead)), [] {
                platform::DispatchQueue::main()->async([] { TarnwellManager::shared().autoFocus(); });
            });
            weak->slideControlsAway(duration, shoot);
        } else {
            TarnwellManager::shared().autoFocus([weak, duration, shoot] {
                if (weak) weak->slideControlsAway(duration, shoot);
            });
        }
    });
}

// Fades the top controls for the length of the countdown and then calls then. The flag is set at
// the start, so that a layout during the countdown already moves the card away and the close
// button returns to the settings instead of leaving. If the screen is gone by the end, then is not
// called and no photo is taken.
void CameraSettingsViewController::slideControlsAway(double duration, std::function<void()> then) {
    showingTestPhoto_ = true;
    QPointer<CameraSettingsViewController> weak(this);
    platform::ui::animate(
        duration, 0, platform::ui::Curve::easeInOut,
        [weak] {
            if (!weak || !weak->topContainer) return;
            for (QWidget* child : weak->topContainer->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                platform::ui::setAlpha(child, 0);
        },
        [weak, then = std::move(then)] {
            if (!weak) return;
            weak->layoutChrome();
            then();
        });
}

// The common end of the dedicated camera's captures, both from the button here and from a tethered
// session. The picture and its orientation are copied out before the change of thread. Missing
// output goes on as an empty picture with orientation 1, which is EXIF's upright, and is treated
// as a failure later.
void CameraSettingsViewController::deliverTarnwellOutput(QPointer<CameraSettingsViewController> weak,
                                                         std::optional<TarnwellSessionOutput> output) {
    std::optional<QImage> image = output ? output->image : std::nullopt;
    const quint32 orientation = output ? quint32(exifOrientation(output->imageOrientation)) : 1;
    // The screen is only touched on main.
    platform::DispatchQueue::main()->async([weak, image, orientation] {
        if (weak) weak->handleTarnwellImage(image, orientation);
    });
}

void CameraSettingsViewController::handleTarnwellImage(std::optional<QImage> image, quint32 orientation) {
    // A missing and an empty picture both count as a failed capture, which makes showTestPhoto
    // close the screen.
    if (!image || image->isNull()) {
        WLog(QStringLiteral("CameraSettingsVC handleTarnwellImage(): ERROR, tarnwell call missing return values, failing"));
        showTestPhoto(std::nullopt);
        return;
    }
    processAndShow(*image, orientation);
}

void CameraSettingsViewController::tarnwellTetheredCaptureAvailable(const platform::Notification& notification) {
    const QVariant entry = notification.userInfo.value(QStringLiteral("handler"));
    // A notification without the payload, or with a value of another type, is left unanswered.
    if (!entry.canConvert<std::shared_ptr<TarnwellTetheredCaptureNotificationPayload>>()) return;
    const auto payload = entry.value<std::shared_ptr<TarnwellTetheredCaptureNotificationPayload>>();
    if (!payload) return;
    QPointer<CameraSettingsViewController> weak(this);
    // Gives the payload a way to make a session that delivers to this screen. A picture obtained
    // through that session then takes the same path as a test photo from the button. The weak
    // pointer lets the getter be called after the screen has closed; its output is then dropped.
    payload->setSessionGetter([weak] {
        return std::make_shared<TarnwellSession>([weak](std::optional<TarnwellSessionOutput> output) {
            deliverTarnwellOutput(weak, std::move(output));
        });
    });
}

// Gathers what the processor needs from the event, the global settings and the device settings, so
// that the test photo gets the same filter, sharpening and mirroring settings. Values whose source
// is missing keep the defaults of the input. processAndShow calls this on main, before the work
// moves to another queue.
ImageProcessor::CGImageInput CameraSettingsViewController::testPhotoInput(const QImage& image, quint32 orientation) {
    ImageProcessor::CGImageInput input;
    input.cgImage = image;
    input.cgImageOrientation = orientation;
    if (const auto event = Current::event()) {
        if (event->settings.imageFilterType)
            input.imageFilter = platform::fromRawValue<ImageFilter::FilterType>(*event->settings.imageFilterType);
        if (event->settings._glamFilter) input.glamFilter = quint32(*event->settings._glamFilter);
        input.glamIntensity = event->settings.glamFilterIntensity;
    }
    if (const auto global = Current::deviceSettingsGlobal()) {
        input.sharpenRadius = global->sharpenScreenRadius;
        input.sharpenAmount = global->sharpenScreenAmount;
    }
    const auto settings = Current::deviceSettings();
    input.mirrorOutput = settings ? settings->mirrorOutput : false;
    input.jpgCompressionUseCase = ImageProcessor::JPGCompressionUseCase::photoCapture;
    return input;
}

// Works from its arguments alone, so it can run off the main thread. The picture is made smaller
// before the processing, as pixels beyond those on screen would cost time without being seen.
// Nothing is returned if turning, processing or decoding gives no picture.
std::optional<QImage> CameraSettingsViewController::processedTestPhoto(const ImageProcessor& processor,
                                                                      ImageProcessor::CGImageInput input, QSize shown) {
    // EXIF knows the orientations 1 to 8; any other number is taken as upright.
    const quint32 exif = input.cgImageOrientation >= 1 && input.cgImageOrientation <= 8 ? input.cgImageOrientation : 1;
    const ImageOrientation orientation = imageOrientation(int(exif));
    const QSizeF upright = displaySize(QSizeF(input.cgImage.size()), orientation);
    std::optional<double> longestSide;
    if (!shown.isEmpty() && !upright.isEmpty()) {
        // The larger ratio is used, so the reduced picture still covers the whole area. A picture
        // of 4032x3024 shown on 2016x1134 has ratios 0.5 and 0.375; 0.5 wins and the longest side
        // becomes 2016. A ratio of 1 or more leaves longestSide empty, so pictures are never
        // enlarged.
        const double k = std::max(shown.width() / upright.width(), shown.height() / upright.height());
        if (k < 1) longestSide = std::ceil(k * std::max(upright.width(), upright.height()));
    }
    if (longestSide) {
        const auto turned = rotatedAndMirrored(OrientedImage{input.cgImage, std::nullopt, orientation}, false, longestSide);
        if (!turned.bitmap || turned.bitmap->isNull()) return std::nullopt;
        input.cgImage = *turned.bitmap;
        // The reduction has already turned the pixels upright. Keeping the old orientation would
        // have the processor turn them a second time.
        input.cgImageOrientation = 1;
    }
    const auto output = processor.processSync(input, false);
    if (!output || !output->imageData) return std::nullopt;
    // The processor's result is encoded image data, so it is decoded again to get the bitmap that
    // the live view shows.
    auto decoded = platform::decodeImage(output->imageData->first);
    if (!decoded || decoded->bitmap.isNull()) return std::nullopt;
    return std::move(decoded->bitmap);
}

// Works in three stages: the settings and sizes are read on main, the picture is processed on the
// camera-control queue, and the result returns to main. The middle stage holds copies and a weak
// pointer, so closing the screen meanwhile just drops the result.
void CameraSettingsViewController::processAndShow(const QImage& image, quint32 orientation) {
    QPointer<CameraSettingsViewController> weak(this);
    ImageProcessor::CGImageInput input;
    QSize shown;
    // Waits for main because the block fills local variables by reference, and the job queued
    // below needs them complete.
    platform::DispatchQueue::main()->sync([&] {
        input = testPhotoInput(image, orientation);
        testPhotoSize = displaySize(QSizeF(image.size()), imageOrientation(int(orientation))).toSize();
        // The target is counted in real pixels: a layer of 1024x768 at a ratio of 2 gives
        // 2048x1536. Without the layer the size stays empty, and the picture is processed at full
        // size.
        if (previewView) shown = (QSizeF(previewView->size()) * previewView->devicePixelRatioF()).toSize();
    });
    cameraControlQueue()->async([weak, processor = imageProcessor, input = std::move(input), shown] {
        auto photo = processedTestPhoto(processor, input, shown);
        platform::DispatchQueue::main()->async([weak, photo = std::move(photo)] {
            if (weak) weak->showTestPhoto(photo);
        });
    });
}

void CameraSettingsViewController::takeBuiltInTestPhoto() {
    const auto camera = builtInCamera();
    if (isChangingCamera || !camera) return;
    QPointer<CameraSettingsViewController> weak(this);
    // The countdown leaves time for the camera to be replaced. Held weakly, the old one can go,
    // and the capture is then skipped instead of being made with a camera no longer in use.
    std::weak_ptr<AppleCamera> weakCamera(camera);
    slideControlsAway(testPhotoHasDelay ? delayedCountdownSeconds : quickCountdownSeconds, [weak, weakCamera] {
        const auto camera = weakCamera.lock();
        if (!weak || !camera) return;
        auto delegate = PhotoCaptureDelegate::make(camera);
        weak->photoDelegate = delegate;
        // Shared by a capture that does not start and one that ends without a picture. It may be
        // called from another thread, so the alert is made on main. Closing the alert goes on to
        // showTestPhoto without a picture, which leaves the screen.
        const auto failed = [weak] {
            platform::DispatchQueue::main()->async([weak] {
                if (!weak) return;
                auto* alert = ModalAlert::photoCaptureFailed(localizedString(QStringLiteral("OK")), [weak] {
                    if (weak) weak->showTestPhoto(std::nullopt);
                });
                weak->present(alert, true);
            });
        };
        delegate->setDidFinishProcessingImageBlock(
            [weak, failed](std::optional<QImage> picture, std::optional<QImage>, std::optional<QSizeF>,
                           std::optional<quint32> orientation, bool, PhotoCaptureDelegate::Done done) {
                if (!picture || picture->isNull()) {
                    failed();
                } else {
                    const QImage photo = *picture;
                    const quint32 exif = orientation.value_or(1);
                    // The picture is copied out of the callback's arguments first, since they need
                    // not exist any longer when this block runs on main.
                    platform::DispatchQueue::main()->async([weak, photo, exif] {
                        if (weak) weak->processAndShow(photo, exif);
                    });
                }
                // Called after a success and after a failure alike, and last, when the picture has
                // already been handed on.
                if (done) done();
            });
        camera->takePhoto(delegate, false, [failed](bool started) {
            if (!started) failed();
        }, 0);
    });
}

// The end of the test-photo paths for both kinds of camera. A picture is displayed; without one
// the whole settings screen is dismissed. Either way the delay switch and the button are enabled
// again, which undoes the block set by testPhotoTapped.
void CameraSettingsViewController::showTestPhoto(std::optional<QImage> image) {
    QPointer<CameraSettingsViewController> weak(this);
    platform::DispatchQueue::main()->async([weak, image] {
        if (!weak) return;
        if (image) {
            weak->showPreviewPhoto(*image);
        } else if (ViewController* presenter = weak->presentingViewController()) {
            // From the presenter: the screen goes even with the failure alert still over it.
            presenter->dismiss(true);
        }
        for (const auto& control : weak->shutterButtons)
            if (control) control->setEnabled(true);
    });
}

// The live view itself displays the photo and stays locked on it until closeTapped unlocks it. The
// photo layer only adds the label saying that the picture is not saved, so it can fade in over the
// finished picture.
void CameraSettingsViewController::showPreviewPhoto(const QImage& image) {
    if (!previewView) return;
    shownTestPhoto = image;
    if (VideoPreviewView* live = CameraLiveViewHelper::shared().videoPreviewView()) live->lock(image, true);
    QPointer<CameraSettingsViewController> weak(this);
    platform::ui::animate(0.2, [weak] {
        if (!weak) return;
        if (weak->previewView) platform::ui::setAlpha(weak->previewView, 1);
        for (QPointer<RoundedButton> b : {weak->helpButtonExternal, weak->helpButtonIPad})
            if (b) platform::ui::setAlpha(b, 0);
    });
}

// Has two meanings. During the countdown or over a test photo it returns to the settings;
// otherwise it stores the camera's settings and leaves. The flag is tested besides the layer's
// alpha because the layer is still transparent during the countdown.
void CameraSettingsViewController::closeTapped() {
    if (previewView && platform::ui::alpha(previewView) <= 0 && !showingTestPhoto_) {
        storeAppleCameraSettings(builtInCamera());
        dismiss(true);
        return;
    }
    if (!previewView) {
        dismiss(true);
        return;
    }
    if (VideoPreviewView* live = CameraLiveViewHelper::shared().videoPreviewView()) live->unlock();
    // Cleared before the layout below runs: layoutChrome then computes a lift of 0 and the card
    // returns to its place.
    showingTestPhoto_ = false;
    shownTestPhoto.reset();
    testPhotoSize.reset();
    QPointer<CameraSettingsViewController> weak(this);
    platform::ui::animate(0.4, [weak] {
        if (!weak) return;
        weak->layoutChrome();
        if (weak->previewView) platform::ui::setAlpha(weak->previewView, 0);
        if (weak->topContainer)
            for (QWidget* child : weak->topContainer->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                platform::ui::setAlpha(child, 1);
        // Must come after the loop. The stack is one of the children just made visible, so for a
        // dedicated camera it has to be made transparent again.
        if (weak->bottomRightStack) platform::ui::setAlpha(weak->bottomRightStack, weak->isTarnwell ? 0 : 1);
        for (QPointer<RoundedButton> b : {weak->helpButtonExternal, weak->helpButtonIPad})
            if (b) platform::ui::setAlpha(b, 1);
    });
}

// Photo and video modes keep separate records, and the camera's own preset decides which is
// written. It therefore has to be called with the camera whose settings are meant: before a change
// of mode with the old one, after a flip with the new one. Without a camera or device settings
// nothing is stored.
void CameraSettingsViewController::storeAppleCameraSettings(const std::shared_ptr<AppleCamera>& camera) {
    if (!camera) return;
    std::optional<DeviceSettings> settings = Current::deviceSettings();
    if (!settings) return;
    const QVariantMap record = AppleCameraSettings::fromCamera(*camera).encode();
    if (camera->cameraPreset() == Preset::none) settings->appleCameraSettingsPhoto = record;
    else settings->appleCameraSettingsVideo = record;
    Current::setDeviceSettings(settings);
}

// Exposure ---------------------------------------------------------------------------------

void CameraSettingsViewController::presentNotSupported() {
    const auto camera = builtInCamera();
    const QString name = camera ? captureDeviceTypeDisplayName(camera->device()->deviceType()) : QString();
    auto* alert = new platform::ui::AlertController(
        localizedString(QStringLiteral("Not Supported")),
        formatLocalized(localizedString(QStringLiteral(
                            "The currently selected camera '%@' doesn't support changing this setting. Please change the "
                            "camera if you want to change this setting.")),
                        {name}));
    alert->addAction({localizedString(QStringLiteral("OK")), platform::ui::AlertController::ActionStyle::defaultStyle, {}});
    present(alert, true);
}

void CameraSettingsViewController::showShutterSpeedChooser() {
    const auto camera = builtInCamera();
    if (isChangingCamera || !camera) return;
    if (!camera->device()->isExposureModeSupported(platform::capture::ExposureMode::custom)) {
        // Reset here as well, or the next refresh of the card would come back to this case and
        // show the alert again.
        setting = Setting::none;
        presentNotSupported();
        return;
    }
    QPointer<CameraSettingsViewController> weak(this);
    // Passed to the camera as the completion of a change, which may come on another thread, so the
    // rebuild is moved to main.
    const auto refresh = [weak] {
        platform::DispatchQueue::main()->async([weak] {
            if (weak) weak->refreshControls(false);
        });
    };
    auto* picker = new UIPickerBlockyViewController;
    QList<UIPickerBlockyViewController::PickerRow> rows;
    // The automatic row counts as chosen in every exposure mode but custom, and also without a
    // camera. Choosing it passes a zero duration, where the rows below pass their own.
    rows.push_back(UIPickerBlockyViewController::PickerRow{localizedString(QStringLiteral("Auto")),
                 [] {
                     const auto c = Current::camera();
                     return !c || c->device()->exposureMode() != platform::capture::ExposureMode::custom;
                 },
                 {},
                 [refresh](const QString&, const QVariant&) {
                     if (const auto c = Current::camera()) c->adjustExposureDuration(MediaTime{}, refresh);
                 },
                 [] { return true; }});
    const auto targets = camera->targetShutterDurations();
    for (const MediaTime& d : targets) {
        rows.push_back(UIPickerBlockyViewController::PickerRow{cs::durationText(d, targets),
                     [d, targets] {
                         // The device's duration rarely equals a listed one, so the nearest row is
                         // marked. With 1/50, 1/60 and 1/125 listed and the device at 1/58, the
                         // distances are about 0.0028, 0.0006 and 0.0092 seconds, and the row 1/60
                         // is chosen. In automatic mode none of these rows is marked.
                         const auto c = Current::camera();
                         return c && c->device()->exposureMode() == platform::capture::ExposureMode::custom &&
                                cs::nearestTargetShutterDuration(c->device()->exposureDuration(), targets) == d;
                     },
                     {},
                     [d, refresh](const QString&, const QVariant&) {
                         if (const auto c = Current::camera()) c->adjustExposureDuration(d, refresh);
                     },
                     [] { return false; }});
    }
    picker->components.append(rows);
    picker->resetButtonTitle = localizedString(QStringLiteral("Outside + daylight? Use Auto"));
    picker->initialExecute = true;
    picker->closeOnSelect = false;
    picker->modalPresentationStyle = platform::ui::PresentationStyle::overCurrentContext;
    // Cleared before the picker opens. Each choice in it rebuilds the card through refresh, and
    // with the setting still in place each rebuild would open another picker.
    setting = Setting::none;
    present(picker, true);
}

void CameraSettingsViewController::refreshShutterSpeedButton() {
    const auto camera = builtInCamera();
    if (isChangingCamera || !camera || !shutterSpeedButton) return;
    const auto targets = camera->targetShutterDurations();
    // The tile shows the nearest listed duration, as the picker does, so both agree. In automatic
    // mode the pill says so, while the number goes on following the duration the device has
    // picked.
    const MediaTime nearest = cs::nearestTargetShutterDuration(camera->device()->exposureDuration(), targets);
    const bool automatic = camera->device()->exposureMode() == platform::capture::ExposureMode::continuousAutoExposure;
    shutterSpeedButton->setPill(automatic ? std::optional(localizedString(QStringLiteral("Auto")).toUpper())
                                          : std::nullopt);
    if (shutterSpeedButton->topRowLabel) shutterSpeedButton->topRowLabel->setText(cs::durationText(nearest, targets));
    // One answer drives both the colours of the tile and the warning above the card, so the two
    // cannot disagree.
    const bool slow = CurrentCamera::isShutterSlowerThanSixtieth(std::nullopt);
    shutterSpeedButton->hasAlert = slow;
    shutterSpeedButton->applyAlertColors();
    if (shutterSpeedAlert) shutterSpeedAlert->setVisible(slow);
}

void CameraSettingsViewController::buildExposurePanel() {
    const auto camera = builtInCamera();
    if (isChangingCamera || !camera || !bottomCard) return;
    const auto device = camera->device();
    // The steps are counted from the device's own minimum. With a range of -2 to 2 and a bias of
    // 0.33, the neighbours are 0.30 and 0.35; 0.35 is nearer, so the panel starts there.
    const auto steps = cs::exposureSteps(device->minExposureTargetBias(), device->maxExposureTargetBias());
    const float start = cs::nearestExposureStep(device->exposureTargetBias(), steps);
    const Panel made = makePanel(bottomCard, QStringLiteral("exposurePanel"), QStringLiteral("Exposure"), 36);
    QWidget* panel = made.view;
    QVBoxLayout* grid = made.grid;
    QHBoxLayout* head = made.head;
    auto* value = panelTitle(QString(), panel);
    value->setText(cs::twoDecimals(start));
    value->setObjectName(QStringLiteral("exposureValue"));
    head->addWidget(value);
    grid->addSpacing(41);
    QPointer<QLabel> weakValue(value);
    std::weak_ptr<AppleCamera> weakCamera(camera);
    auto* slider = new UIClosureSlider(device->minExposureTargetBias(), device->maxExposureTargetBias(), start,
                                       [weakValue, weakCamera, steps](UIClosureSlider* s) {
                                           // The slider moves freely, and its value is rounded to
                                           // a step on each movement. The label and the camera get
                                           // the same rounded number, so what is read is what is
                                           // set.
                                           const float step = cs::nearestExposureStep(s->value(), steps);
                                           if (weakValue) weakValue->setText(cs::twoDecimals(step));
                                           // Held weakly, since a camera replaced while the panel
                                           // is open must not be kept alive by its slider.
                                           if (const auto c = weakCamera.lock()) c->setExposureBias(step, {});
                                       },
                                       std::nullopt, panel);
    slider->setObjectName(QStringLiteral("exposureSlider"));
    exposureSlider = slider;
    exposureValueLabel = value;
    grid->addWidget(slider);
    grid->addStretch(1);
    auto* buttons = new QHBoxLayout;
    auto* reset = lightButton(QStringLiteral("Reset to Zero"), panel);
    reset->setObjectName(QStringLiteral("resetToZero"));
    QPointer<UIClosureSlider> weakSlider(slider);
    reset->onTouchUpInside = [weakValue, weakSlider](UIClosureButton*) {
        if (const auto c = Current::camera())
            c->setExposureBias(0, [weakValue, weakSlider](float) {
                platform::DispatchQueue::main()->async([weakValue, weakSlider] {
                    if (weakValue) weakValue->setText(cs::twoDecimals(0));
                    if (weakSlider) weakSlider->setValue(0.0f);
                });
            });
    };
    auto* done = panelDoneButton(panel);
    buttons->addWidget(reset);
    buttons->addSpacing(20);
    buttons->addWidget(done);
    buttons->addStretch(1);
    grid->addLayout(buttons);
    panel->show();
}

RoundedButton* CameraSettingsViewController::panelDoneButton(QWidget* panel) {
    auto* done = doneButton(panel);
    QPointer<CameraSettingsViewController> weak(this);
    // Back to the card; the rebuild gives a held white-balance lock back.
    done->onTouchUpInside = [weak](UIClosureButton*) {
        if (!weak) return;
        weak->setting = Setting::none;
        weak->refreshControls(false);
    };
    return done;
}

void CameraSettingsViewController::refreshExposureButton() {
    const auto camera = builtInCamera();
    if (isChangingCamera || !camera || !exposureButton || !exposureButton->topRowLabel) return;
    const auto device = camera->device();
    const auto steps = cs::exposureSteps(device->minExposureTargetBias(), device->maxExposureTargetBias());
    // Rounded to the same steps as in the panel, so the tile does not show 0.33 where the panel
    // shows 0.35.
    exposureButton->topRowLabel->setText(cs::twoDecimals(cs::nearestExposureStep(device->exposureTargetBias(), steps)));
}

void CameraSettingsViewController::isoChanged(const platform::Notification& notification) {
    const QVariant value = notification.userInfo.value(CameraObserver::newValueKey);
    // Only a value stored as a float is accepted. A double or a text is ignored, although QVariant
    // could convert it.
    if (!value.isValid() || value.typeId() != QMetaType::Float || !isoLabel) return;
    isoLabel->setText(cs::isoText(value.toFloat()));
}

// White balance and zoom -------------------------------------------------------------------

void CameraSettingsViewController::releaseWhiteBalanceLock() {
    // Taken once by the panel, given back once.
    if (const auto device = std::exchange(wbLockedDevice_, nullptr)) device->unlockForConfiguration();
}

void CameraSettingsViewController::buildWhiteBalancePanel() {
    const auto camera = builtInCamera();
    if (isChangingCamera || !camera || !bottomCard) return;
    const auto device = camera->device();
    // The configuration lock is held for as long as the panel is open. A lock already held is
    // kept, so locks and unlocks stay at one each. If the device refuses the lock no panel is
    // built, since its controls need one.
    if (!wbLockedDevice_) {
        if (!device->lockForConfiguration()) return;
        wbLockedDevice_ = device;
    }
    const bool automatic = device->whiteBalanceMode() == WhiteBalanceMode::continuousAutoWhiteBalance;
    const auto current = camera->currentWhiteBalanceTemperatureAndTint();
    const Panel made = makePanel(bottomCard, QStringLiteral("whiteBalancePanel"), QStringLiteral("White Balance"), 24);
    QWidget* panel = made.view;
    QVBoxLayout* grid = made.grid;
    QHBoxLayout* head = made.head;
    auto* mode = new UIClosureSegment(
        {localizedString(QStringLiteral("Auto")), localizedString(QStringLiteral("Custom"))}, automatic ? 0 : 1, panel);
    mode->setObjectName(QStringLiteral("whiteBalanceMode"));
    mode->setAppearance(QColor(0xF2, 0xF2, 0xF2), over(accountBrandColor3(), 0.5), 12);
    QPointer<CameraSettingsViewController> weak(this);
    mode->onValueChanged = [weak](UIClosureSegment* s) {
        if (weak) weak->whiteBalanceModeChanged(s->selectedSegmentIndex());
    };
    whiteBalanceModeSwitch = mode;
    head->addWidget(mode);
    std::weak_ptr<AppleCamera> weakCamera(camera);
    // Builds one row with its label, slider and number. isTemperature chooses the members that
    // receive the widgets and the half of the pair that the slider changes, so the two rows share
    // all their other code.
    const auto pair = [&](const QString& title, float min, float max, float value, const QString& text, bool isTemperature) {
        auto* label = new QLabel(localizedString(title), panel);
        label->setFont(systemFont16());
        label->setStyleSheet(QStringLiteral("color: black;"));
        grid->addSpacing(isTemperature ? 20 : 14);
        grid->addWidget(label);
        auto* row = new QHBoxLayout;
        auto* slider = new UIClosureSlider(min, max, value,
                                           [weakCamera, isTemperature](UIClosureSlider* s) {
                                               const auto c = weakCamera.lock();
                                               if (!c) return;
                                               // The camera takes temperature and tint together.
                                               // The value not being moved is read at that moment
                                               // and passed back, so moving the tint does not bring
                                               // back the temperature the panel was opened with.
                                               const auto now = c->currentWhiteBalanceTemperatureAndTint();
                                               if (!now) return;
                                               if (isTemperature) c->setWhiteBalanceValue(s->value(), now->tint);
                                               else c->setWhiteBalanceValue(now->temperature, s->value());
                                           },
                                           std::nullopt, panel);
        auto* valueLabel = new QLabel(text, panel);
        valueLabel->setFont(systemFont16());
        valueLabel->setFixedWidth(54);
        row->addWidget(slider, 1);
        row->addSpacing(4);
        row->addWidget(valueLabel);
        grid->addLayout(row);
        if (isTemperature) {
            temperatureSlider = slider;
            temperatureLabel = valueLabel;
            slider->setObjectName(QStringLiteral("temperatureSlider"));
        } else {
            tintSlider = slider;
            tintLabel = valueLabel;
            slider->setObjectName(QStringLiteral("tintSlider"));
        }
    };
    // The sliders run from 2200 to 8500 for the temperature and from -100 to 100 for the tint. The
    // numbers beside them are rounded to whole ones, so 5199.6 reads "5200K"; without values from
    // the camera they stay empty.
    pair(QStringLiteral("Temperature"), 2200, 8500, current ? current->temperature : 0,
         current ? QString::number(std::lround(current->temperature)) + QLatin1Char('K') : QString(), true);
    pair(QStringLiteral("Tint"), -100, 100, current ? current->tint : 0,
         current ? QString::number(std::lround(current->tint)) : QString(), false);
    grid->addStretch(1);
    auto* done = panelDoneButton(panel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(done);
    grid->addLayout(buttons);
    panel->show();
    // Shows the device's mode as it is; only the switch changes it.
    showWhiteBalanceMode(!automatic);
}

// Answers the panel's Auto and Custom switch. The switch exists only in the panel, which has taken
// the device's configuration lock, so no lock is taken here.
void CameraSettingsViewController::whiteBalanceModeChanged(int index) {
    const auto camera = builtInCamera();
    if (!camera) return;
    const auto device = camera->device();
    const bool custom = index != 0;
    // Custom needs a device that can be locked to given gains. If it cannot, the switch goes back
    // to Auto before the alert, so that it does not show a mode the device is not in.
    if (custom && !device->isLockingWhiteBalanceWithCustomDeviceGainsSupported()) {
        if (whiteBalanceModeSwitch) whiteBalanceModeSwitch->setSelectedSegmentIndex(0);
        presentNotSupported();
        return;
    }
    const WhiteBalanceMode wanted = custom ? WhiteBalanceMode::locked : WhiteBalanceMode::continuousAutoWhiteBalance;
    // Set only if the mode is supported and differs from the present one. The sliders are then
    // enabled or disabled to match the switch.
    if (device->isWhiteBalanceModeSupported(wanted) && device->whiteBalanceMode() != wanted) device->setWhiteBalanceMode(wanted);
    showWhiteBalanceMode(custom);
}

void CameraSettingsViewController::showWhiteBalanceMode(bool custom) {
    for (QPointer<UIClosureSlider> s : {temperatureSlider, tintSlider})
        if (s) {
            s->slider()->setEnabled(custom);
            setSliderTint(s, custom ? accountBrandColor3() : QColor(Qt::gray));
        }
    for (QPointer<QLabel> l : {temperatureLabel, tintLabel})
        if (l) l->setStyleSheet(custom ? QStringLiteral("color: black;") : QStringLiteral("color: gray;"));
}

void CameraSettingsViewController::whiteBalanceChanged(const platform::Notification& notification) {
    const QVariantList pair = notification.userInfo.value(CameraObserver::newValueKey).toList();
    // The new value is a list of temperature and tint, in this order. Anything else, such as a
    // missing entry, which converts to an empty list, is ignored.
    if (pair.size() != 2) return;
    const float temperature = pair[0].toFloat();
    const float tint = pair[1].toFloat();
    const auto camera = builtInCamera();
    // In continuous automatic mode the pill keeps its automatic text although the values go on
    // changing. In other modes the text is asked for as if locked, which gives the numbers.
    if (camera && wbButton && camera->device()->whiteBalanceMode() != WhiteBalanceMode::continuousAutoWhiteBalance) {
        if (const auto current = camera->currentWhiteBalanceTemperatureAndTint())
            wbButton->setPill(cs::whiteBalancePillText(WhiteBalanceMode::locked, current));
    }
    // The panel's widgets may be gone already, so all four are tested. In automatic mode too, this
    // makes the disabled sliders follow what the camera measures.
    if (setting == Setting::whiteBalance && temperatureSlider && tintSlider && temperatureLabel && tintLabel) {
        temperatureSlider->setValue(temperature);
        temperatureLabel->setText(QString::number(std::lround(temperature)) + QLatin1Char('K'));
        tintSlider->setValue(tint);
        tintLabel->setText(QString::number(std::lround(tint)));
    }
}

void CameraSettingsViewController::buildZoomPanel() {
    const auto camera = builtInCamera();
    if (isChangingCamera || !camera || !bottomCard) return;
    const auto device = camera->device();
    const double z = device->videoZoomFactor();
    // Above this factor the picture is enlarged by calculation. Without an active format 1.0 is
    // assumed, so any zoom above 1 shows the warning. With a threshold of 2, a zoom of exactly 2
    // gives no warning and 2.1 does.
    const double threshold = device->activeFormat() ? device->activeFormat()->videoZoomFactorUpscaleThreshold : 1.0;
    const Panel made = makePanel(bottomCard, QStringLiteral("zoomPanel"), QStringLiteral("Zoom"), 36);
    QWidget* panel = made.view;
    QVBoxLayout* grid = made.grid;
    QHBoxLayout* head = made.head;
    auto* values = new QVBoxLayout;
    auto* value = panelTitle(QString(), panel);
    value->setText(cs::twoDecimals(z));
    value->setObjectName(QStringLiteral("zoomValue"));
    auto* warning = new QLabel(QStringLiteral("\u26A0\uFE0F ") + localizedString(QStringLiteral("Upscaling is reducing quality")), panel);
    warning->setObjectName(QStringLiteral("upscaleWarning"));
    warning->setFont(idiomFont(isPad() ? 18 : 12, QFont::DemiBold));
    platform::ui::setAlpha(warning, threshold < z ? 1 : 0);
    values->addWidget(value, 0, Qt::AlignRight);
    values->addSpacing(12);
    values->addWidget(warning, 0, Qt::AlignRight);
    head->addLayout(values);
    zoomValueLabel = value;
    zoomWarningLabel = warning;
    auto* done = panelDoneButton(panel);
    auto* buttons = new QHBoxLayout;
    // A range from 1 to 1 leaves the slider nothing to do, so a message takes its place and the
    // Done button gets the whole row.
    if (device->minAvailableVideoZoomFactor() == 1.0 && device->maxAvailableVideoZoomFactor() == 1.0) {
        auto* message = new QLabel(
            localizedString(QStringLiteral("The selected camera cannot zoom. Try changing to the Ultra Wide or Wide camera.")),
            panel);
        message->setObjectName(QStringLiteral("cannotZoom"));
        message->setWordWrap(true);
        message->setFont(idiomFont(isPad() ? 24 : 18, QFont::DemiBold));
        zoomMessageLabel = message;
        grid->addSpacing(23);
        grid->addWidget(message);
        grid->addStretch(1);
        buttons->addWidget(done, 1);
    } else {
        QPointer<QLabel> weakValue(value);
        QPointer<QLabel> weakWarning(warning);
        std::weak_ptr<AppleCamera> weakCamera(camera);
        // The upper end is the smaller of the device's maximum and zoomLimit, so the slider cannot
        // ask for more than the device offers or the screen allows.
        auto* slider = new UIClosureSlider(float(device->minAvailableVideoZoomFactor()),
                                           float(std::min(device->maxAvailableVideoZoomFactor(), zoomLimit)), float(z),
                                           [weakValue, weakWarning, weakCamera, threshold](UIClosureSlider* s) {
                                               const auto c = weakCamera.lock();
                                               if (!c) return;
                                               if (weakValue) weakValue->setText(cs::twoDecimals(s->value()));
                                               c->setZoom(s->value());
                                               // Judged by the factor the device reports after the
                                               // change and not by the slider, as the device may
                                               // not have taken the value as given.
                                               if (weakWarning)
                                                   platform::ui::setAlpha(
                                                       weakWarning, threshold < c->device()->videoZoomFactor() ? 1 : 0);
                                           },
                                           std::nullopt, panel);
        slider->setObjectName(QStringLiteral("zoomSlider"));
        setSliderTint(slider, accountBrandColor3());
        zoomSlider = slider;
        grid->addSpacing(41);
        grid->addWidget(slider);
        grid->addStretch(1);
        auto* reset = lightButton(QStringLiteral("Reset"), panel);
        reset->setObjectName(QStringLiteral("zoomReset"));
        QPointer<UIClosureSlider> weakSlider(slider);
        reset->onTouchUpInside = [camera, weakValue, weakSlider](UIClosureButton*) {
            if (const auto c = Current::camera()) c->setZoom(1.0);
            // Reads back what the device reports after the reset and shows that, instead of
            // assuming 1. The slider and the number therefore always show the same factor.
            const double now = camera->device()->videoZoomFactor();
            if (weakValue) weakValue->setText(cs::twoDecimals(now));
            if (weakSlider) weakSlider->setValue(float(now));
        };
        buttons->addWidget(reset);
        buttons->addSpacing(20);
        buttons->addWidget(done);
        buttons->addStretch(1);
    }
    grid->addLayout(buttons);
    panel->show();
}

void CameraSettingsViewController::refreshZoomButton() {
    const auto camera = builtInCamera();
    if (isChangingCamera || !camera || !zoomButton) return;
    const auto device = camera->device();
    const double z = device->videoZoomFactor();
    if (zoomButton->topRowLabel) zoomButton->topRowLabel->setText(cs::twoDecimals(z));
    // The tile warns under the same comparison as the panel, except that without an active format
    // it does not warn at all.
    zoomButton->hasAlert = device->activeFormat() && device->activeFormat()->videoZoomFactorUpscaleThreshold < z;
    zoomButton->applyAlertColors();
}

void CameraSettingsViewController::zoomChanged(const platform::Notification& notification) {
    const QVariant value = notification.userInfo.value(CameraObserver::newValueKey);
    const auto camera = builtInCamera();
    if (!value.isValid() || !camera || !zoomButton) return;
    // The number comes from the notification, while the warning below compares the device's own
    // factor with its threshold.
    if (zoomButton->topRowLabel) zoomButton->topRowLabel->setText(cs::twoDecimals(value.toDouble()));
    const auto device = camera->device();
    zoomButton->hasAlert = device->activeFormat() &&
                           device->activeFormat()->videoZoomFactorUpscaleThreshold < device->videoZoomFactor();
    zoomButton->applyAlertColors();
}

// Camera choice ----------------------------------------------------------------------------

bool CameraSettingsViewController::isSelectableCameraDevice(const CaptureDevice& device, const AppleCamera& camera) {
    namespace T = platform::capture::DeviceType;
    // Lenses on the other side of the device are left out here; flipCameraPosition is the way to
    // reach those.
    if (device.position() != camera.device()->position()) return false;
    const QString type = device.deviceType();
    // In photo mode each lens type on this side may be chosen. With a video preset the choice is
    // limited to the wide, ultra-wide and telephoto lenses, which leaves out combined ones such as
    // the dual wide camera.
    return camera.cameraPreset() == Preset::none || type == T::builtInWideAngleCamera ||
           type == T::builtInUltraWideCamera || type == T::builtInTelephotoCamera;
}

// Returns an empty list without a camera. Entries without a device are dropped here, which is what
// allows showCameraDeviceChooser to use the device of each entry without testing it.
std::vector<AVCaptureDeviceAnnotated> CameraSettingsViewController::selectableCameraDevices(
    const std::shared_ptr<AppleCamera>& camera) {
    std::vector<AVCaptureDeviceAnnotated> out;
    if (!camera) return out;
    for (const AVCaptureDeviceAnnotated& d : AppleCamera::annotatedDevices())
        if (d.device && isSelectableCameraDevice(*d.device, *camera)) out.push_back(d);
    return out;
}

void CameraSettingsViewController::segmentChanged(UIClosureSegment* sender) {
    const auto camera = builtInCamera();
    if (!camera || isChangingCamera) return;
    sender->setEnabled(false);
    // Stored before the change, while the camera still has its old preset, so the values go into
    // the record of the mode being left. After the change they would be lost with the old camera.
    storeAppleCameraSettings(camera);
    const auto type = sender->selectedSegmentIndex() == 0 ? EventSettings::CaptureType::slowmo
                                                          : EventSettings::CaptureType::photo;
    const auto selected = Current::cameraSelection().selectedCamera(type, true);
    // The preset is taken out of the variant only if the selection is a device, because std::get
    // throws on another alternative. Any other selection falls back to photo mode.
    const Preset wanted = selected.isDevice() ? std::get<Preset>(selected.value) : Preset::none;
    isChangingCamera = true;
    QPointer<CameraSettingsViewController> weak(this);
    QPointer<UIClosureSegment> weakSwitch(sender);
    CurrentCamera::changeAppleCamera(camera, wanted, false, {}, [weak, weakSwitch] {
        platform::DispatchQueue::main()->async([weak, weakSwitch] {
            if (weak) {
                // Cleared before the rebuild. With the flag still set, the refresh methods of the
                // tiles would return early and leave the old camera's values on display.
                weak->isChangingCamera = false;
                weak->refreshControls(true);
            }
            // The switch stays disabled for a moment longer, so that quick taps cannot start one
            // change after another. It is held weakly because the rebuild above deletes the switch
            // that was tapped.
            platform::Clock::shared().scheduleAfter(platform::seconds(switchReenableSeconds), [weakSwitch] {
                platform::DispatchQueue::main()->async([weakSwitch] {
                    if (weakSwitch) weakSwitch->setEnabled(true);
                });
            });
        });
    });
}

void CameraSettingsViewController::flipCameraPosition() {
    const auto camera = builtInCamera();
    if (!camera || isChangingCamera) return;
    // From the front it goes to the back, and from any other position to the front.
    const DevicePosition q =
        camera->device()->position() == DevicePosition::front ? DevicePosition::back : DevicePosition::front;
    namespace T = platform::capture::DeviceType;
    // Looks for the best lens on the other side: a TrueDepth camera first, then a dual wide one.
    // If neither exists there, the wide-angle lens is asked for. A device with TrueDepth on the
    // front and a dual wide camera on the back moves between these two.
    QString type = T::builtInWideAngleCamera;
    if (const auto d = platform::capture::CaptureDeviceDiscovery::defaultDevice(T::builtInTrueDepthCamera, q))
        type = d->deviceType();
    else if (const auto d2 = platform::capture::CaptureDeviceDiscovery::defaultDevice(T::builtInDualWideCamera, q))
        type = d2->deviceType();
    isChangingCamera = true;
    QPointer<CameraSettingsViewController> weak(this);
    CurrentCamera::changeAppleCamera(
        camera, camera->cameraPreset(), true,
        [type, q](AppleCameraSettings s) {
            s.deviceType = type;
            s.devicePosition = q;
            // The live view is mirrored for the front camera, as people expect of a picture of
            // themselves, and not for the back one. An earlier choice on the mirroring tile is
            // overwritten by this.
            s.mirrorVideoPreview = q == DevicePosition::front;
            return s;
        },
        [weak] {
            platform::DispatchQueue::main()->async([weak] {
                if (!weak) return;
                // The flipped camera's settings: the one that began the flip is gone.
                weak->storeAppleCameraSettings(builtInCamera());
                weak->isChangingCamera = false;
                weak->refreshControls(true);
            });
        });
}

void CameraSettingsViewController::toggleFlash() {
    const auto camera = builtInCamera();
    if (!camera || isChangingCamera) return;
    // A tap turns a flash that is off on, and turns any other mode off. No new camera is needed,
    // so the icon is changed in place and the card is not rebuilt.
    const FlashMode next = camera->flashMode() == FlashMode::off ? FlashMode::on : FlashMode::off;
    camera->setFlashMode(next);
    if (flashButton) {
        const QString name = next == FlashMode::on ? QStringLiteral("icon-flash-on") : QStringLiteral("icon-flash-off");
        flashButton->setIcon(QPixmap::fromImage(assetImage(name)));
        flashButton->setProperty("iconName", name);
    }
}

void CameraSettingsViewController::refreshFormatLabel() {
    const auto camera = builtInCamera();
    if (!camera || !formatLabel || isChangingCamera) return;
    QWidget* box = formatLabel->parentWidget();
    // The still size has a meaning in photo mode only. In the other modes the label and its box
    // are made transparent instead of hidden; an absent format gives an empty size.
    if (camera->cameraPreset() == Preset::none) {
        platform::ui::setAlpha(formatLabel, 1);
        if (box) platform::ui::setAlpha(box, 1);
        const auto format = camera->device()->activeFormat();
        formatLabel->setText(cs::photoFormatText(format ? format->highResolutionStillSize() : QSize()));
    } else {
        platform::ui::setAlpha(formatLabel, 0);
        if (box) platform::ui::setAlpha(box, 0);
    }
}

// Toggles ----------------------------------------------------------------------------------

void CameraSettingsViewController::updateLiveviewMirroringButton(bool mirrored) {
    if (!liveviewMirroringButton) return;
    // The icon and the pill tell the state as it is now, not what a tap would do.
    liveviewMirroringButton->setTopRowIcon(
        tintedImage(assetImage(QStringLiteral("icon-mirror")), mirrored ? accountBrandColor1() : grey));
    liveviewMirroringButton->setPill(
        localizedString(mirrored ? QStringLiteral("Mirrored") : QStringLiteral("Not mirrored")).toUpper());
}

void CameraSettingsViewController::updateOutputMirroringButton(bool mirrored) {
    if (!outputMirroringButton) return;
    outputMirroringButton->setTopRowIcon(
        tintedImage(assetImage(QStringLiteral("icon-mirror")), mirrored ? accountBrandColor1() : grey));
    outputMirroringButton->setPill(
        localizedString(mirrored ? QStringLiteral("Mirrored") : QStringLiteral("Not mirrored")).toUpper());
}

// For the built-in camera, mirroring is one of the settings a camera is made with, so a new camera
// is made with the value reversed. The reversal uses the settings handed to the callback and not
// the look of the tile. The flag stays set until the new camera's settings are stored.
void CameraSettingsViewController::toggleLiveviewMirroring() {
    if (isChangingCamera) return;
    const auto camera = builtInCamera();
    if (!camera) return;
    isChangingCamera = true;
    // Current remakes the camera, makes it the current one and announces it.
    QPointer<CameraSettingsViewController> weak(this);
    CurrentCamera::changeAppleCamera(
        camera, camera->cameraPreset(), true,
        [](AppleCameraSettings s) {
            s.mirrorVideoPreview = !s.mirrorVideoPreview;
            return s;
        },
        [weak] {
            platform::DispatchQueue::main()->async([weak] {
                if (!weak) return;
                weak->storeAppleCameraSettings(builtInCamera());
                weak->isChangingCamera = false;
                weak->refreshControls(true);
            });
        });
}

void CameraSettingsViewController::outputMirroringTapped() {
    std::optional<DeviceSettings> settings = Current::deviceSettings();
    if (!settings) return;
    // Turning it off needs no question and is done at once. Turning it on makes text in the photos
    // unreadable, so it waits for the alert below.
    if (settings->mirrorOutput) {
        settings->mirrorOutput = false;
        Current::setDeviceSettings(settings);
        updateOutputMirroringButton(false);
        return;
    }
    QPointer<CameraSettingsViewController> weak(this);
    QList<ModalAlert::Button> buttons{
        {localizedString(QStringLiteral("Cancel")), {}},
        {localizedString(QStringLiteral("Continue")),
         [weak](RoundedButton*) {
             // The settings are read again at the answer. Other values may have changed while the
             // alert was open, and writing the earlier copy back would undo them. They are saved
             // even if the screen has gone; only the tile needs the screen.
             if (std::optional<DeviceSettings> s = Current::deviceSettings()) {
                 s->mirrorOutput = true;
                 Current::setDeviceSettings(s);
             }
             if (weak) weak->updateOutputMirroringButton(true);
         }},
    };
    auto* alert = new ModalAlert(
        localizedString(QStringLiteral("Text in your photos will appear backwards")),
        localizedString(QStringLiteral("If you turn this on, photos and videos will be mirrored. This means that any "
                                       "text on your guests' clothing or signs will be backwards.")),
        std::nullopt, assetImage(QStringLiteral("alert-red-triangle")), buttons);
    present(alert, true);
}

// Device chooser ---------------------------------------------------------------------------

void CameraSettingsViewController::showCameraDeviceChooser(QWidget* from) {
    const auto camera = builtInCamera();
    if (!camera || isChangingCamera) return;
    const auto device = camera->device();
    QPointer<CameraSettingsViewController> weak(this);
    QList<UIPickerBlockyViewController::PickerRow> rows;
    for (const AVCaptureDeviceAnnotated& entry : selectableCameraDevices(camera)) {
        const QString type = entry.device->deviceType();
        const DevicePosition position = entry.device->position();
        // Decided once when the picker opens, from the camera in use at that time; the row then
        // returns the fixed answer.
        const bool selected = type == device->deviceType() && position == device->position();
        rows.push_back(UIPickerBlockyViewController::PickerRow{
            captureDeviceTypeDisplayName(type), [selected] { return selected; }, QVariant(type),
            [weak, type](const QString&, const QVariant&) {
                // The type alone is enough to name the lens, because the list holds only devices
                // on the current camera's side and the position in the settings stays as it is.
                if (weak) weak->changeCameraDevice(type);
            },
            [] { return false; }});
    }
    presentPicker(rows, from, {});
}

// Changes the lens in one go, without the completion handler used by the flip and the mode switch.
// The new camera is made and put in place first, then stored, and the card is rebuilt at the end
// with the flag cleared so that it reads the new camera.
void CameraSettingsViewController::changeCameraDevice(const QString& deviceType) {
    isChangingCamera = true;
    std::shared_ptr<AppleCamera> next;
    if (const auto camera = builtInCamera()) {
        next = camera->changeCamera([deviceType](AppleCameraSettings s) {
            s.deviceType = deviceType;
            return s;
        });
        CurrentCamera::setCachedCamera(next);
    }
    // Queued instead of called. When this method runs on main, the observers are told after it has
    // finished and find the new camera in place and the flag cleared.
    platform::DispatchQueue::main()->async(CurrentCamera::postCameraChanged);
    // Without a camera to start from, next is null and nothing is stored.
    storeAppleCameraSettings(next);
    isChangingCamera = false;
    refreshControls(true);
}

void CameraSettingsViewController::presentPicker(const QList<UIPickerBlockyViewController::PickerRow>& rows,
                                                 QWidget* sourceView, std::function<void()> onDisappear) {
    auto* picker = new UIPickerBlockyViewController;
    picker->components.append(rows);
    picker->viewDidDisappearClosure = std::move(onDisappear);
    picker->modalPresentationStyle = platform::ui::PresentationStyle::overCurrentContext;
    picker->setProperty("sourceView", QVariant::fromValue<QObject*>(sourceView));
    present(picker, true);
}

// Dedicated camera tiles and toggles ----------------------------------------------------------

std::vector<CameraSettingButton*> CameraSettingsViewController::makeTarnwellSettingButtons(
    const QList<TarnwellCore::TWLPropertyIdentifier>& identifiers) {
    using Id = TarnwellCore::TWLPropertyIdentifier;
    // The captions of the tiles by property. An identifier missing from this map still gets a
    // tile, but with an empty caption, so a property added to the stored ones should be added here
    // too.
    static const std::map<Id, const char*> captions{
        {Id::AutoExposureMode, "Exposure mode"}, {Id::ISOSpeed, "ISO"},
        {Id::ShutterSpeed, "Shutter Speed"},     {Id::Aperture, "Aperture"},
        {Id::ImageQuality, "Image quality"},     {Id::FocusMode, "Focus"},
        {Id::AFSystem, "Autofocus system"},      {Id::WhiteBalance, "White Balance"}};
    std::vector<CameraSettingButton*> tiles;
    for (const Id identifier : identifiers) {
        // Without a connected camera no tile is made and the result is empty. The test is repeated
        // for each tile, since the camera can be unplugged at any time.
        if (!TarnwellManager::shared().tarnwellCamera()) continue;
        const auto caption = captions.find(identifier);
        // Held by the card (never a window of its own) until the row takes it.
        QWidget* holder = bottomCard ? bottomCard.data() : view();
        auto* tile = new CameraSettingButton(std::optional<QString>(QString()), std::nullopt,
                                             caption == captions.end() ? QString()
                                                                       : localizedString(QString::fromLatin1(caption->second)),
                                             holder);
        tile->hide();
        tile->viewController = this;
        // The tile's own handler holds the tile weakly, because the card can be rebuilt and the
        // tile deleted while a choice is open.
        QPointer<CameraSettingButton> weakTile(tile);
        tile->onTouchUpInside = [weakTile](UIClosureButton*) {
            if (weakTile) weakTile->showValueChooser();
        };
        tile->observe(identifier);
        tiles.push_back(tile);
    }
    return tiles;
}

namespace {
// The stored settings of the connected dedicated camera's model, with the model.
std::optional<std::pair<TarnwellCameraSettings, TarnwellCamera>> storedTarnwellSettings() {
    // Joins the two ways of having nothing to work on, no camera and no settings for its model,
    // into one empty result. The pair holds copies: a caller that changes them must store them
    // again for the change to last.
    const auto wrapper = TarnwellManager::shared().tarnwellCamera();
    if (!wrapper) return std::nullopt;
    const auto stored = TarnwellCameraSettings::forModel(wrapper->model);
    if (!stored) return std::nullopt;
    return std::pair(*stored, *wrapper);
}

void showToggle(CameraSettingButton* tile, const QString& icon, bool on) {
    if (!tile) return;
    const QColor colour = on ? accountBrandColor1() : grey;
    tile->setTopRowIcon(tintedImage(assetImage(icon), colour));
    // The pill and the icon share one colour, the brand colour for on and grey for off, so the
    // state is also plain without the text.
    tile->setPill(localizedString(on ? QStringLiteral("On") : QStringLiteral("Off")).toUpper(), colour);
}
}  // namespace

void CameraSettingsViewController::updateSoftExposureSimulationButton(Current::TarnwellSoftExposureSimulationMode mode) {
    showToggle(softExposureSimulationButton, QStringLiteral("icon-eye"),
               mode == Current::TarnwellSoftExposureSimulationMode::on);
}

void CameraSettingsViewController::updateSoftExposureSimulationButtonEnabled() {
    const auto stored = storedTarnwellSettings();
    if (!stored || !softExposureSimulationButton) return;
    // The tile can be used only if brightening values exist for this camera. Without stored
    // settings it is left as it was.
    softExposureSimulationButton->setEnabled(TarnwellCameraSettings::softExposureSimulationValues(stored->second).has_value());
}

void CameraSettingsViewController::updateSlowAutofocusButton(bool on) {
    showToggle(slowAutoFocusButton, QStringLiteral("icon-focus"), on);
}

// The same pattern as the mirrored output: switching off happens at once, and switching on asks
// first, because the alert suggests a better remedy on the camera itself.
void CameraSettingsViewController::softExposureSimulationTapped() {
    using Mode = Current::TarnwellSoftExposureSimulationMode;
    const auto stored = storedTarnwellSettings();
    if (!stored) return;
    if (Current::tarnwellSoftExposureSimulationMode() == Mode::on) {
        TarnwellCameraSettings settings = stored->first;
        settings.setSoftExposureSimulationMode(stored->second, Mode::off);
        updateSoftExposureSimulationButton(Mode::off);
        return;
    }
    QPointer<CameraSettingsViewController> weak(this);
    QList<ModalAlert::Button> buttons{
        {localizedString(QStringLiteral("Cancel")), {}},
        {localizedString(QStringLiteral("Brighten liveview")),
         [weak, stored](RoundedButton*) {
             if (const std::optional<DeviceSettings> settings = Current::deviceSettings()) persistChanges(*settings, true);
             TarnwellCameraSettings s = stored->first;
             s.setSoftExposureSimulationMode(stored->second, Mode::on);
             if (weak) weak->updateSoftExposureSimulationButton(Mode::on);
         }},
    };
    auto* alert = new ModalAlert(
        localizedString(QStringLiteral("Using Flash?")),
        localizedString(QStringLiteral("If you are using flash and live view is too dark, it's best to fix this *on your "
                                       "camera*: turn off exposure simulation. If your camera does not support this "
                                       "(example: Canon Rebel SL3) then use this feature instead.")) +
            QStringLiteral("\n\n") +
            localizedString(QStringLiteral(
                "Do not turn this on if you are taking photos by pressing the shutter button of the camera.")),
        std::nullopt, assetImage(QStringLiteral("canon_exposure_simulation")), buttons);
    present(alert, true);
}

void CameraSettingsViewController::toggleSlowAutofocus() {
    auto stored = storedTarnwellSettings();
    if (!stored) return;
    // The choice is kept for each camera model. testPhotoTapped reads it again from the store, so
    // the next delayed test photo already uses the longer focusing time.
    stored->first.slowAutofocus = !stored->first.slowAutofocus;
    stored->first.storeForModel(stored->second.model);
    updateSlowAutofocusButton(stored->first.slowAutofocus);
}

void CameraSettingsViewController::toggleTarnwellLiveviewMirroring() {
    auto stored = storedTarnwellSettings();
    if (!stored) return;
    // Reverses the value stored for the model; unlike with the built-in camera no new camera is
    // made and isChangingCamera is not involved. The value is stored first, and only then are the
    // live view and the tile changed.
    stored->first.mirrored = !stored->first.mirrored;
    stored->first.storeForModel(stored->second.model);
    if (VideoPreviewView* live = CameraLiveViewHelper::shared().videoPreviewView())
        live->setDisplayMethod(VideoPreviewView::DisplayMethod::none);
    updateLiveviewMirroringButton(stored->first.mirrored);
}

}  // namespace tolva
