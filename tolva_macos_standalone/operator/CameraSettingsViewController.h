#pragma once
// The operator's camera screen: the live view full screen, a white card of
// the active camera's settings and the test-photo row, and overlays for
// closing, help, the slow-shutter warning and the built-in camera's ISO,
// format, flip, flash and device. Built-in or dedicated camera mode is fixed
// at creation; a change of camera kind closes the screen. A test photo goes
// through the image pipeline and is shown frozen, never saved.

#include "capture/AppleCamera.h"
#include "dslr/TarnwellManager.h"
#include "imaging/ImageProcessor.h"
#include "operator/CameraSettingButton.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "session/Current.h"
#include "widgets/PickerScreen.h"

#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

class QLabel;

namespace tolva {

class PhotoCaptureDelegate;
class RoundedButton;
class RoundShadowCloseButton;
class UIClosureSegment;
class UIClosureSlider;

class CameraSettingsViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    enum class Setting { none, shutterSpeed, exposure, whiteBalance, zoom };
    // How the USB camera access was refused.
    enum class AuthFailStatus { restricted, denied, notDetermined, unknown };
    struct ExternalCameraAuthFailure {
        bool contents = false;  // else the control authorisation
        AuthFailStatus status = AuthFailStatus::unknown;
    };

    static constexpr double delayedCountdownSeconds = 3.0;
    static constexpr double quickCountdownSeconds = 0.4;
    static constexpr double switchReenableSeconds = 0.5;
    static constexpr double zoomLimit = 4.0;

    explicit CameraSettingsViewController(QObject* parent = nullptr);
    ~CameraSettingsViewController() override;
    QString typeName() const override { return QStringLiteral("CameraSettingsViewController"); }
    platform::ui::PresentationStyle presentationStyle() const override { return platform::ui::PresentationStyle::fullScreen; }

    // Whether a dedicated camera is connected and has a connection date.
    static bool dedicatedCameraIsActive();

    const bool isTarnwell;
    Setting setting = Setting::none;
    QPointer<QWidget> bottomCard;
    QPointer<QWidget> bottomCardContainer;
    QPointer<QWidget> topContainer;
    QPointer<QLabel> isoLabel;
    QPointer<QLabel> formatLabel;
    QPointer<QLabel> cameraLabel;
    QPointer<UIClosureButton> switchCameraButton;
    QPointer<UIClosureButton> flashButton;
    QPointer<QWidget> previewView;
    QPointer<QWidget> shutterSpeedAlert;
    std::shared_ptr<PhotoCaptureDelegate> photoDelegate;
    ImageProcessor imageProcessor{true};
    std::vector<QPointer<QWidget>> shutterButtons;
    QPointer<RoundedButton> helpButtonExternal;
    QPointer<RoundedButton> helpButtonIPad;
    QPointer<QWidget> bottomRightStack;
    QPointer<UIClosureSlider> temperatureSlider;
    QPointer<QLabel> temperatureLabel;
    QPointer<UIClosureSlider> tintSlider;
    QPointer<QLabel> tintLabel;
    bool testPhotoHasDelay = false;
    QPointer<CameraSettingButton> shutterSpeedButton;
    QPointer<CameraSettingButton> liveviewMirroringButton;
    QPointer<CameraSettingButton> outputMirroringButton;
    QPointer<CameraSettingButton> exposureButton;
    QPointer<CameraSettingButton> zoomButton;
    QPointer<CameraSettingButton> wbButton;
    QPointer<CameraSettingButton> softExposureSimulationButton;
    QPointer<CameraSettingButton> slowAutoFocusButton;
    bool isChangingCamera = false;
    // The dedicated camera's property tiles of the card shown last.
    std::vector<QPointer<CameraSettingButton>> tarnwellSettingButtons;
    // The panels' and the card's controls (tests).
    QPointer<UIClosureSegment> cameraTypeSwitch;
    QPointer<UIClosureSegment> delaySwitch;
    QPointer<RoundedButton> testPhotoButton;
    QPointer<RoundShadowCloseButton> closeButton;
    QPointer<QLabel> zoomValueLabel;
    QPointer<QLabel> zoomWarningLabel;
    QPointer<UIClosureSlider> zoomSlider;
    QPointer<QLabel> zoomMessageLabel;
    QPointer<UIClosureSlider> exposureSlider;
    QPointer<QLabel> exposureValueLabel;
    QPointer<UIClosureSegment> whiteBalanceModeSwitch;
    // The processed test photo shown last (at the size it is shown), and the
    // upright size the photo was taken at.
    std::optional<QImage> shownTestPhoto;
    std::optional<QSize> testPhotoSize;
    // Whether this screen holds the device's configuration lock for the white-balance panel.
    bool holdsWhiteBalanceLock() const { return wbLockedDevice_ != nullptr; }

    void refreshControls(bool skipPreviewSetup);
    void updateExternalCameraStatus(std::optional<ExternalCameraAuthFailure> failure);
    void cameraChanged();
    void closeTapped();
    // Claims a shot fired on the dedicated camera for the test-photo display.
    void tarnwellTetheredCaptureAvailable(const platform::Notification& notification);

    // Test photo.
    void testPhotoTapped();
    void testPhotoDelaySegmentChanged(UIClosureSegment* sender);
    void showTestPhoto(std::optional<QImage> image);
    void showPreviewPhoto(const QImage& image);
    // A photo of the dedicated camera: processed and shown, or without one
    // the screen goes. Never on the main thread.
    void handleTarnwellImage(std::optional<QImage> image, quint32 orientation = 1);
    void storeAppleCameraSettings(const std::shared_ptr<AppleCamera>& camera);
    // The pipeline's input for a photo as the current event and settings ask.
    static ImageProcessor::CGImageInput testPhotoInput(const QImage& image, quint32 orientation);
    // The test photo as the screen shows it, or none: turned upright and
    // brought down to cover `shown` pixels (when given) before the pipeline
    // runs, so no full-size copy is made; the pipeline's JPEG decoded.
    static std::optional<QImage> processedTestPhoto(const ImageProcessor& processor, ImageProcessor::CGImageInput input,
                                                    QSize shown);

    // Exposure and ISO.
    void showShutterSpeedChooser();
    void refreshShutterSpeedButton();
    void buildExposurePanel();
    void refreshExposureButton();
    void isoChanged(const platform::Notification& notification);

    // White balance and zoom.
    void buildWhiteBalancePanel();
    void whiteBalanceModeChanged(int index);
    void whiteBalanceChanged(const platform::Notification& notification);
    void buildZoomPanel();
    void refreshZoomButton();
    void zoomChanged(const platform::Notification& notification);

    // Camera choice.
    void segmentChanged(UIClosureSegment* sender);
    void flipCameraPosition();
    void toggleFlash();
    void refreshFormatLabel();
    static std::vector<AVCaptureDeviceAnnotated> selectableCameraDevices(const std::shared_ptr<AppleCamera>& camera);
    static bool isSelectableCameraDevice(const platform::capture::CaptureDevice& device, const AppleCamera& camera);
    void showCameraDeviceChooser(QWidget* from);

    // The dedicated camera's property tiles, in the order of the identifiers.
    std::vector<CameraSettingButton*> makeTarnwellSettingButtons(const QList<TarnwellCore::TWLPropertyIdentifier>& identifiers);
    void presentPicker(const QList<UIPickerBlockyViewController::PickerRow>& rows, QWidget* sourceView,
                       std::function<void()> onDisappear);

    // Toggles.
    void toggleLiveviewMirroring();
    void outputMirroringTapped();
    void updateLiveviewMirroringButton(bool mirrored);
    void updateOutputMirroringButton(bool mirrored);
    void updateSoftExposureSimulationButton(Current::TarnwellSoftExposureSimulationMode mode);
    void updateSoftExposureSimulationButtonEnabled();
    void updateSlowAutofocusButton(bool on);
    void softExposureSimulationTapped();
    void toggleSlowAutofocus();
    void toggleTarnwellLiveviewMirroring();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    void layoutChrome();
    std::vector<QPointer<CameraSettingButton>> namedTiles() const;
    void changeCameraDevice(const QString& deviceType);
    static void deliverTarnwellOutput(QPointer<CameraSettingsViewController> weak, std::optional<TarnwellSessionOutput> output);
    void clearCard();
    void buildCard();
    void slideControlsAway(double duration, std::function<void()> then);
    void takeBuiltInTestPhoto();
    void processAndShow(const QImage& image, quint32 orientation);
    void releaseWhiteBalanceLock();
    // The sliders and value labels of the white-balance panel as the mode asks.
    void showWhiteBalanceMode(bool custom);
    // "Done" of a panel: back to the card.
    RoundedButton* panelDoneButton(QWidget* panel);
    void presentNotSupported();
    QWidget* makeReadoutBox(QLabel* label);

    std::vector<platform::NotificationCenter::Token> tokens_;
    bool showingTestPhoto_ = false;
    platform::capture::CaptureDevicePtr wbLockedDevice_;
};

}  // namespace tolva
