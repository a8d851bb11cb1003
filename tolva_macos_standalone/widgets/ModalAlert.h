#pragma once
// The program's own full-sheet alert: a large title, optional text above an
// optional picture, an optional body, a row (or column) of rounded buttons,
// the last one primary, and a round close button. A button's action runs
// before the alert dismisses itself; the close button (or Escape) runs none.
// Presets build the recurring alerts.

#include "platform/ui/ViewController.h"

#include <QBoxLayout>
#include <QImage>
#include <QList>
#include <functional>
#include <optional>

namespace tolva {

class RoundedButton;

class ModalAlert : public platform::ui::ViewController {
    Q_OBJECT
public:
    struct Button {
        QString title;
        std::function<void(RoundedButton*)> action;
    };

    ModalAlert(QString title, std::optional<QString> body = std::nullopt,
               std::optional<QString> textAboveImage = std::nullopt, std::optional<QImage> image = std::nullopt,
               std::optional<QList<Button>> buttons = std::nullopt);

    std::optional<QImage> image;
    QString titleString;
    std::optional<QString> bodyString;
    std::optional<QList<Button>> buttons;
    bool hasCloseButton = true;
    std::optional<QString> textAboveImage;
    Qt::Orientation buttonAxis = Qt::Horizontal;
    QPointer<QWidget> closeButton;
    // Escape does what the close button does (nothing without one).
    bool escapePressed() override;
    // The buttons as built, in order.
    QList<RoundedButton*> builtButtons() const { return built_; }

    static ModalAlert* tooManyPrints(std::function<void()> onOK = {});
    static ModalAlert* printProcessing(std::function<void()> onOK = {});
    static ModalAlert* betaFeatureConfirm(std::function<void(bool)> onConfirm = {});
    static ModalAlert* cameraNotWritingJPGs();
    static ModalAlert* cameraNeedsAttention();
    static ModalAlert* needsLiveviewAspectFit();
    static ModalAlert* requiresPhysicalInteraction();
    static ModalAlert* tryAgainInAMoment(std::function<void()> onOK = {});
    static ModalAlert* photoCaptureFailed(const QString& buttonTitle, std::function<void()> action);

    // The aspect-fit action of needsLiveviewAspectFit: the device settings'
    // aspect fit on, in memory, then the live view told of a 10 x 10 size.
    // One per context.
    static std::function<void(QSize)>& liveviewSizeSeam();

protected:
    void loadView() override;

private:
    QList<RoundedButton*> built_;
};

}  // namespace tolva
