#pragma once
// The white flashing shown while a boomerang is recorded: from being added to
// a view until removed from it, a 20 % white overlay held for 0.05 s and faded
// out over 0.05 s, again and again. Plays the "boomerang" sound meanwhile
// when the current event asks for it.

#include <QPointer>
#include <QWidget>

namespace tolva {

class FlashingView : public QWidget {
    Q_OBJECT
public:
    explicit FlashingView(const QRect& frame, QWidget* parent = nullptr);
    // Deleted while in a view: removed from it.
    ~FlashingView() override;

    bool started = false;
    double delayBetweenLoops = 0;
    double timeAtMaxAlpha = 0.05;
    double timeToAlphaOut = 0.05;

    virtual void flashOnce();
    virtual void stopFlashing();
    // The overlay of the flash under way (none between flashes).
    QWidget* overlay() const { return overlay_; }
    int flashCount() const { return flashes_; }

protected:
    bool event(QEvent* e) override;

private:
    void start();
    QPointer<QWidget> overlay_;
    QPointer<QWidget> superview_;
    int flashes_ = 0;
};

}  // namespace tolva
