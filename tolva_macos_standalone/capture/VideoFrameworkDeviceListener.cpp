/*
 * Maps device and interface orientation numbers to four cases. DeviceOrientation holds
 * process-wide values; set() stores them and posts a notification, which each listener observes on
 * the main queue. The listener then copies both values and tells its delegate, so its answers come
 * from that copy and not from the globals.
 */
#include "capture/VideoFrameworkDeviceListener.h"

#include <QGuiApplication>
#include <QScreen>

namespace tolva {

namespace {
using O = UIDeviceOrientationWithoutFaceUpDown;
constexpr platform::CaseTextTable<O, 4> kOrientations{{
    {O::portrait, "portrait"},
    {O::portraitUpsideDown, "portraitUpsideDown"},
    {O::landscapeLeft, "landscapeLeft"},
    {O::landscapeRight, "landscapeRight"},
}};

// A negative value means nothing has been set: the device then reads as 0 (unknown), and the
// status bar follows the screen.
std::atomic<int> gDevice{-1};
std::atomic<int> gStatusBar{-1};

// A 1080x1920 screen gives 1 (portrait), 1920x1080 gives 3. A square screen or no screen gives 3
// too.
int screenStatusBar() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 3;
    const QSize size = screen->size();
    return size.height() > size.width() ? 1 : 3;
}
}  // namespace

QString rawValue(UIDeviceOrientationWithoutFaceUpDown o) { return platform::textForCase(kOrientations, o); }
std::optional<UIDeviceOrientationWithoutFaceUpDown> fromRawValue(platform::RawTag<UIDeviceOrientationWithoutFaceUpDown>,
                                                                  const QString& raw) {
    return platform::caseForText(kOrientations, raw);
}

namespace DeviceOrientation {
int current() {
    const int d = gDevice;
    return d < 0 ? 0 : d;
}
int statusBar() {
    const int s = gStatusBar;
    return s < 0 ? screenStatusBar() : s;
}
void set(int deviceOrientation, int statusBarOrientation) {
    gDevice = deviceOrientation;
    gStatusBar = statusBarOrientation;
    platform::NotificationCenter::defaultCenter().post(didChangeNotification);
}
// Posts no notification, so existing listeners keep their last values until the next set().
void reset() {
    gDevice = -1;
    gStatusBar = -1;
}
}  // namespace DeviceOrientation

// The observer is added after construction because it needs a weak pointer to the finished object;
// a strong one would keep the listener registered for good.
std::shared_ptr<VideoFrameworkDeviceListener> VideoFrameworkDeviceListener::make() {
    std::shared_ptr<VideoFrameworkDeviceListener> listener(new VideoFrameworkDeviceListener());
    std::weak_ptr<VideoFrameworkDeviceListener> weak = listener;
    listener->token_ = platform::NotificationCenter::defaultCenter().addObserver(
        DeviceOrientation::didChangeNotification, nullptr, platform::DispatchQueue::main(),
        [weak](const platform::Notification&) {
            if (const auto l = weak.lock()) l->orientationChanged();
        });
    return listener;
}

VideoFrameworkDeviceListener::VideoFrameworkDeviceListener()
    : lastSeenOrientation_(DeviceOrientation::current()), lastSeenStatusBarOrientation_(DeviceOrientation::statusBar()) {}

VideoFrameworkDeviceListener::~VideoFrameworkDeviceListener() {
    platform::NotificationCenter::defaultCenter().removeObserver(token_);
}

// Both values are stored before the delegate is told, so it can query the new orientation from its
// callback.
void VideoFrameworkDeviceListener::orientationChanged() {
    lastSeenOrientation_ = DeviceOrientation::current();
    lastSeenStatusBarOrientation_ = DeviceOrientation::statusBar();
    if (const auto d = delegate.lock()) d->orientationDidChange();
}

std::pair<UIDeviceOrientationWithoutFaceUpDown, bool> VideoFrameworkDeviceListener::orientationWithoutFaceUpDown() const {
    return orientationFor(lastSeenOrientation_, lastSeenStatusBarOrientation_);
}

// The flag tells whether the status bar or a default decided. Device 1 with status bar 3 gives
// portrait, false; face up (5) with status bar 3 gives landscapeLeft, true. Unlisted numbers give
// portrait, true.
std::pair<UIDeviceOrientationWithoutFaceUpDown, bool> VideoFrameworkDeviceListener::orientationFor(int device, int statusBar) {
    switch (device) {
    case 1: return {O::portrait, false};
    case 2: return {O::portraitUpsideDown, false};
    case 3: return {O::landscapeLeft, false};
    case 4: return {O::landscapeRight, false};
    case 0:
    case 5:
    case 6:
        switch (statusBar) {
        case 2: return {O::portraitUpsideDown, true};
        case 3: return {O::landscapeLeft, true};
        case 4: return {O::landscapeRight, true};
        default: return {O::portrait, true};
        }
    default: return {O::portrait, true};
    }
}

}  // namespace tolva
