/*
 * Adapts the segmentation model and the beauty filter to QImage and pixel rectangles. The model is
 * shared between calls, while each retouch makes and loads its own filter.
 */
#include "imaging/PersonSegmentation.h"

#include "imaging/GlamFilter.h"
#include "platform/ml/PersonSegmenter.h"

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <mutex>

namespace tolva {

namespace {

std::shared_ptr<platform::ml::PersonSegmenter> segmenter()
{
    static std::once_flag once;
    static std::shared_ptr<platform::ml::PersonSegmenter> shared;
    // Runs once even with several threads calling; if no model comes back, the empty result stays
    // for the rest of the run.
    std::call_once(once, [] { shared = platform::ml::PersonSegmenter::standard(); });
    return shared;
}

}  // namespace

std::optional<QImage> segmentedPersonMatte(const QImage& image)
{
    const auto model = segmenter();
    if (!model || image.isNull()) return std::nullopt;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // The Mat borrows the rows of rgb without copying, so rgb must outlive it, and the row length
    // is passed because QImage pads rows.
    const cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()), size_t(rgb.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    const auto matte = model->personMatte(bgr);
    if (!matte) return std::nullopt;
    QImage out(matte->cols, matte->rows, QImage::Format_Grayscale8);
    for (int y = 0; y < matte->rows; ++y) std::memcpy(out.scanLine(y), matte->ptr<uchar>(y), size_t(matte->cols));
    return out;
}

std::optional<QImage> glamRetouch(const QImage& photo, quint32 options, const std::vector<QRectF>& faces, float intensity)
{
    std::vector<platform::ml::FaceObservation> observations;
    const double w = photo.width(), h = photo.height();
    if (w <= 0 || h <= 0) return std::nullopt;
    // Rectangles become fractions of the photo with the origin at the bottom left: in a photo 1000
    // high, a face at y 100 with height 200 gets y (1000 - 100 - 200) / 1000 = 0.7.
    for (const QRectF& f : faces)
        observations.push_back({QRectF(f.x() / w, (h - f.y() - f.height()) / h, f.width() / w, f.height() / h), std::nullopt});
    GlamFilter filter;
    filter.loadModel();
    return filter.glamImage(photo, GlamFilter::GlamFilterOption(options), observations, intensity);
}

}  // namespace tolva
