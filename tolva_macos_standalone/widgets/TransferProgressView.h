#pragma once
// A rounded status panel for one direction of background transfer: the
// action queue's uploads and sends (a tap pauses or resumes the queue, a
// 2-second press offers to delete every pending action) or the event asset
// downloads in bytes; an empty state when nothing is pending. Main thread only.

#include "platform/foundation/NotificationCenter.h"
#include "widgets/UIClosureButton.h"

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>
#include <memory>
#include <optional>

namespace platform {
class Progress;
}
namespace platform::ui {
class ViewController;
}

namespace tolva {

// The height of a transfer status view.
inline constexpr int transferViewHeight = 180;

class TransferProgressView : public QWidget {
    Q_OBJECT
public:
    enum class TransferDirection { upload = 0, download = 1 };

    // Each given text replaces its default by itself (an empty text shows nothing).
    TransferProgressView(TransferDirection direction, platform::ui::ViewController* viewController,
                         std::optional<QColor> backgroundColor = std::nullopt,
                         std::optional<QString> onlineUploadString = std::nullopt,
                         std::optional<QString> onlineDownloadString = std::nullopt,
                         std::optional<QString> offlineUploadString = std::nullopt,
                         std::optional<QString> offlineDownloadString = std::nullopt);
    ~TransferProgressView() override;

    void refresh();
    // Sets the middle label's text (see the .cpp for the rules).
    void pendingText(const QString& text, qint64 total, bool message, bool paused, bool compact);
    // The pause toggle of a tap, and the delete flow of a long press.
    void togglePause();
    void longPressed();

    TransferDirection direction() const { return direction_; }
    QPointer<QProgressBar> progressView;
    QPointer<QWidget> verticalStackview;
    QPointer<QLabel> percentLabel;
    QPointer<QLabel> middleLabel;
    QPointer<platform::ui::ViewController> viewController;
    QPointer<LongPressRecognizer> longPressGesture;
    QPointer<QWidget> pausedView;
    QPointer<QWidget> noUploadsView;
    QPointer<QLabel> noUploadsTopLabel;
    QPointer<QLabel> noUploadsBottomLabel;
    QColor colorForIncomplete;
    QColor colorForComplete;
    QColor barTint() const { return barTint_; }
    double verticalStackAlpha() const { return stackAlpha_; }
    double noUploadsAlpha() const { return noUploadsAlpha_; }
    double pausedAlpha() const { return pausedAlpha_; }

    // "1 MB", "10.5 MB", "500 bytes": decimal units, as the platform's file sizes.
    static QString byteCountString(qint64 bytes);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void build();
    std::shared_ptr<platform::Progress> progress() const;
    void setAlpha(QWidget* view, double alpha, double& store);

    TransferDirection direction_;
    std::optional<QColor> specifiedBackgroundColor_;
    QString onlineUploadString_, onlineDownloadString_, offlineUploadString_, offlineDownloadString_;
    QColor barTint_;
    double stackAlpha_ = 1, noUploadsAlpha_ = 0, pausedAlpha_ = 0;
    QList<platform::NotificationCenter::Token> tokens_;
};

}  // namespace tolva
