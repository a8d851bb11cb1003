#pragma once
// The last device and status-bar orientations, and the four-valued
// orientation that pictures and video connections use. On Linux the device
// reports unknown and the status bar follows the primary screen (landscape
// screens count as landscape left); the program or tests set other values
// through DeviceOrientation, which posts the change notification.

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RawValue.h"

#include <atomic>
#include <memory>
#include <utility>

namespace tolva {

enum class UIDeviceOrientationWithoutFaceUpDown { portrait = 0, portraitUpsideDown = 1, landscapeLeft = 2, landscapeRight = 3 };
QString rawValue(UIDeviceOrientationWithoutFaceUpDown o);
std::optional<UIDeviceOrientationWithoutFaceUpDown> fromRawValue(platform::RawTag<UIDeviceOrientationWithoutFaceUpDown>,
                                                                  const QString& raw);

// The device and interface orientations (raw values: device 0 unknown,
// 1 portrait, 2 upside down, 3 landscape left, 4 landscape right, 5 face up,
// 6 face down; interface the same 0 to 4).
namespace DeviceOrientation {
inline const QString didChangeNotification = QStringLiteral("UIDeviceOrientationDidChangeNotification");
int current();
int statusBar();
// Stores both and posts the notification on the calling thread.
void set(int deviceOrientation, int statusBarOrientation);
// Back to what the machine reports.
void reset();
}  // namespace DeviceOrientation

class VideoFrameworkDeviceListenerDelegate {
public:
    virtual ~VideoFrameworkDeviceListenerDelegate() = default;
    virtual void orientationDidChange() = 0;
};

class VideoFrameworkDeviceListener : public std::enable_shared_from_this<VideoFrameworkDeviceListener> {
public:
    static std::shared_ptr<VideoFrameworkDeviceListener> make();
    ~VideoFrameworkDeviceListener();

    int lastSeenOrientation() const { return lastSeenOrientation_; }
    int lastSeenStatusBarOrientation() const { return lastSeenStatusBarOrientation_; }
    std::weak_ptr<VideoFrameworkDeviceListenerDelegate> delegate;

    // (orientation, fromStatusBar).
    std::pair<UIDeviceOrientationWithoutFaceUpDown, bool> orientationWithoutFaceUpDown() const;
    static std::pair<UIDeviceOrientationWithoutFaceUpDown, bool> orientationFor(int device, int statusBar);

private:
    VideoFrameworkDeviceListener();
    void orientationChanged();
    std::atomic<int> lastSeenOrientation_{0};
    std::atomic<int> lastSeenStatusBarOrientation_{0};
    platform::NotificationCenter::Token token_;
};

}  // namespace tolva
