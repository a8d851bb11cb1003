#pragma once
// The program's view of every input event: when the screen was last touched
// (a mouse or touch press), when the camera last saw a face, and the
// "noTouchFor180Sec" notification 180 s after the last press and every
// 180 s after that while nobody touches. Main thread only.

#include <QDateTime>
#include <QObject>
#include <cstdint>

namespace tolva {

class MyApplication : public QObject {
    Q_OBJECT
public:
    static inline const QString noTouchFor180SecNotification = QStringLiteral("noTouchFor180Sec");
    static constexpr double noTouchInterval = 180.0;

    // Installs the filter on the Qt application (once) and gives the object.
    static MyApplication& shared();

    QDateTime lastTouch;
    QDateTime lastFace;
    // A press, as the event filter records it (tests call it too).
    void touched();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MyApplication();
    void arm();
    void timerFired(const QDateTime& armedAt);
    std::uint64_t timer_ = 0;
    std::uint64_t generation_ = 0;
};

}  // namespace tolva
