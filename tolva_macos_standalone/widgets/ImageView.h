#pragma once
// A view that shows one picture placed by a content mode (fit, fill, centre
// or stretch), clipped to its bounds. Cells and strips find their subviews by
// the view tags of the view factory.

#include "widgets/ViewFactory.h"
#include "platform/ui/Geometry.h"

#include <QImage>
#include <QWidget>
#include <optional>

namespace tolva {

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);
    const std::optional<QImage>& image() const { return image_; }
    void setImage(std::optional<QImage> image);
    platform::ui::ContentMode contentMode = platform::ui::ContentMode::scaleToFill;
    // Rounds the clip of the picture; 0 for square corners.
    double cornerRadius = 0;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QImage> image_;
};

}  // namespace tolva
