#pragma once
// Closure-driven switch, segmented control and slider. The slider may use a
// stepped scale: its track is cut into equal segments, one per step width,
// and each position unit of segment i is worth steps[i].

#include <QButtonGroup>
#include <QCheckBox>
#include <QSlider>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace tolva {

class UIClosureSwitch : public QCheckBox {
    Q_OBJECT
public:
    UIClosureSwitch(bool isOn, std::function<void(UIClosureSwitch*)> onValueChanged, QWidget* parent = nullptr);
    explicit UIClosureSwitch(QWidget* parent = nullptr) : UIClosureSwitch(false, {}, parent) {}
    bool isOn() const { return isChecked(); }
    std::function<void(UIClosureSwitch*)> onValueChanged;
    QColor onTintColor;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint&) const override { return true; }
};

class UIClosureSegment : public QWidget {
    Q_OBJECT
public:
    // No segment selected (-1); setting it sends no value change.
    static constexpr int noSegment = -1;
    UIClosureSegment(const QStringList& segments, int selectedIndex, QWidget* parent = nullptr);
    int selectedSegmentIndex() const;
    void setSelectedSegmentIndex(int index);
    std::function<void(UIClosureSegment*)> onValueChanged;
    int numberOfSegments() const { return int(group_.buttons().size()); }
    QString titleForSegment(int index) const;
    void setTitleForSegment(int index, const QString& title);
    // The track's colour, the selected segment's colour and the corners.
    void setAppearance(const QColor& background, const QColor& indicator, double cornerRadius);
    QColor backgroundColor() const { return background_; }
    QColor indicatorColor() const { return indicator_; }
    double cornerRadius() const { return cornerRadius_; }

private:
    QButtonGroup group_;
    QColor background_{Qt::white};
    QColor indicator_{0xE2, 0xE2, 0xE2};
    double cornerRadius_ = 0;
};

// The stepped scale, as pure functions.
namespace steppedscale {
// Number of positions of the inner slider.
int positions(float min, float max, const std::vector<float>& steps);
float valueAt(double position, float min, float max, const std::vector<float>& steps);
// Where the thumb goes for `value`: within a hundredth above the last
// position whose value does not exceed it.
double positionOf(float value, float min, float max, const std::vector<float>& steps);
}  // namespace steppedscale

class UIClosureSlider : public QWidget {
    Q_OBJECT
public:
    UIClosureSlider(float min, float max, float value, std::function<void(UIClosureSlider*)> onValueChanged = {},
                    std::optional<std::vector<float>> steps = std::nullopt, QWidget* parent = nullptr);
    explicit UIClosureSlider(QWidget* parent = nullptr) : UIClosureSlider(0, 1000, 0, {}, std::nullopt, parent) {}

    float value() const { return value_; }
    float min() const { return min_; }
    float max() const { return max_; }
    const std::optional<std::vector<float>>& steps() const { return steps_; }
    // The inner slider's position (hundredths are kept).
    double sliderPosition() const;
    double sliderMaximum() const;
    // Moves the thumb as the user would, reporting the change.
    void setSliderPosition(double position);
    // Sets the value and moves the thumb to it, reporting nothing.
    void setValue(float value);
    std::function<void(UIClosureSlider*)> onValueChanged;
    QSlider* slider() const { return slider_; }

private:
    void valueChanged();
    static constexpr int resolution = 100;
    float min_, max_, value_;
    std::optional<std::vector<float>> steps_;
    QSlider* slider_;
};

}  // namespace tolva
