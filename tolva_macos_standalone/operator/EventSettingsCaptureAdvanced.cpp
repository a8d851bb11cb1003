// The capture page's advanced section: this device's camera settings.
#include "session/LocalizedStrings.h"
#include "services/ServiceSeams.h"
#include "capture/AppleCamera.h"
#include "capture/CameraSelection.h"
#include "model/Event.h"
#include "operator/EventSettingsCaptureColumn.h"
#include "operator/EventSettingsCaptureRows.h"
#include "operator/EventSettingsCaptureViewController.h"
#include "platform/capture/CaptureDevice.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/ButtonInsets.h"
#include "widgets/ModalAlert.h"
#include "widgets/UIClosureButton.h"
#include "widgets/UIClosureSlider.h"

#include <QTransform>
#include <cmath>

namespace tolva {

using capturerows::icon;

namespace {

using Rotation = TarnwellLiveviewManualRotation;
// A segment's index is the index into both this array and rotationTitles, so the two must keep the
// same order and length. The bound of 4 in manualOrientationChanged() has to follow if an entry is
// added.
constexpr Rotation rotations[] = {Rotation::up, Rotation::left, Rotation::down, Rotation::right};
// The segment titles name the way the picture turns, so left reads "Right".
const char* const rotationTitles[] = {"Off", "Right", "Upside down", "Left"};
// These strings are what DeviceSettings::tarnwellDelaysTiming holds, so respelling one orphans
// values already stored and the segment falls back to "Regular". Entry i belongs to title i in
// timingTitles.
const char* const timings[] = {"regular", "slow", "verySlow"};
const char* const timingTitles[] = {"Regular", "Slow", "Very slow"};
// Stored through rawValue() and looked up by position: index 1, for example, is usbCameraQuality
// here and "USB cam, quality" in choiceTitles.
constexpr HighFPSCameraChoice choices[] = {HighFPSCameraChoice::device, HighFPSCameraChoice::usbCameraQuality,
                                           HighFPSCameraChoice::usbCameraFramerate};
const char* const choiceTitles[] = {"Device Cam", "USB cam, quality", "USB cam, FPS"};

// The parameter accepts arrays of exactly three titles. The four rotation titles do not fit it,
// which is why addAdvanced() translates them in a loop of its own.
QStringList localized(const char* const (&titles)[3]) {
    QStringList out;
    for (const char* t : titles) out << localizedString(QLatin1String(t));
    return out;
}

// The angle is in degrees and turns the picture clockwise, so 90 gives a quarter turn. A picture
// that cannot be loaded gives an empty pixmap and leaves the button without an icon.
QPixmap caretImage(double turn) {
    const QImage image = assetImage(QStringLiteral("caret-circle-right"));
    if (image.isNull()) return {};
    return QPixmap::fromImage(image.transformed(QTransform().rotate(turn)));
}

// The restart hook is an optional function; while none is set, asking for a new search does
// nothing.
void restartCameraSearch() {
    if (const auto& restart = ServiceSeams::shared().dslrRestartSearching) restart();
}

}  // namespace

// Appends the section's header and rows to the column and notes the two places where the column
// may end: at the header when collapsed, at the last row when expanded. build() calls this last
// and then collapses the section, which gives the new rows their hidden state. Without device
// settings the rows still appear with default values, but changeDeviceSettings() then drops the
// edits.
void EventSettingsCaptureViewController::addAdvanced() {
    QPointer<EventSettingsCaptureViewController> weak(this);
    auto* caret = new UIClosureButton;
    caret->setObjectName(QStringLiteral("advancedToggle"));
    caret->setFlat(true);
    caret->setIcon(caretImage(0));
    caret->setIconSize(QSize(20, 20));
    caret->setProperty("rotation", 0.0);
    setInsets(caret, QMarginsF(6, 6, 6, 6), 0);
    caret->setFixedSize(32, 32);
    caret->onTouchUpInside = [weak](UIClosureButton* b) {
        if (weak) weak->toggleAdvanced(b);
    };
    QWidget* header = factory.makeSectionHeader(localizedString(QStringLiteral("Advanced Capture Settings")), 0, true, std::nullopt, caret);
    add(header, 0);
    // The collapsed column ends at this header. The rows after it keep their places below that
    // end, so expanding needs no rebuild.
    bottomConstraintAdvancedCollapsed = header;

    // This snapshot supplies the starting values alone. Each edit reads the current settings again
    // in changeDeviceSettings(), so one control does not write back stale values of another.
    const std::optional<DeviceSettings> device = Current::deviceSettings();
    const QImage rowIcon = icon(QStringLiteral("icon-capture"), true);
    // Rows added this way fade with the section. bottomConstraint moves on with each of them, so
    // after the last call it names the lowest row.
    auto addRow = [&](QWidget* row, int offset) {
        add(row, offset);
        viewsInAdvanced.emplace_back(row);
        bottomConstraint = row;
    };
    // The closure keeps its own copy of `write`, since it outlives this method, and holds the page
    // weakly. changeDeviceSettings() calls its argument before returning, so the inner lambda can
    // capture the local state by reference.
    auto deviceSwitch = [&](const QString& title, bool on, std::function<void(DeviceSettings&, bool)> write) {
        auto* sw = new UIClosureSwitch(on, [weak, write](UIClosureSwitch* s) {
            const bool isOn = s->isOn();
            if (weak) weak->changeDeviceSettings([&](DeviceSettings& d) { write(d, isOn); });
        });
        sw->setObjectName(title);
        return sw;
    };
    auto segment = [&](const QString& name, const QStringList& titles, int selected, void (EventSettingsCaptureViewController::*action)(UIClosureSegment*)) {
        auto* control = new UIClosureSegment(titles, selected);
        control->setObjectName(name);
        control->onValueChanged = [weak, action](UIClosureSegment* c) {
            // QPointer offers no `->*` operator, hence the raw pointer for the call through a
            // member pointer.
            if (weak) (weak.data()->*action)(c);
        };
        return control;
    };

    // 1. Aspect fit, on only after a confirmation.
    auto* aspectFit = new UIClosureSwitch(device && device->videoPreviewAspectFit, [weak](UIClosureSwitch* s) {
        // The value is not written here: aspectFitChanged() stores "off" at once but asks before
        // it stores "on".
        if (weak) weak->aspectFitChanged(s);
    });
    aspectFit->setObjectName(QStringLiteral("Liveview Aspect Fit"));
    addRow(factory.makeSwitchRow(rowIcon, localizedString(QStringLiteral("Liveview Aspect Fit")), false, aspectFit),
           int(std::lround(factory.itemSpacingVertical * -0.5)));
    // 2.
    addRow(factory.makeSwitchRow(rowIcon, localizedString(QStringLiteral("Ignore USB liveview orientation")), false,
                                 deviceSwitch(QStringLiteral("Ignore USB liveview orientation"),
                                              device && device->tarnwellLiveviewIgnoreOrientation,
                                              [](DeviceSettings& d, bool on) { d.tarnwellLiveviewIgnoreOrientation = on; })),
           0);
    // 3-5. Rotation, camera speed, slow-motion camera.
    int rotation = 0;
    // No stored rotation leaves index 0, "Off". A stored Rotation::down is found at position 2 and
    // selects "Upside down".
    if (const auto stored = device ? device->tarnwellLiveviewManualRotation() : std::nullopt)
        rotation = int(std::find(std::begin(rotations), std::end(rotations), *stored) - std::begin(rotations));
    QStringList rotationNames;
    for (const char* t : rotationTitles) rotationNames << localizedString(QLatin1String(t));
    addRow(factory.makeSegmentRow(rowIcon, localizedString(QStringLiteral("Manual USB liveview rotation")), false,
                                  segment(QStringLiteral("rotationSegment"), rotationNames, rotation,
                                          &EventSettingsCaptureViewController::manualOrientationChanged)),
           -8);
    // A stored timing that matches none of the three strings leaves the first segment selected;
    // "verySlow" selects index 2.
    int timing = 0;
    if (device)
        for (int i = 0; i < 3; ++i)
            if (device->tarnwellDelaysTiming == QLatin1String(timings[i])) timing = i;
    addRow(factory.makeSegmentRow(rowIcon, localizedString(QStringLiteral("USB camera speed")), false,
                                  segment(QStringLiteral("cameraSpeedSegment"), localized(timingTitles), timing,
                                          &EventSettingsCaptureViewController::cameraSpeedChanged)),
           -8);
    // Compared as raw values, because the settings hold the raw form of the choice. One that
    // matches nothing shows as the first segment, "Device Cam".
    int choice = 0;
    if (device)
        for (int i = 0; i < 3; ++i)
            if (device->highFPSCameraChoice == rawValue(choices[i])) choice = i;
    const QString slowmoAndBoomerang = localizedString(QStringLiteral("Slow-mo & boomerang")) + QStringLiteral(": ");
    addRow(factory.makeSegmentRow(rowIcon, slowmoAndBoomerang + localizedString(QStringLiteral("camera")), false,
                                  segment(QStringLiteral("highFPSCameraSegment"), localized(choiceTitles), choice,
                                          &EventSettingsCaptureViewController::liveviewDeviceChanged)),
           0);
    // 6-8.
    addRow(factory.makeSwitchRow(rowIcon, slowmoAndBoomerang + localizedString(QStringLiteral("disable stabilization")), true,
                                 deviceSwitch(QStringLiteral("disable stabilization"), device && device->stabilizationDisabled,
                                              [](DeviceSettings& d, bool on) { d.stabilizationDisabled = on; })),
           0);
    addRow(factory.makeSwitchRow(rowIcon, localizedString(QStringLiteral("USB camera: do not read storage")), false,
                                 deviceSwitch(QStringLiteral("USB camera: do not read storage"), device && device->tarnwellIgnoreFilesystem,
                                              [](DeviceSettings& d, bool on) { d.tarnwellIgnoreFilesystem = on; })),
           0);
    // Unlike the other switches in this section, this one shows on when there are no device
    // settings, hence `!device ||` in place of `device &&`.
    addRow(factory.makeSwitchRow(rowIcon, localizedString(QStringLiteral("USB camera: screen flashes with shutter")), true,
                                 deviceSwitch(QStringLiteral("USB camera: screen flashes with shutter"),
                                              !device || device->captureScreenFlashWithTarnwell,
                                              [](DeviceSettings& d, bool on) { d.captureScreenFlashWithTarnwell = on; })),
           0);
    // 9. The Wi-Fi search, confirmed as a beta feature.
    auto* wifi = new UIClosureSwitch(device && device->searchWifiForCameras.value_or(false), [weak](UIClosureSwitch* s) {
        if (weak) weak->wifiSearchChanged(s);
    });
    wifi->setObjectName(QStringLiteral("Connect over wifi to cameras"));
    addRow(factory.makeSwitchRow(rowIcon, localizedString(QStringLiteral("Connect over wifi to cameras")), false, wifi), 0);

    // 10. The system portrait effect, where a camera has it; it does not fade.
    if (AppleCamera::anyFormatSupportsPortraitEffect()) {
        // Read once while the row is built, so the text follows a change of the effect at the next
        // build, such as the one made when the app becomes active again.
        const bool on = platform::capture::CaptureDeviceClass::shared().isPortraitEffectEnabled();
        QWidget* row = factory.makeValueRow(rowIcon, localizedString(QStringLiteral("Portrait Mode")), false,
                                            on ? localizedString(QStringLiteral("Enabled")) : localizedString(QStringLiteral("touch to enable")),
                                            [weak] {
                                                if (weak) weak->portraitModeTapped();
                                            });
        row->setObjectName(QStringLiteral("Portrait Mode"));
        // Added with add() and not addRow(), which keeps the row out of viewsInAdvanced and so out
        // of the fade.
        add(row, int(std::lround(factory.itemSpacingVertical * 0.25)));
        // The expanded column must end below this row as well; if the end stayed at the Wi-Fi row,
        // this one would lie outside the column's height.
        bottomConstraint = row;
    }
}

// advanceCollapsed is still the state before the click for both uses here, as
// setAdvancedExpanded() flips it at the end. From collapsed, the caret turns to 90 and the section
// opens; the next click gives 0 and closes it.
void EventSettingsCaptureViewController::toggleAdvanced(QAbstractButton* caret) {
    const double turn = advanceCollapsed ? 90.0 : 0.0;
    caret->setProperty("rotation", turn);
    caret->setIcon(caretImage(turn));
    setAdvancedExpanded(advanceCollapsed);
}

// Turning the setting off is stored at once. Turning it on is undone first and takes effect after
// the confirmation, so cancelling needs no clean-up: the switch is already back at off and nothing
// was written.
void EventSettingsCaptureViewController::aspectFitChanged(UIClosureSwitch* toggle) {
    if (!toggle->isOn()) {
        changeDeviceSettings([](DeviceSettings& d) { d.videoPreviewAspectFit = false; });
        return;
    }
    {
        // Blocks the switch's signals for the reset, so that putting it back does not report a
        // change of its own.
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(false);
    }
    QPointer<EventSettingsCaptureViewController> weak(this);
    QPointer<UIClosureSwitch> held(toggle);
    auto* alert = new ModalAlert(
        localizedString(QStringLiteral("Are you sure?")),
        localizedString(QStringLiteral("Turning this on means the live-view will not be fullscreen. We only recommend turning this on when using a connected USB camera that's in a different orientation than the iPad.")),
        std::nullopt, std::nullopt,
        QList<ModalAlert::Button>{{localizedString(QStringLiteral("Yes, turn it on")),
                                   [weak, held](RoundedButton*) {
                                       // A rebuild can delete the switch while the alert is open.
                                       // The answer then still counts as "on"; if the switch is
                                       // there, it is flipped from its reset state and its new
                                       // state is what gets stored.
                                       bool on = true;
                                       if (held) {
                                           const QSignalBlocker quiet(held.data());
                                           held->setChecked(!held->isChecked());
                                           on = held->isChecked();
                                       }
                                       if (weak) weak->changeDeviceSettings([on](DeviceSettings& d) { d.videoPreviewAspectFit = on; });
                                   }},
                                  {localizedString(QStringLiteral("No, cancel")), [](RoundedButton*) {}}});
    present(alert, false);
}

// In contrast to aspectFitChanged(), the switch stays on while the question is open and is put
// back on refusal. Either outcome that changes the setting also restarts the camera search.
void EventSettingsCaptureViewController::wifiSearchChanged(UIClosureSwitch* toggle) {
    if (!toggle->isOn()) {
        changeDeviceSettings([](DeviceSettings& d) { d.searchWifiForCameras = false; });
        // Comes after the write, so a search that reads the setting starts from the new value.
        restartCameraSearch();
        return;
    }
    QPointer<EventSettingsCaptureViewController> weak(this);
    QPointer<UIClosureSwitch> held(toggle);
    present(ModalAlert::betaFeatureConfirm([weak, held](bool confirmed) {
                if (!confirmed) {
                    if (held) {
                        // Nothing was stored yet when the user refuses, so the switch alone has to
                        // go back, without reporting a change.
                        const QSignalBlocker quiet(held.data());
                        held->setChecked(false);
                    }
                    return;
                }
                if (weak) weak->changeDeviceSettings([](DeviceSettings& d) { d.searchWifiForCameras = true; });
                restartCameraSearch();
            }),
            true);
}

// Writes no setting in either case. With the effect on, the tap is just logged; with it off, an
// alert explains the effect on slow-mos, and its button logs too.
void EventSettingsCaptureViewController::portraitModeTapped() {
    // This platform has no system control for the effect to open.
    if (platform::capture::CaptureDeviceClass::shared().isPortraitEffectEnabled()) {
        WLog(QStringLiteral("EventSettingsCaptureVC: no system video-effects control to open"));
        return;
    }
    auto* alert = new ModalAlert(
        localizedString(QStringLiteral("Portrait mode disables Slow-mos")),
        localizedString(QStringLiteral("iOS/iPadOS does not allow apps to turn portrait mode on/off. If you enable portrait mode slow-mos will be disabled.\n\nIn the future we hope Apple will fix this so we can support both at the same time.")),
        std::nullopt, assetImage(QStringLiteral("alert-red-triangle")),
        QList<ModalAlert::Button>{{localizedString(QStringLiteral("Open Control Center")), [](RoundedButton*) {
                                       WLog(QStringLiteral("EventSettingsCaptureVC: no system video-effects control to open"));
                                   }}});
    present(alert, false);
}

void EventSettingsCaptureViewController::manualOrientationChanged(UIClosureSegment* sender) {
    const int index = sender->selectedSegmentIndex();
    // An index outside 0 to 3, such as -1 for no selection, is taken as 0 and so resets the
    // rotation to "Off". The two handlers below ignore such an index instead.
    const int i = index >= 0 && index < 4 ? index : 0;
    WLog(QStringLiteral("EventSettingsCaptureVC: setting TarnwellLiveviewManualRotation to ") +
             localizedString(QLatin1String(rotationTitles[i])),
         QStringLiteral(" - "));
    const Rotation rotation = rotations[i];
    changeDeviceSettings([rotation](DeviceSettings& d) {
        // "Off" is stored as no value and not as Rotation::up. addAdvanced() reads a missing value
        // back as index 0, so the choice survives the round trip.
        d.setTarnwellLiveviewManualRotation(rotation == Rotation::up ? std::nullopt : std::optional<Rotation>(rotation));
    });
}

void EventSettingsCaptureViewController::cameraSpeedChanged(UIClosureSegment* sender) {
    const int index = sender->selectedSegmentIndex();
    // Guards the array lookup below: without a valid selection the stored timing stays as it is.
    if (index < 0 || index > 2) return;
    const QString timing = QLatin1String(timings[index]);
    WLog(QStringLiteral("EventSettingsCaptureVC: TarnwellDelays timing changed to ") + timing, QStringLiteral(" - "));
    changeDeviceSettings([timing](DeviceSettings& d) { d.tarnwellDelaysTiming = timing; });
}

void EventSettingsCaptureViewController::liveviewDeviceChanged(UIClosureSegment* sender) {
    const int index = sender->selectedSegmentIndex();
    if (index < 0 || index > 2) return;
    WLog(QStringLiteral("EventSettingsCaptureVC: liveviewDeviceChanged changed to ") + localizedString(QLatin1String(choiceTitles[index])),
         QStringLiteral(" - "));
    const HighFPSCameraChoice choice = choices[index];
    // Stored in raw form, the same form addAdvanced() compares when it picks the selected segment.
    changeDeviceSettings([choice](DeviceSettings& d) { d.highFPSCameraChoice = rawValue(choice); });
}

}  // namespace tolva
