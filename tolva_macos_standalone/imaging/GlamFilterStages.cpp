/*
 * Turns Qt images into float matrices, works on those and turns the result back into a QImage. The
 * per-pixel kernels share one loop helper and judge a pixel by its own channels or against an
 * average face colour set beforehand. Each operation returns a new matrix, so steps can be chained
 * freely. Matrices that are combined must agree in size and type; the caller sees to that.
 */
#include "imaging/GlamFilterStages.h"

#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>

namespace tolva {

namespace {

// Needs edge0 below edge1, since their difference is the divisor.
float smoothstep(float edge0, float edge1, float x)
{
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// How much redder than the average colour a pixel is, against green and blue.
float redness(const cv::Vec3f& px, const RGBAColor& average)
{
    // Equal brightening cancels out: 0.1 more in all three channels gives 0.1 - 0.5 * 0.2 = 0.
    return (px[0] - average[0]) - 0.5f * ((px[1] - average[1]) + (px[2] - average[2]));
}

// The output starts uninitialised, so f has to write every pixel it is called for, in the element
// type given by type.
template <typename F>
cv::Mat perPixel(const cv::Mat& in, int type, F f)
{
    cv::Mat out(in.size(), type);
    for (int y = 0; y < in.rows; ++y) {
        const auto* src = in.ptr<cv::Vec3f>(y);
        for (int x = 0; x < in.cols; ++x) f(src[x], out, y, x);
    }
    return out;
}

}  // namespace

cv::Mat CustomYellowReductionFilter::apply(const cv::Mat& face) const
{
    return perPixel(face, CV_32FC3, [](const cv::Vec3f& p, cv::Mat& out, int y, int x) {
        cv::Vec3f q = p;
        const bool redPrevails = p[0] > 1.2f * std::max(p[1], p[2]);
        const float yellow = std::max(0.0f, std::min(p[0], p[1]) - p[2]);
        // For (0.8, 0.7, 0.4), red stays below 1.2 * 0.7 = 0.84 and yellow is 0.3, so the pixel
        // becomes (0.77, 0.685, 0.61).
        if (!redPrevails && yellow > 0) {
            q[2] = std::min(1.0f, p[2] + 0.7f * yellow);
            q[0] = std::max(0.0f, p[0] - 0.1f * yellow);
            q[1] = std::max(0.0f, p[1] - 0.05f * yellow);
        }
        out.at<cv::Vec3f>(y, x) = q;
    });
}

cv::Mat AcneMaskFilter::apply(const cv::Mat& face) const
{
    const RGBAColor average = averageFaceColor.value_or(RGBAColor{0, 0, 0, 0});
    return perPixel(face, CV_32FC1, [&](const cv::Vec3f& p, cv::Mat& out, int y, int x) {
        // Redness up to 0.04 gives 1, from 0.12 on 0, and 0.08 halfway gives 0.5.
        out.at<float>(y, x) = 1.0f - smoothstep(0.04f, 0.12f, redness(p, average));
    });
}

cv::Mat ReduceRedAcneFilter::apply(const cv::Mat& face) const
{
    const RGBAColor average = averageFaceColor.value_or(RGBAColor{0, 0, 0, 0});
    const float averageLuma = 0.299f * average[0] + 0.587f * average[1] + 0.114f * average[2];
    return perPixel(face, CV_32FC3, [&](const cv::Vec3f& p, cv::Mat& out, int y, int x) {
        const float t = 0.8f * smoothstep(0.0f, 0.12f, redness(p, average));
        const float luma = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
        // Scales the average colour to the pixel's own brightness, so shading survives the
        // recolouring. A black or unset average would divide by zero, hence the 1.
        const float k = averageLuma > 0 ? luma / averageLuma : 1.0f;
        cv::Vec3f q;
        for (int c = 0; c < 3; ++c) q[c] = std::clamp(p[c] + (average[size_t(c)] * k - p[c]) * t, 0.0f, 1.0f);
        out.at<cv::Vec3f>(y, x) = q;
    });
}

namespace glamstages {

cv::Mat pipelineImage(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // The view borrows rgb's memory and takes its row stride, because QImage pads rows to 4 bytes.
    // The conversion below copies, so the result outlives rgb.
    const cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()), size_t(rgb.bytesPerLine()));
    cv::Mat out;
    view.convertTo(out, CV_32FC3, 1.0 / 255.0);
    return out;
}

QImage toQImage(const cv::Mat& rgb)
{
    QImage out(rgb.cols, rgb.rows, QImage::Format_RGB888);
    cv::Mat view(out.height(), out.width(), CV_8UC3, out.bits(), size_t(out.bytesPerLine()));
    // Size and type already match the view, so OpenCV writes straight into out's pixels instead of
    // allocating a new matrix.
    rgb.convertTo(view, CV_8UC3, 255.0);
    return out.convertToFormat(QImage::Format_ARGB32);
}

cv::Mat maskScaled(const QImage& grey, cv::Size size)
{
    const QImage g = grey.convertToFormat(QImage::Format_Grayscale8);
    const cv::Mat view(g.height(), g.width(), CV_8UC1, const_cast<uchar*>(g.constBits()), size_t(g.bytesPerLine()));
    cv::Mat scaled, out;
    cv::resize(view, scaled, size, 0, 0, cv::INTER_LINEAR);
    scaled.convertTo(out, CV_32FC1, 1.0 / 255.0);
    return out;
}

cv::Mat blendWithMask(const cv::Mat& input, const cv::Mat& background, const cv::Mat& mask)
{
    cv::Mat out(input.size(), CV_32FC3);
    for (int y = 0; y < input.rows; ++y) {
        const auto* a = input.ptr<cv::Vec3f>(y);
        const auto* b = background.ptr<cv::Vec3f>(y);
        const auto* m = mask.ptr<float>(y);
        auto* o = out.ptr<cv::Vec3f>(y);
        for (int x = 0; x < input.cols; ++x) o[x] = a[x] * m[x] + b[x] * (1.0f - m[x]);
    }
    return out;
}

cv::Mat inverted(const cv::Mat& mask) { return 1.0 - mask; }

cv::Mat darkened(const cv::Mat& mask, const cv::Mat& over)
{
    cv::Mat out;
    cv::min(mask, over, out);
    return out;
}

cv::Mat gaussianBlur(const cv::Mat& image, double radius)
{
    cv::Mat out;
    // The empty kernel size lets OpenCV derive it from sigma, so radius must be above 0.
    // Replicated borders keep the edges from darkening.
    cv::GaussianBlur(image, out, cv::Size(), radius / 2.0, radius / 2.0, cv::BORDER_REPLICATE);
    return out;
}

cv::Mat highPassSkinSmoothing(const cv::Mat& image, double radius, double amount)
{
    // Detail = image − blur; fine detail (small differences) is taken out by
    // the amount, strong edges stay.
    const cv::Mat blurred = gaussianBlur(image, radius);
    const float strength = float(std::clamp(amount, 0.0, 1.0));
    cv::Mat out(image.size(), CV_32FC3);
    for (int y = 0; y < image.rows; ++y) {
        const auto* p = image.ptr<cv::Vec3f>(y);
        const auto* b = blurred.ptr<cv::Vec3f>(y);
        auto* o = out.ptr<cv::Vec3f>(y);
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3f detail = p[x] - b[x];
            const float size = std::sqrt(detail.dot(detail));
            // A difference of length 0.05 gives keep 0.2, so at full strength 80 percent of it is
            // removed; from 0.25 on the pixel is unchanged.
            const float keep = size > 0.25f ? 1.0f : size / 0.25f;
            o[x] = p[x] - detail * (strength * (1.0f - keep));
        }
    }
    return out;
}

}  // namespace glamstages
}  // namespace tolva
