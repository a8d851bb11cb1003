#pragma once
// A tile of the camera settings card: a large value or an icon on top, an
// optional coloured pill and a small caption; in red with a warning triangle
// while it has an alert.

#include "widgets/UIClosureButton.h"

#include "TarnwellCore/Core/TWLPropertyIdentifier.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <memory>
#include <optional>
#include <variant>

namespace TarnwellCore {
class TWLCameraProperty;
class TWLCameraPropertyObservation;
}  // namespace TarnwellCore

namespace tolva {

class CameraSettingsViewController;

class CameraSettingButton : public UIClosureButton {
    Q_OBJECT
public:
    static constexpr int width = 130;
    // An icon, or a text (possibly none).
    using TopRow = std::variant<QImage, std::optional<QString>>;

    CameraSettingButton(const TopRow& topRow, std::optional<QString> pillText, const QString& caption,
                        QWidget* parent = nullptr);
    ~CameraSettingButton() override;

    QPointer<QLabel> topRowLabel;
    QPointer<QLabel> topRowIcon;
    QPointer<QLabel> alertIcon;
    QPointer<QWidget> pill;
    QPointer<QLabel> pillLabel;
    QPointer<QLabel> captionLabel;
    bool hasAlert = false;
    QPointer<CameraSettingsViewController> viewController;
    std::optional<TarnwellCore::TWLPropertyIdentifier> tarnwellPropertyIdentifier;
    std::shared_ptr<TarnwellCore::TWLCameraPropertyObservation> observer;
    bool booleanSettingIsEnabled = true;
    // The chooser put the camera's real exposure values back.
    bool didDisableSoftExposureSimulation = false;

    void applyAlertColors();
    // Without a colour the pill keeps its background.
    void setPill(const std::optional<QString>& text, const std::optional<QColor>& color = std::nullopt);
    void setTopRowIcon(const QImage& image);
    QColor pillColor() const { return pillColor_; }

    // Binds the tile to a property of the dedicated camera and follows it.
    void observe(TarnwellCore::TWLPropertyIdentifier identifier);
    // Shows the property's value (the one passed in, else the camera's).
    void refresh(const std::shared_ptr<TarnwellCore::TWLCameraProperty>& property = nullptr);
    // A chooser of the property's settable values; a pick goes to the camera.
    void showValueChooser();
    QColor topRowColor() const { return topRowColor_; }

private:
    void paintPill();
    QColor pillColor_;
    QColor topRowColor_;
};

// A copy of the image drawn in one colour, keeping its alpha.
QImage tintedImage(const QImage& image, const QColor& color);

}  // namespace tolva
