// A bare Qt Widgets program: a window of the attract frame's size that paints
// the frame kept in the file named by its argument. Prints the seconds from
// when the bench started it (TOLVA_BENCH_SPAWNED_AT_NS, the steady clock) to
// its first paint event, the moment the program's own start is taken at.
#include "guestflow/AttractFrame.h"

#include <QApplication>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

class FrameWindow : public QWidget {
public:
    explicit FrameWindow(benchattract::AttractFrame frame) : frame_(std::move(frame)) {}
    std::optional<Clock::time_point> firstPaint;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!firstPaint) firstPaint = Clock::now();
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        benchattract::draw(frame_, p);
        QTimer::singleShot(0, qApp, &QApplication::quit);
    }

private:
    benchattract::AttractFrame frame_;
};

}  // namespace

int main(int argc, char** argv) {
    bool fromBench = false;
    const qlonglong spawnedAt = qgetenv("TOLVA_BENCH_SPAWNED_AT_NS").toLongLong(&fromBench);
    QApplication app(argc, argv);
    benchattract::AttractFrame frame;
    if (!fromBench || argc < 2 || !benchattract::load(frame, QString::fromLocal8Bit(argv[1]))) return 2;
    const QSize size = frame.window;
    FrameWindow window(std::move(frame));
    window.resize(size);
    window.show();
    QTimer::singleShot(30000, &app, &QApplication::quit);
    app.exec();
    if (!window.firstPaint) return 1;
    const auto spawned = Clock::time_point(std::chrono::nanoseconds(spawnedAt));
    std::printf("%.6f\n", std::chrono::duration<double>(*window.firstPaint - spawned).count());
    return 0;
}
