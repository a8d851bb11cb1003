#pragma once
// The operator's filter options screen for one event: the glam filter and its
// intensity, whether a look applies (and which, or the guest's choice), an
// example image (three shipped ones or a picked photo) and a before/after
// comparison of it in two zoomable views that move together. Changes go into
// the cached event and, when made to persist, to the cloud at once.

#include "imaging/ImageFilter.h"
#include "platform/ui/ViewController.h"
#include "widgets/AssetPicker.h"
#include "widgets/ZoomingScrollView.h"

#include <QImage>
#include <QPointer>
#include <memory>
#include <optional>

class QLabel;

namespace tolva {

class Event;
class EventSettings;
class ImageFilterCollectionView;
class UIClosureSegment;
class UIClosureSlider;
class UIClosureSwitch;
class RoundShadowCloseButton;

class FilterOptionsViewController : public platform::ui::ViewController, public ZoomingScrollViewDelegate {
    Q_OBJECT
public:
    // The intensity slider's rest before its value is written.
    static constexpr double sliderSettleSeconds = 0.5;
    // The glam option set turned on by the switch.
    static constexpr qint64 glamFilterOptionsOn = 7;

    FilterOptionsViewController(QString eventId, bool shouldPersistEvent, QObject* parent = nullptr);
    ~FilterOptionsViewController() override;
    QString typeName() const override { return QStringLiteral("FilterOptionsViewController"); }
    platform::ui::PresentationStyle presentationStyle() const override { return platform::ui::PresentationStyle::fullScreen; }

    const QString eventId;
    int previewImageNumber = 1;
    QPointer<QWidget> previewView;
    QPointer<ZoomingScrollView> scroll1;
    QPointer<ZoomingScrollView> scroll2;
    std::shared_ptr<AssetPicker> assetPicker;
    std::optional<QImage> customImage;
    std::optional<float> lastSliderValueChange;
    const bool shouldPersistEvent;
    QPointer<ImageFilterCollectionView> imageFilterCollectionView;
    int previewGen = 0;
    std::optional<qint64> lastGlamFilterOptions;
    std::optional<float> lastGlamFilterIntensity;
    std::optional<qint64> cgImageHash;
    std::optional<QImage> cgImageGlammed;

    // The controls, for the tests and the handlers.
    QPointer<UIClosureSwitch> glamSwitch;
    QPointer<UIClosureSlider> glamSlider;
    QPointer<UIClosureSwitch> lookSwitch;
    QPointer<UIClosureSegment> exampleSegment;
    QPointer<RoundShadowCloseButton> closeButton;
    QPointer<QWidget> spinner;

    void persistEventIfNeeded();
    void demoImageChanged(UIClosureSegment* sender);
    QImage currentPreviewImage() const;
    void updatePreview();
    void showComparison(const QImage& unedited, const QImage& edited, QWidget* in, const EventSettings& settings);
    void setImageFilterType(std::optional<ImageFilter::FilterType> type);
    // The look of the cached event; none when it is not cached.
    std::optional<ImageFilter::FilterType> currentFilterType() const;

    // Handlers of the controls.
    void glamSwitchChanged(UIClosureSwitch* sender);
    void glamSliderChanged(UIClosureSlider* sender);
    void applySettledGlamIntensity(float value);
    void applyFilterSwitchChanged(UIClosureSwitch* sender);
    // The result of the photo picker.
    void pickerFinished(QWidget* loadingView, std::optional<AssetPicker::PickedAsset> picked);

    // Counts of the passes run (tests, benchmarks).
    int glamPassCount() const { return glamPasses_; }
    int lookPassCount() const { return lookPasses_; }

    QWidget* viewForZooming(ZoomingScrollView* scrollView) override;
    void scrollViewDidScroll(ZoomingScrollView* scrollView) override;
    void scrollViewDidZoom(ZoomingScrollView* scrollView) override;

protected:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    void addCloseButton(bool pad);
    void placeCloseButton();
    class StripRelay;
    // Changes the cached event in place and stores the cache back; false when
    // the event is not cached.
    bool changeEvent(const std::function<void(Event&)>& change);
    void refreshStrip();
    void runLookPass(int generation, const QImage& unedited, const QImage& glammed, const EventSettings& settings);
    ZoomingScrollView* partnerOf(ZoomingScrollView* moved) const;

    // Selects the strip's current look without taking it as a pick.
    void selectCurrentLook();
    std::shared_ptr<StripRelay> relay_;
    bool selectingCurrentLook_ = false;
    int glamPasses_ = 0;
    int lookPasses_ = 0;
};

}  // namespace tolva
