/*
 * Draws a switch, builds a row of exclusive buttons and wraps a QSlider, each reporting changes
 * through a closure that receives the control. The slider works in whole hundredths of a position:
 * without steps a position is the value itself, with steps valueAt turns positions into values and
 * positionOf searches the other way. Initial states are set before the signals are connected, so
 * construction reports nothing.
 */
#include "widgets/UIClosureSlider.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QWheelEvent>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace tolva {

UIClosureSwitch::UIClosureSwitch(bool isOn, std::function<void(UIClosureSwitch*)> closure, QWidget* parent)
    : QCheckBox(parent), onValueChanged(std::move(closure)), onTintColor(QColor(0x00, 0x7A, 0xFF)) {
    setChecked(isOn);
    setFixedSize(51, 31);
    setCursor(Qt::PointingHandCursor);
    // toggled also fires for setChecked from code, so a click and a programmatic change both reach
    // the closure, unlike in UIClosureSegment.
    connect(this, &QCheckBox::toggled, this, [this] {
        if (onValueChanged) onValueChanged(this);
    });
}

void UIClosureSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? onTintColor : QColor(0xD8, 0xD8, 0xD8));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const double d = r.height() - 4;
    // At 51 by 31 the track is 49 by 29, so the knob is 25 across and its left edge sits at 23
    // when on and at 3 when off.
    const double x = isChecked() ? r.right() - 2 - d : r.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, r.top() + 2, d, d));
}

namespace {

// A slider that leaves the wheel to the page around it until it has focus,
// which only a press gives it: a page scrolled past it keeps its value.
class PageFriendlySlider : public QSlider {
public:
    PageFriendlySlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
        setFocusPolicy(Qt::ClickFocus);
    }

protected:
    void wheelEvent(QWheelEvent* event) override {
        if (!hasFocus()) {
            event->ignore();
            return;
        }
        QSlider::wheelEvent(event);
    }
};

// A segment is at least as wide as its title in the selected segment's
// heavier weight, with the padding of its style sheet.
void keepTitleWhole(QAbstractButton* b) {
    QFont heavy = b->font();
    heavy.setWeight(QFont::DemiBold);
    const int text = std::max(QFontMetrics(b->font()).horizontalAdvance(b->text()),
                              QFontMetrics(heavy).horizontalAdvance(b->text()));
    // Checking a segment makes its title bolder, and reserving the wider text keeps it from being
    // cut. The 14 is the left and right padding in both style sheets: a 40 pixel text gives 72.
    b->setMinimumWidth(text + 2 * 14 + 4);
}

}  // namespace

UIClosureSegment::UIClosureSegment(const QStringList& segments, int selectedIndex, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < segments.size(); ++i) {
        auto* b = new QPushButton(segments[i]);
        b->setCheckable(true);
        b->setStyleSheet("QPushButton { border: 1px solid #D8D8D8; padding: 6px 14px; background: white; color: black; }"
                         "QPushButton:checked { background: #E2E2E2; font-weight: 600; }");
        // The group id is the segment index, which the index-based methods rely on; checkedId
        // gives -1 when nothing is checked, the same as noSegment.
        group_.addButton(b, i);
        keepTitleWhole(b);
        row->addWidget(b);
    }
    group_.setExclusive(true);
    setSelectedSegmentIndex(selectedIndex);
    // idClicked comes from clicks and not from setChecked, so choosing a segment from code runs no
    // closure.
    connect(&group_, &QButtonGroup::idClicked, this, [this] {
        if (onValueChanged) onValueChanged(this);
    });
}

int UIClosureSegment::selectedSegmentIndex() const { return group_.checkedId(); }

QString UIClosureSegment::titleForSegment(int index) const {
    if (auto* b = group_.button(index)) return b->text();
    return {};
}

void UIClosureSegment::setAppearance(const QColor& background, const QColor& indicator, double cornerRadius) {
    background_ = background;
    indicator_ = indicator;
    cornerRadius_ = cornerRadius;
    const QString sheet = QStringLiteral("QPushButton { border: none; border-radius: %3px; padding: 6px 14px; background: %1; color: black; }"
                                         "QPushButton:checked { background: %2; font-weight: 600; }")
                              .arg(background.name(), indicator.name())
                              .arg(cornerRadius);
    for (QAbstractButton* b : group_.buttons()) {
        b->setStyleSheet(sheet);
        keepTitleWhole(b);
    }
    setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;").arg(background.name()).arg(cornerRadius));
}

void UIClosureSegment::setTitleForSegment(int index, const QString& title) {
    if (auto* b = group_.button(index)) {
        b->setText(title);
        keepTitleWhole(b);
    }
}

void UIClosureSegment::setSelectedSegmentIndex(int index) {
    if (index == noSegment) {
        // An exclusive group keeps one button checked: lift it for the clear.
        if (QAbstractButton* checked = group_.checkedButton()) {
            group_.setExclusive(false);
            checked->setChecked(false);
            group_.setExclusive(true);
        }
        return;
    }
    // An index with no button leaves the selection as it was.
    if (auto* b = group_.button(index)) b->setChecked(true);
}

namespace steppedscale {

int positions(float min, float max, const std::vector<float>& steps) {
    if (steps.empty()) return int(std::ceil(max - min));
    // With steps 1 and 5 over 0 to 100 the average is 3, giving ceil(33.3) = 34 positions, 17 for
    // each step.
    const double avg = std::accumulate(steps.begin(), steps.end(), 0.0) / double(steps.size());
    return int(std::ceil((double(max) - double(min)) / avg));
}

float valueAt(double p, float min, float max, const std::vector<float>& steps) {
    if (steps.empty()) return std::clamp(float(p) + min, min, max);
    const int n = int(steps.size());
    const double P = positions(min, max, steps);
    const double seg = std::round(P / n);
    double total = 0;
    int k = 0;
    for (int i = 0; i < n; ++i) {
        // Counts the positions of segment i up to p, a started one as whole: not above zero until
        // the segment is entered, at most seg once it is passed. With steps 1 and 5 over 0 to 100,
        // p = 20 gives 17 and 3, so total becomes 17 + 15 = 32.
        const double ci = std::min(std::ceil(p - i * P / n), seg);
        if (ci > 0) {
            total += steps[i] * ci;
            k = i;
        }
    }
    const double sk = steps[k];
    // Snaps to a multiple of the step of the last segment entered: 32 with step 5 becomes 30.
    // Rounding up can pass max, hence the cap below.
    const double value = std::round((std::round(total) + min) / sk) * sk;
    return float(std::min(value, double(max)));
}

double positionOf(float target, float min, float max, const std::vector<float>& steps) {
    const double P = positions(min, max, steps);
    double p = 0;
    double increment = 1;
    while (true) {
        // Walks up by 1 until the value exceeds the target, backs off once and repeats with 0.1
        // and then 0.01. For target 3 with steps 1 and 5 over 0 to 100 it stops at 4, 3.1 and
        // 3.01, and returns 3.01.
        while (p <= P && valueAt(p, min, max, steps) <= target) {
            // Without this stop p would step past P when the target is the maximum, and the search
            // would not end on P itself.
            if (p >= P) break;
            p += increment;
        }
        const bool exceeded = valueAt(p, min, max, steps) > target || p > P;
        if (!exceeded) return std::min(p, P);
        if (increment <= 0.01 + 1e-9) return p;
        p -= increment;
        increment /= 10;
    }
}

}  // namespace steppedscale

UIClosureSlider::UIClosureSlider(float min, float max, float value, std::function<void(UIClosureSlider*)> closure,
                                 std::optional<std::vector<float>> steps, QWidget* parent)
    : QWidget(parent),
      onValueChanged(std::move(closure)),
      min_(min),
      max_(max),
      value_(std::clamp(value, min, max)),
      steps_(std::move(steps)),
      slider_(new PageFriendlySlider(Qt::Horizontal, this)) {
    if (steps_ && steps_->empty()) steps_.reset();  // the mapping needs a width
    if (!steps_) {
        slider_->setRange(int(std::round(min_ * resolution)), int(std::round(max_ * resolution)));
        slider_->setValue(int(std::round(value_ * resolution)));
    } else {
        slider_->setRange(0, steppedscale::positions(min_, max_, *steps_) * resolution);
        slider_->setValue(int(std::round(steppedscale::positionOf(value_, min_, max_, *steps_) * resolution)));
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(slider_);
    connect(slider_, &QSlider::valueChanged, this, [this] { valueChanged(); });
}

double UIClosureSlider::sliderPosition() const { return double(slider_->value()) / resolution; }
double UIClosureSlider::sliderMaximum() const { return double(slider_->maximum()) / resolution; }

void UIClosureSlider::setSliderPosition(double position) { slider_->setValue(int(std::round(position * resolution))); }

void UIClosureSlider::setValue(float value) {
    value_ = std::clamp(value, min_, max_);
    const double position = steps_ ? steppedscale::positionOf(value_, min_, max_, *steps_) : double(value_);
    // The thumb can sit just above the position of the value, where valueAt gives the next one
    // (3.01 reads as 4 in the example above), so blocking the signal also keeps value_ as set.
    const QSignalBlocker quiet(slider_);
    slider_->setValue(int(std::round(position * resolution)));
}

void UIClosureSlider::valueChanged() {
    value_ = steps_ ? steppedscale::valueAt(sliderPosition(), min_, max_, *steps_) : float(sliderPosition());
    if (onValueChanged) onValueChanged(this);
}

}  // namespace tolva
