#pragma once
// The beauty filter's three retouching kernels and the pipeline operations it
// chains them with, on the processor. Pipeline images are RGB float
// (CV_32FC3, 0..1); masks are grey float (CV_32FC1, 0..1).
#include <QImage>
#include <array>
#include <opencv2/core.hpp>
#include <optional>

namespace tolva {

using RGBAColor = std::array<float, 4>;

// "reduceYellowIfRedIsNotPrevailingShader": lowers the yellow cast of pixels
// in which red does not dominate (teeth, not gums or lips).
struct CustomYellowReductionFilter {
    cv::Mat apply(const cv::Mat& face) const;
};

// "makeAcneMask": 0 on red blemishes standing out from the average face
// colour, 1 on clean skin.
struct AcneMaskFilter {
    std::optional<RGBAColor> averageFaceColor;
    cv::Mat apply(const cv::Mat& face) const;
};

// "reduceRedAcneFilter": pulls reddish pixels towards the average face colour.
struct ReduceRedAcneFilter {
    std::optional<RGBAColor> averageFaceColor;
    cv::Mat apply(const cv::Mat& face) const;
};

namespace glamstages {

// The opaque image as a pipeline image, and back.
cv::Mat pipelineImage(const QImage& image);
QImage toQImage(const cv::Mat& rgb);
// A grey QImage as a mask, scaled to size (linear sampling).
cv::Mat maskScaled(const QImage& grey, cv::Size size);

// input where the mask is 1, background where it is 0, mixed in between.
cv::Mat blendWithMask(const cv::Mat& input, const cv::Mat& background, const cv::Mat& mask);
cv::Mat inverted(const cv::Mat& mask);
// Per pixel the smaller value.
cv::Mat darkened(const cv::Mat& mask, const cv::Mat& over);
cv::Mat gaussianBlur(const cv::Mat& image, double radius);
// Evens out fine detail (skin texture) while keeping edges; amount 0..1+.
cv::Mat highPassSkinSmoothing(const cv::Mat& image, double radius, double amount);

}  // namespace glamstages
}  // namespace tolva
