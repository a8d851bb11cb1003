#pragma once
// Person segmentation with the selfie segmentation models (a square
// 256×256 one and a 144×256 landscape one). A frame is stretched to the
// model's input, the model's person probability is stretched back.
#include <QString>
#include <opencv2/core.hpp>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::ml {

class TfliteNetwork;

class PersonSegmenter {
public:
    static inline const QString squareModelName = QStringLiteral("selfie_segmentation.tflite");
    static inline const QString landscapeModelName = QStringLiteral("selfie_segmentation_landscape.tflite");

    // One model for every frame, or a landscape model too for frames wider
    // than 3:2. Throws ModelError when a model is refused.
    explicit PersonSegmenter(const QString& modelPath, const QString& landscapeModelPath = {});
    ~PersonSegmenter();

    // The models from the model folder; none (with a log line) when the
    // square model is absent or refused.
    static std::shared_ptr<PersonSegmenter> standard();

    // Person probability 0..1 (CV_32FC1) at the model's input size, for an
    // 8-bit BGR or BGRA frame.
    cv::Mat probabilities(const cv::Mat& frame);

    // The matte at the frame's size (CV_8UC1, 255 on the person), or none
    // when no pixel reaches one half: no person in the frame.
    std::optional<cv::Mat> personMatte(const cv::Mat& frame);

    // The frame laid over the background through the matte (255 = frame),
    // into out; all three 8-bit BGRA of one size, the matte CV_8UC1.
    static void compositeOverBackground(const cv::Mat& frame, const cv::Mat& matte, const cv::Mat& background, cv::Mat& out);

private:
    std::unique_ptr<TfliteNetwork> square_;
    std::unique_ptr<TfliteNetwork> landscape_;
    std::mutex mutex_;
};

}  // namespace platform::ml
