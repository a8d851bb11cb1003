#pragma once
// Picking times in a movie by dragging over its thumbnail strip.
// AVAssetTimeSelector maps strip positions to movie times; TrimmerView frames
// a range with two handles (a minimum duration apart), dims what lies outside
// and marks the playback time with a bar that stays between the handles.
// Handles take presses up to 20 points around them.

#include "platform/foundation/MediaTime.h"
#include "video/MovieAsset.h"
#include "widgets/AssetVideoScrollView.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

namespace tolva {

class AVAssetTimeSelector : public QWidget {
    Q_OBJECT
public:
    explicit AVAssetTimeSelector(QWidget* parent = nullptr);

    AssetVideoScrollView* assetPreview() const { return assetPreview_; }
    double maxDuration() const { return maxDuration_; }
    void setMaxDuration(double seconds);
    const MovieAssetPtr& asset() const { return asset_; }
    void setAsset(MovieAssetPtr asset);

    void reloadThumbnails();
    virtual double stripWidth() const;
    // None without an asset; positions left of the strip give zero, beyond it
    // the whole duration.
    std::optional<platform::MediaTime> time(double position) const;
    // The asset's duration as a media time (timescale 600).
    std::optional<platform::MediaTime> assetDuration() const;

protected:
    virtual void buildSubviews();
    virtual void assetChanged(const MovieAssetPtr& asset);
    AssetVideoScrollView* assetPreview_;
    double maxDuration_ = 60;
    MovieAssetPtr asset_;
};

class TrimmerViewDelegate {
public:
    virtual ~TrimmerViewDelegate() = default;
    virtual void positionBarDidMove(platform::MediaTime time) = 0;
    virtual void positionBarDidStop(platform::MediaTime time) = 0;
};

// A handle: presses within 20 points around it are its own.
class HandlerView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    static constexpr double hitMargin = 20;
    // In the handle's own coordinates.
    bool pointInside(const QPointF& point) const;
};

class TrimmerView : public AVAssetTimeSelector {
    Q_OBJECT
public:
    explicit TrimmerView(QWidget* parent = nullptr);

    QColor mainColor() const { return mainColor_; }
    void setMainColor(const QColor& c);
    QColor handleColor() const { return handleColor_; }
    void setHandleColor(const QColor& c);
    QColor positionBarColor() const { return positionBarColor_; }
    void setPositionBarColor(const QColor& c);
    QColor maskColor() const { return maskColor_; }
    void setMaskColor(const QColor& c);

    std::weak_ptr<TrimmerViewDelegate> delegate;
    QWidget* trimView = nullptr;
    HandlerView* leftHandleView = nullptr;
    HandlerView* rightHandleView = nullptr;
    QWidget* positionBar = nullptr;
    QWidget* leftHandleKnob = nullptr;
    QWidget* rightHandleKnob = nullptr;
    QWidget* leftMaskView = nullptr;
    QWidget* rightMaskView = nullptr;
    double currentLeftConstraint = 0;
    double currentRightConstraint = 0;
    // The constants placing the frame's edges and the bar.
    double leftConstraint = 0;
    double rightConstraint = 0;
    double positionConstraint = 0;
    double handleWidth = 20;
    double minDuration = 1;

    void moveLeftHandle(double dx);
    void moveRightHandle(double dx);
    void seek(platform::MediaTime time);
    std::optional<platform::MediaTime> startTime() const;
    std::optional<platform::MediaTime> endTime() const;
    std::optional<platform::MediaTime> positionBarTime() const;
    double minimumDistance() const;
    // Lays the handles, masks and bar out from the constants.
    void layoutSubviews();

    // A drag of a handle (the pan recogniser's states); dx in the trimmer.
    enum class PanState { began, changed, ended };
    void handlePan(HandlerView* handle, PanState state, double dx);

protected:
    void buildSubviews() override;
    void assetChanged(const MovieAssetPtr& asset) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void report(bool stop);
    QColor mainColor_ = QColor(255, 128, 0);
    QColor handleColor_ = Qt::gray;
    QColor positionBarColor_ = Qt::white;
    QColor maskColor_ = Qt::white;
    double builtHandleWidth_ = 20;
    QPointer<HandlerView> dragging_;
    QPointF dragStart_;
};

class ThumbSelectorViewDelegate {
public:
    virtual ~ThumbSelectorViewDelegate() = default;
    virtual void thumbPositionDidChange(platform::MediaTime time) = 0;
};

// A square thumb sliding over a dimmed strip, showing the frame at its time.
class ThumbSelectorView : public AVAssetTimeSelector {
    Q_OBJECT
public:
    explicit ThumbSelectorView(QWidget* parent = nullptr);
    ~ThumbSelectorView() override;

    QColor thumbBorderColor() const { return thumbBorderColor_; }
    void setThumbBorderColor(const QColor& c);
    ImageView* thumbView = nullptr;
    QWidget* dimmingView = nullptr;
    double leftThumbConstraint = 0;
    double currentThumbConstraint = 0;
    AssetImageGeneratorPtr generator;
    std::weak_ptr<ThumbSelectorViewDelegate> delegate;

    double stripWidth() const override;
    std::optional<platform::MediaTime> selectedTime() const;
    std::optional<QSizeF> thumbnailMaximumSize(const MovieAssetPtr& asset) const;
    void makeThumbnailGenerator(const MovieAssetPtr& asset);
    void showThumbnail(platform::MediaTime time);
    enum class PanState { began, changed, ended };
    void handlePan(PanState state, double dx);
    void layoutSubviews();

protected:
    void buildSubviews() override;
    void assetChanged(const MovieAssetPtr& asset) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reportAndShow();
    QColor thumbBorderColor_ = Qt::white;
    double dragStartX_ = 0;
    bool dragging_ = false;
};

}  // namespace tolva
