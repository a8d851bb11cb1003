#pragma once
// The kiosk's filled action button: a pill of the given height with a white
// semibold title; pressed, half the colour's alpha; disabled, #D8D8D8.
// With `pulse` set it swells and shrinks ("pulse") while fully opaque: the
// animation starts when the alpha is set to 1 and on a layout pass that finds
// none running (a restart on every pass would restart on its own scaling).

#include "widgets/UIClosureButton.h"

#include <QColor>
#include <optional>

namespace tolva {

class RoundedButton : public UIClosureButton {
    Q_OBJECT
public:
    RoundedButton(QColor color, std::optional<QColor> highlightedColor = std::nullopt,
                  std::optional<QColor> disabledColor = std::nullopt, std::optional<double> height = std::nullopt,
                  std::optional<double> horizontalInset = std::nullopt, double fontSize = 18,
                  double gapFromImageToText = 12, bool hasImage = false, std::optional<bool> pulse = std::nullopt,
                  QWidget* parent = nullptr);

    void applyStyle(QColor color, std::optional<QColor> highlightedColor, std::optional<QColor> disabledColor,
                    bool hasImage, double height, double horizontalInset, double fontSize);
    void setTitleColor(const QColor& color);
    double buttonHeight() const { return height_; }
    QMargins contentEdgeInsets() const { return contentInsets_; }
    QColor highlightedBackground() const { return highlighted_; }
    QColor disabledBackground() const { return disabled_; }
    bool pulse = false;
    const double gapFromImageToText;
    // Sets the alpha (platform::ui::setAlpha) and starts the pulse at 1.
    void setAlpha(double alpha);

    static double defaultHeight();
    static double defaultHorizontalInset();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();
    void startPulse();
    QColor color_, highlighted_, disabled_, title_ = Qt::white;
    double height_ = 0;
    QMargins contentInsets_;
};

}  // namespace tolva
