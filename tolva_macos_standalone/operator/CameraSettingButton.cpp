/*
 * Builds one fixed-size settings tile and keeps it in step with a property of the connected
 * camera. observe() records which property the tile shows, registers for its changes and draws it
 * once; later changes pass through the main queue into refresh(), which settles the text, pill and
 * alert state. showValueChooser() works the other way, listing the settable values and sending the
 * picked one to the camera without touching the tile itself. While soft exposure simulation is on,
 * exposure tiles show stored values, and the chooser turns simulation off before it reads the
 * camera's values. The picker's closures hold tile, camera and property weakly.
 */
#include "operator/CameraSettingButton.h"

#include "capture/CurrentCamera.h"
#include "dslr/TarnwellCameraSettings.h"
#include "dslr/TarnwellManager.h"
#include "operator/CameraSettingsViewController.h"
#include "platform/foundation/DispatchGroup.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Animation.h"
#include "session/Current.h"
#include "session/LocalizedStrings.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/PickerScreen.h"
#include "widgets/StyleHelpers.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLCameraProperty.h"
#include "TarnwellCore/Core/TWLExposurePropertyValue.h"
#include "Exvara/TWLShutterSpeedValue.h"

#include <QPainter>

namespace tolva {
namespace {
const QColor alertRed(0xDE, 0x19, 0x19);
}  // namespace

// SourceIn keeps the alpha already in the copy and takes the colour from the fill, so with an
// opaque colour a half-transparent edge pixel stays half transparent. That is why the copy is
// first converted to a format with an alpha channel. A null image is returned as it is, because a
// painter cannot draw on it.
QImage tintedImage(const QImage& image, const QColor& color) {
    if (image.isNull()) return image;
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    return out;
}

CameraSettingButton::CameraSettingButton(const TopRow& topRow, std::optional<QString> pillText, const QString& caption,
                                         QWidget* parent)
    : UIClosureButton(parent), pillColor_(accountBrandColor1()), topRowColor_(accountBrandColor1()) {
    // The stylesheet selects by this object name, so the border and white background apply to the
    // tile and are not inherited by the labels inside it.
    setObjectName(QStringLiteral("cameraSettingButton"));
    setFixedSize(width, 155);
    setStyleSheet(QStringLiteral("#cameraSettingButton { background: white; border: 1px solid #E2E2E2; border-radius: 10px; }"));
    // Exactly one of topRowIcon and topRowLabel is set, depending on what the variant holds; the
    // other stays null, so later code tests the pointer before using it.
    if (const auto* image = std::get_if<QImage>(&topRow)) {
        auto* icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("topRowIcon"));
        icon->setAlignment(Qt::AlignCenter);
        icon->setGeometry(0, 36, width, 36);
        // The child widgets let mouse events through, so a click on the icon, a text or the pill
        // still reaches the button.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        topRowIcon = icon;
        setTopRowIcon(*image);
    } else {
        auto* label = new QLabel(std::get<std::optional<QString>>(topRow).value_or(QString()), this);
        label->setObjectName(QStringLiteral("topRowLabel"));
        label->setAlignment(Qt::AlignCenter);
        label->setFont(idiomFont(36, QFont::DemiBold));
        label->setGeometry(4, 30, width - 8, 43);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        topRowLabel = label;
    }
    auto* alert = new QLabel(this);
    alert->setPixmap(QPixmap::fromImage(assetImage(QStringLiteral("alert-red-triangle")))
                         .scaled(19, 17, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    alert->setGeometry(width - 11 - 19, 11, 19, 17);
    alert->setAttribute(Qt::WA_TransparentForMouseEvents);
    alertIcon = alert;
    platform::ui::setAlpha(alert, 0);

    auto* captionText = new QLabel(caption, this);
    captionText->setObjectName(QStringLiteral("caption"));
    captionText->setAlignment(Qt::AlignCenter);
    captionText->setFont(idiomFont(12, QFont::Medium));
    captionText->setStyleSheet(QStringLiteral("color: black;"));
    captionText->setGeometry(4, height() - 12 - 16, width - 8, 16);
    captionText->setAttribute(Qt::WA_TransparentForMouseEvents);
    captionLabel = captionText;

    auto* pillView = new QWidget(this);
    pillView->setObjectName(QStringLiteral("pill"));
    // Makes the plain QWidget paint the background and rounded corners that paintPill() puts in
    // its stylesheet.
    pillView->setAttribute(Qt::WA_StyledBackground, true);
    pillView->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* pillText_ = new QLabel(pillView);
    pillText_->setFont(idiomFont(12, QFont::Medium));
    pillText_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    pill = pillView;
    pillLabel = pillText_;
    // These two calls come last because they use the pill, its label, the caption and the alert
    // icon, all of which must exist by now.
    setPill(pillText);
    applyAlertColors();
}

void CameraSettingButton::setTopRowIcon(const QImage& image) {
    if (!topRowIcon) return;
    topRowIcon->setPixmap(QPixmap::fromImage(image).scaled(36, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The pixmap is a scaled copy with a key of its own, so the source image's cache key is kept
    // here to tell which image is showing.
    topRowIcon->setProperty("iconKey", image.cacheKey());
}

// Sizes the pill to its text, with 14 points of padding on each side, and centres it above the
// caption. A text 40 wide gives w = 68 and x = (130 - 68) / 2 = 31; the caption starts at 155 - 28
// = 127, so the pill's top is 127 - 21 - 20 = 86. The width is capped at 122, which leaves 4 free
// at each edge of the tile. It must run again after every change of text or colour.
void CameraSettingButton::paintPill() {
    pill->setStyleSheet(QStringLiteral("#pill { background: %1; border-radius: 10px; }").arg(pillColor_.name()));
    pillLabel->adjustSize();
    const int w = std::min(width - 8, pillLabel->width() + 28);
    const int captionTop = captionLabel ? captionLabel->y() : height() - 28;
    pill->setGeometry((width - w) / 2, captionTop - 21 - 20, w, 20);
    pillLabel->setGeometry(14, 0, w - 28, 20);
}

void CameraSettingButton::setPill(const std::optional<QString>& text, const std::optional<QColor>& color) {
    pillLabel->setText(text.value_or(QString()));
    // The pill is hidden through its opacity, so its geometry is still kept up to date while no
    // text is shown.
    platform::ui::setAlpha(pill, text ? 1 : 0);
    if (color) pillColor_ = *color;
    paintPill();
}

// Derives every alert-dependent colour from hasAlert, so call it after changing that flag. It also
// overwrites a pill colour given earlier to setPill().
void CameraSettingButton::applyAlertColors() {
    platform::ui::setAlpha(alertIcon, hasAlert ? 1 : 0);
    const QColor colour = hasAlert ? alertRed : accountBrandColor1();
    topRowColor_ = colour;
    if (topRowLabel) topRowLabel->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    pillColor_ = colour;
    paintPill();
}

}  // namespace tolva

namespace tolva {
namespace {

using TarnwellCore::TWLCameraProperty;
using TarnwellCore::TWLPropertyChangeType;
using TarnwellCore::TWLPropertyIdentifier;
using TarnwellCore::TWLPropertyValuePtr;
using Mode = Current::TarnwellSoftExposureSimulationMode;

// Decides which tiles are subject to soft exposure simulation; refresh() and showValueChooser()
// both rely on it.
bool isExposureIdentifier(TWLPropertyIdentifier identifier) {
    return TarnwellCameraSettings::exposurePropertyIdentifiers.contains(identifier);
}

// The change type is a set of flags, so several parts can appear: value and pending value together
// give "value+pendingValue", and a pending value alone gives "+pendingValue".
QString changeDescription(TWLPropertyChangeType change) {
    QString text;
    if (containsAny(change, TWLPropertyChangeType::Value)) text += QStringLiteral("value");
    if (containsAny(change, TWLPropertyChangeType::PendingValue)) text += QStringLiteral("+pendingValue");
    if (containsAny(change, TWLPropertyChangeType::ValidSettableValues)) text += QStringLiteral("+validSettableValues");
    return text;
}

// The shutter speed's length in seconds, when the value carries one.
std::optional<double> shutterSeconds(const TWLPropertyValuePtr& value) {
    const auto* exposure = dynamic_cast<const TarnwellCore::TWLExposurePropertyValue*>(value.get());
    // The local keeps the exposure value alive while the raw shutter pointer below is in use. Each
    // cast yields null for another kind of value, which ends in nullopt.
    const auto universal = exposure ? exposure->exposureValue() : nullptr;
    const auto* shutter = dynamic_cast<const Exvara::TWLShutterSpeedValue*>(universal.get());
    if (!shutter) return std::nullopt;
    return shutter->approximateTimeInterval();
}

}  // namespace

CameraSettingButton::~CameraSettingButton() {
    // Ends the observation with the tile; the callback's weak pointer covers a change that is
    // already on its way.
    if (observer) observer->invalidate();
}

void CameraSettingButton::observe(TWLPropertyIdentifier identifier) {
    // Stored before the camera checks, so that refresh() knows its property even if no camera is
    // connected yet. A later call can then add the observer.
    tarnwellPropertyIdentifier = identifier;
    if (observer) return;
    const auto wrapper = TarnwellManager::shared().tarnwellCamera();
    if (!wrapper || !wrapper->camera) return;
    const auto property = wrapper->camera->propertyWithIdentifier(identifier);
    if (!property) return;
    QPointer<CameraSettingButton> weak(this);
    observer = property->addObserver([weak](TWLCameraProperty& changed, TWLPropertyChangeType change) {
        const auto value = changed.pendingValue() ? changed.pendingValue() : changed.currentValue();
        QString name = changed.localizedDisplayName();
        if (name.isEmpty()) name = QStringLiteral("n/a");
        WLog(QStringLiteral("CameraSettingButton identifier=") + name + QStringLiteral(" change type=") +
             changeDescription(change) + QStringLiteral(" value=") +
             (value ? value->localizedDisplayValue() : QStringLiteral("n/a")));
        const auto camera = changed.camera();
        const auto identifier = changed.identifier();
        // Observers are told on the main thread; the tile reads the property afresh.
        platform::DispatchQueue::main()->sync([weak, camera, identifier] {
            if (weak && camera) weak->refresh(camera->propertyWithIdentifier(identifier));
        });
    });
    refresh();
}

// Text is chosen in rising priority: the current value, a pending value with a display text, then
// the saved value while simulation is on. With 1/60 current and 1/125 pending the tile shows
// 1/125, unless simulation replaces it. Without a current value that has a display text the tile
// hides, and a later refresh shows it again.
void CameraSettingButton::refresh(const std::shared_ptr<TWLCameraProperty>& given) {
    const auto wrapper = TarnwellManager::shared().tarnwellCamera();
    if (!wrapper || !wrapper->camera || !tarnwellPropertyIdentifier) return;
    const TWLPropertyIdentifier identifier = *tarnwellPropertyIdentifier;
    const auto property = given ? given : wrapper->camera->propertyWithIdentifier(identifier);
    const auto current = property ? property->currentValue() : nullptr;
    if (!current || current->localizedDisplayValue().isEmpty()) {
        hide();
        return;
    }
    QString text = current->localizedDisplayValue();
    bool pending = false;
    if (const auto p = property->pendingValue(); p && !p->localizedDisplayValue().isEmpty()) {
        text = p->localizedDisplayValue();
        pending = true;
    }
    bool fromSettings = false;
    if (isExposureIdentifier(identifier)) {
        if (const auto stored = TarnwellCameraSettings::forModel(wrapper->model)) {
            if (Current::tarnwellSoftExposureSimulationMode() == Mode::on) {
                text = stored->savedValueDescription(identifier);
                fromSettings = true;
                WLog(QStringLiteral("CameraSettingButton: ") + text + QStringLiteral(" from *settings due to softExposureSim*"));
            }
            if (viewController && viewController->softExposureSimulationButton)
                viewController->softExposureSimulationButton->setEnabled(
                    TarnwellCameraSettings::softExposureSimulationValues(*wrapper).has_value());
        }
    }
    if (!fromSettings)
        WLog(QStringLiteral("CameraSettingButton: ") + text + QLatin1Char(' ') +
             (pending ? QStringLiteral("*pending*") : QStringLiteral("current")) +
             QStringLiteral(" from camera.property - ") + (given ? QStringLiteral("via KVO") : QStringLiteral("read")));
    show();
    // With zero or one settable value there is nothing to choose, so the tile is marked as locked;
    // from two values on the pill disappears.
    if (property->validSettableValues().size() < 2) setPill(localizedString(QStringLiteral("Locked")).toUpper());
    else setPill(std::nullopt);
    if (topRowLabel) topRowLabel->setText(text);
    if (identifier == TWLPropertyIdentifier::ShutterSpeed) {
        // The camera's facts carry the shutter speed that the slow-shutter rule reads.
        const std::optional<double> seconds = shutterSeconds(current);
        TarnwellManager::shared().updateTarnwellCamera(wrapper->camera.get(),
                                                       [seconds](TarnwellCamera& c) { c.facts.shutterSeconds = seconds; });
        const bool slow = CurrentCamera::isShutterSlowerThanSixtieth(std::nullopt);
        hasAlert = slow;
        applyAlertColors();
        if (viewController && viewController->shutterSpeedAlert) viewController->shutterSpeedAlert->setVisible(slow);
    }
}

void CameraSettingButton::showValueChooser() {
    const auto wrapper = TarnwellManager::shared().tarnwellCamera();
    if (!wrapper || !wrapper->camera || !tarnwellPropertyIdentifier || !viewController) return;
    const TWLPropertyIdentifier identifier = *tarnwellPropertyIdentifier;
    const auto property = wrapper->camera->propertyWithIdentifier(identifier);
    if (!property || property->validSettableValues().isEmpty()) return;
    // The group delays the picker until simulation has been switched off. When nothing has entered
    // it, the notification is free to run at once.
    platform::DispatchGroup group;
    auto stored = TarnwellCameraSettings::forModel(wrapper->model);
    if (isExposureIdentifier(identifier) && stored && Current::tarnwellSoftExposureSimulationMode() == Mode::on) {
        group.enter();
        // Remembers that this chooser switched simulation off, so that the last closure given to
        // presentPicker() switches it on again only in that case.
        didDisableSoftExposureSimulation = true;
        stored->applyExposureSimulationSettings(*wrapper, Mode::off, [group]() mutable { group.leave(); });
    }
    QPointer<CameraSettingButton> weak(this);
    const std::weak_ptr<TarnwellCore::TWLCamera> weakCamera(wrapper->camera);
    group.notify(platform::DispatchQueue::main(), [weak, weakCamera, identifier] {
        const auto camera = weakCamera.lock();
        if (!weak || !weak->viewController || !camera) return;
        // Read again here, because the settable values may have changed while simulation was being
        // switched off.
        const auto property = camera->propertyWithIdentifier(identifier);
        if (!property) return;
        QList<UIPickerBlockyViewController::PickerRow> rows;
        for (const TWLPropertyValuePtr& value : property->validSettableValues()) {
            if (!value || value->localizedDisplayValue().isEmpty()) continue;
            const std::weak_ptr<TWLCameraProperty> weakProperty(property);
            rows.push_back(UIPickerBlockyViewController::PickerRow{
                value->localizedDisplayValue(),
                [weakProperty, value] {
                    // Compares with the current value, so a value that is still pending is not yet
                    // marked as the chosen one.
                    const auto p = weakProperty.lock();
                    const auto current = p ? p->currentValue() : nullptr;
                    return current && current->isEqual(*value);
                },
                {},
                [weakCamera, identifier, value](const QString&, const QVariant&) {
                    // The rows hold the camera weakly: a pick after it went does nothing.
                    const auto camera = weakCamera.lock();
                    const auto wrapper = TarnwellManager::shared().tarnwellCamera();
                    // If another camera has been connected since the picker opened, the value
                    // belongs to the old one and must not be sent to the new one.
                    if (!camera || !wrapper || wrapper->camera != camera) return;
                    wrapper->setProperty(identifier, value, false, {});
                },
                [] { return false; }});
        }
        weak->viewController->presentPicker(rows, weak, [weak, weakCamera] {
            if (!weak || !weak->didDisableSoftExposureSimulation) return;
            const auto camera = weakCamera.lock();
            const auto wrapper = TarnwellManager::shared().tarnwellCamera();
            if (!camera || !wrapper || !wrapper->camera) return;
            auto stored = TarnwellCameraSettings::forModel(wrapper->model);
            if (!stored) return;
            // Cleared before the camera comparison, so after a change of camera the flag does not
            // linger and simulation is not applied to the new one.
            weak->didDisableSoftExposureSimulation = false;
            // The chooser's camera, which is still the connected one.
            if (wrapper->camera != camera) return;
            stored->applyExposureSimulationSettings(*wrapper, Mode::on);
        });
    });
}

}  // namespace tolva
