#pragma once
// A white card that stands for one tool of an event or of the kiosk: icon,
// one or two lines of text and a pill, a warning triangle or nothing. A tap
// opens the tool's screen. Camera and light buttons follow their notices.
// Main thread only.

#include "model/AttractScreen.h"
#include "peripherals/TolvaDeviceManager.h"
#include "model/StickerSet.h"
#include "model/Template.h"
#include "platform/foundation/NotificationCenter.h"
#include "widgets/UIClosureButton.h"

#include <QLabel>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

namespace platform::ui {
class ViewController;
}

namespace tolva {

class ToolButton : public UIClosureButton {
    Q_OBJECT
public:
    struct Tool {
        enum class Kind { attract, templates, stickerSet, filters, camera, bluetooth, audio, language };
        Kind kind;
        QString eventId;  // attract, templates, stickerSet and filters
        bool operator==(const Tool&) const = default;
        static Tool attract(QString id) { return {Kind::attract, std::move(id)}; }
        static Tool templateTool(QString id) { return {Kind::templates, std::move(id)}; }
        static Tool stickerSet(QString id) { return {Kind::stickerSet, std::move(id)}; }
        static Tool filters(QString id) { return {Kind::filters, std::move(id)}; }
        static Tool camera() { return {Kind::camera, {}}; }
        static Tool bluetooth() { return {Kind::bluetooth, {}}; }
        static Tool audio() { return {Kind::audio, {}}; }
        static Tool language() { return {Kind::language, {}}; }
    };
    enum class Style { vertical, horizontal };
    struct ToolAppearanceDetail {
        enum class Kind { pill, alert, none } kind = Kind::none;
        QString text;       // pill
        bool flag = false;  // pill: grey; alert: shown
    };
    struct ToolAppearance {
        Tool tool;
        Style style;
        bool disabledAppearance = false;
        ToolAppearanceDetail element;
        QString text;
        QString text2;
    };

    static constexpr double standardWidth = 130;
    // Bluetooth light notices and the number of connected wanted lights
    // (the device manager fills the count; none: no lights).
    static inline const QString bluetoothChangedNotification = TolvaDeviceManager::bluetoothChangedNotification;
    static inline std::function<int()> connectedLightCount;

    // One button per requested tool, in the fixed order camera, audio,
    // language, bluetooth, filters, template, attract, sticker set.
    static std::vector<ToolButton*> makeToolButtons(const std::vector<Tool>& tools, Style style,
                                                    platform::ui::ViewController* viewController, std::optional<double> width,
                                                    int permittedArrowDirections,
                                                    const std::optional<std::vector<Template>>& templates,
                                                    const std::optional<AttractScreen>& attractScreen,
                                                    const std::optional<StickerSet>& stickerSet, bool disabledAppearance);

    ToolButton(ToolAppearance appearance, platform::ui::ViewController* viewController, std::optional<double> width,
               int permittedArrowDirections);
    ~ToolButton() override;

    QPointer<platform::ui::ViewController> viewController;
    QPointer<QWidget> pill;
    QPointer<QLabel> pillLabel;
    QPointer<QLabel> alertImageView;
    QPointer<QLabel> topLabel;
    QPointer<QLabel> bottomLabel;
    QPointer<QLabel> iconView;
    std::optional<double> width;
    int permittedArrowDirections;
    const ToolAppearance contents;

    void installTapAction();
    void build();
    void refreshCamera();
    void refreshBluetooth();

private:
    std::vector<platform::NotificationCenter::Token> tokens_;
};

}  // namespace tolva
