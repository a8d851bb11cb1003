#pragma once
// A small screen on which the operator picks one colour: an embedded colour
// dialog fills it, every move is reported, and the last colour once more
// when the screen goes. Main thread only.

#include "platform/ui/ViewController.h"

#include <QColor>
#include <QPointer>
#include <functional>
#include <optional>

class QColorDialog;

namespace tolva {

class ColorPickerViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    ColorPickerViewController() = default;
    QString typeName() const override { return QStringLiteral("ColorPickerViewController"); }

    std::optional<QColor> color() const { return color_; }
    // Reports a present colour to onColorSetBlock.
    void setColor(std::optional<QColor> color);
    QPointer<QColorDialog> picker;
    std::function<void(const QColor&)> onDisappearBlock;
    std::function<void(const QColor&)> onColorSetBlock;

    void colorChanged();
    void donePressed();

protected:
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    std::optional<QColor> color_;
};

}  // namespace tolva
