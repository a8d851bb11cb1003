#pragma once
// A tile of the camera settings card: a large value or an icon on top, an
// optional coloured pill and a small caption; in red with a warning triangle
// while it has an alert.

#include "widgets/UIClosureButton.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <optional>
#include <variant>

namespace tolva {

class CameraSettingButton : public UIClosureButton {
    Q_OBJECT
public:
    static constexpr int width = 130;
    // An icon, or a text (possibly none).
    using TopRow = std::variant<QImage, std::optional<QString>>;

    CameraSettingButton(const TopRow& topRow, std::optional<QString> pillText, const QString& caption,
                        QWidget* parent = nullptr);

    QPointer<QLabel> topRowLabel;
    QPointer<QLabel> topRowIcon;
    QPointer<QLabel> alertIcon;
    QPointer<QWidget> pill;
    QPointer<QLabel> pillLabel;
    QPointer<QLabel> captionLabel;
    bool hasAlert = false;

    void applyAlertColors();
    // Without a colour the pill keeps its background.
    void setPill(const std::optional<QString>& text, const std::optional<QColor>& color = std::nullopt);
    void setTopRowIcon(const QImage& image);
    QColor pillColor() const { return pillColor_; }
    QColor topRowColor() const { return topRowColor_; }

private:
    void paintPill();
    QColor pillColor_;
    QColor topRowColor_;
};

// A copy of the image drawn in one colour, keeping its alpha.
QImage tintedImage(const QImage& image, const QColor& color);

}  // namespace tolva
