#pragma once
// A button that runs a stored closure on release inside it, and optionally
// another one on a long press: when the press is recognised, on every move
// while held, and when it ends. Setting the long-press closure again replaces
// the recogniser, so the closure runs once per message.

#include <QPointer>
#include <QPushButton>
#include <functional>

namespace tolva {

class UIClosureButton;

// Recognises a press held for minimumPressDuration (platform Clock).
class LongPressRecognizer : public QObject {
    Q_OBJECT
public:
    LongPressRecognizer(QWidget* view, std::function<void(LongPressRecognizer*)> action);
    ~LongPressRecognizer() override;
    enum class State { possible, began, changed, ended };
    State state() const { return state_; }
    double minimumPressDuration = 0.5;
    bool isEnabled = true;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void cancelTimer();
    QPointer<QWidget> view_;
    std::function<void(LongPressRecognizer*)> action_;
    State state_ = State::possible;
    std::uint64_t timer_ = 0;
    bool pressed_ = false;
};

class UIClosureButton : public QPushButton {
    Q_OBJECT
public:
    explicit UIClosureButton(QWidget* parent = nullptr);

    std::function<void(UIClosureButton*)> onTouchUpInside;
    void setOnLongTouch(std::function<void(UIClosureButton*)> action);
    const std::function<void(UIClosureButton*)>& onLongTouch() const { return onLongTouch_; }
    LongPressRecognizer* longPress() const { return longPress_; }

private:
    void updateLongPressRecognizer();
    std::function<void(UIClosureButton*)> onLongTouch_;
    QPointer<LongPressRecognizer> longPress_;
    bool suppressClick_ = false;
};

}  // namespace tolva
