/*
 * Retouches teeth and skin of the front-facing faces in a photo and draws the results back over
 * it. glamImage stores options and intensity in members that later steps read, then findFaces
 * shrinks overlapping boxes and retouchFaces cuts out, parses and retouches each region before
 * compositeFaces pastes them in. loadModel has to succeed first: without a model no face is kept
 * and the photo comes back unretouched. Face boxes count y from the bottom edge while QImage
 * counts it from the top, so cutting and pasting both turn the axis.
 */
#include "imaging/GlamFilter.h"

#include "imaging/LogText.h"
#include "imaging/MultiArrayImage.h"
#include "support/WLog.h"

#include <QElapsedTimer>
#include <QPainter>
#include <cmath>

namespace tolva {

using platform::ml::FaceObservation;
using platform::ml::MultiArray;
namespace stages = glamstages;

namespace {

constexpr platform::CaseTextTable<GlamFilter::FaceDistance, 3> kDistances{{
    {GlamFilter::FaceDistance::long_, "long"},
    {GlamFilter::FaceDistance::middle, "middle"},
    {GlamFilter::FaceDistance::short_, "short"},
}};

const QString kProcessingError = QStringLiteral("GlamFilter: ERROR during image processing");

// The inverted mask of one class at size: black on the class, white elsewhere.
std::optional<cv::Mat> invertedClassMask(const MultiArray& parsing, int label, cv::Size size)
{
    const auto mask = maskImage(parsing, 0, 18, label);
    if (!mask) return std::nullopt;
    return stages::inverted(stages::maskScaled(*mask, size));
}

// Black on classes 12 and 13.
std::optional<cv::Mat> exclusionMask(const MultiArray& parsing, cv::Size size)
{
    const auto upper = invertedClassMask(parsing, 12, size);
    const auto lower = invertedClassMask(parsing, 13, size);
    if (!upper || !lower) {
        WLog(kProcessingError);
        return std::nullopt;
    }
    // Taking the darker pixel of both masks unites their black areas, so either class is enough to
    // exclude a pixel.
    return stages::darkened(*upper, *lower);
}

cv::Size sizeOf(const QImage& image) { return cv::Size(image.width(), image.height()); }

}  // namespace

int64_t rawValue(GlamFilter::GlamFilterOption option) { return static_cast<int64_t>(option); }
QString rawValue(GlamFilter::FaceDistance distance) { return platform::textForCase(kDistances, distance); }
std::optional<GlamFilter::FaceDistance> fromRawValue(platform::RawTag<GlamFilter::FaceDistance>, const QString& raw)
{
    return platform::caseForText(kDistances, raw);
}

GlamFilter::Face::Face(const FaceObservation& observation, QSizeF size) : imageSize(size)
{
    // The normalised box in pixels of the image's whole-number size.
    const double w = std::trunc(size.width()), h = std::trunc(size.height());
    const QRectF& b = observation.boundingBox;
    boundsOrig = QRectF(b.x() * w, b.y() * h, b.width() * w, b.height() * h);
    // imageSize and boundsOrig must be set by now, since adjustedBounds reads both. This is the
    // largest box the face gets; shrinkCollisions only reduces it.
    boundsAdjusted = adjustedBounds(widthAdjustment, heightAdjustment);
}

// Grows the original box about its centre by the given fractions of its size, then clips it to the
// image and rounds. With x = 100, w = 200 and wA = 0.5, x1 is 50 and x2 is 350, so the width
// becomes 300. It starts from boundsOrig each time, so repeated shrinking does not pile up
// rounding errors.
QRectF GlamFilter::Face::adjustedBounds(double wA, double hA) const
{
    const double x = boundsOrig.x(), y = boundsOrig.y(), w = boundsOrig.width(), h = boundsOrig.height();
    const double x1 = x - w * wA * 0.5, y1 = y - h * hA * 0.5;
    const double x2 = x1 + (w + w * wA), y2 = y1 + (h + h * hA);
    const double minX = std::max(x1, 0.0), minY = std::max(y1, 0.0);
    const double maxX = std::min(x2, imageSize.width()), maxY = std::min(y2, imageSize.height());
    return QRectF(std::round(minX), std::round(minY), std::round(maxX - minX), std::round(maxY - minY));
}

GlamFilter::GlamFilter() = default;
GlamFilter::~GlamFilter() = default;

void GlamFilter::loadModel()
{
    // A loaded model is kept, while a failed load leaves the pointer null, so a later call tries
    // again.
    if (model) return;
    try {
        model = std::make_unique<faceParsing>();
    } catch (const FaceParsingError& error) {
        WLog(QStringLiteral("GlamFilter: ERROR could not load model/renderContext/device - ") + QString::fromUtf8(error.what()));
    }
}

bool GlamFilter::checkIfFrontFace(const FaceObservation& observation)
{
    // An observation without a yaw counts as facing the camera and passes the test.
    const double yaw = observation.yaw.value_or(0.0);
    WLog(QStringLiteral("GlamFilter checkIfFrontFace: yaw = ") + doubleDescription(yaw));
    return std::abs(yaw) < 0.6;
}

// Judges closeness by the share of the photo's height that the cropped region fills: 800 of 1000
// pixels is short, 600 is middle and 400 is long. Exactly half still counts as long, because the
// comparisons are strict.
GlamFilter::FaceDistance GlamFilter::faceDistance(double cropHeight, double photoHeight)
{
    const double ratio = cropHeight / photoHeight;
    if (ratio > 0.7) return FaceDistance::short_;
    if (ratio > 0.5) return FaceDistance::middle;
    return FaceDistance::long_;
}

std::optional<QImage> GlamFilter::glamImage(const QImage& photo, GlamFilterOption newOptions, const std::vector<FaceObservation>& faces,
                                            float newIntensity)
{
    WLog(QStringLiteral("GlamFilter: start, options = GlamFilterOption(rawValue: %1) intensity = %2")
             .arg(rawValue(newOptions))
             .arg(floatDescription(newIntensity)));
    QElapsedTimer timer;
    timer.start();
    // Set before findFaces, because retouchFaces, runSkinFixing and applySkinSmoothing read these
    // members instead of taking parameters. Calls on one object therefore must not overlap.
    options = newOptions;
    intensity = newIntensity;
    std::vector<FaceObservation> front;
    for (const FaceObservation& face : faces)
        if (checkIfFrontFace(face)) front.push_back(face);
    const std::vector<Face> retouched = findFaces(front, photo);
    std::optional<QImage> result = compositeFaces(retouched, photo);
    if (!result) WLog(QStringLiteral("GlamFilter: FAILED"));
    WLog(QStringLiteral("GlamFilter: done, time since start = %1s").arg(std::abs(timer.nsecsElapsed() / 1e9)));
    return result;
}

// Shrinks overlapping boxes in small steps, pass after pass, until a pass meets no overlap or some
// face reaches its lower limit. Each colliding pair loses width, height or both, so the
// adjustments keep falling and the loop ends. Both (i, j) and (j, i) are visited, so a pair that
// still overlaps can shrink twice in one pass.
bool GlamFilter::shrinkCollisions(std::vector<Face>& faces)
{
    const size_t n = faces.size();
    bool canShrink = true, collided = false;
    while (true) {
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) {
                if (i == j || !faces[i].boundsAdjusted.intersects(faces[j].boundsAdjusted)) continue;
                const QRectF a = faces[i].boundsAdjusted, b = faces[j].boundsAdjusted;
                // Equal sizes name face j the smaller one.
                const QRectF& S = a.height() < b.height() ? a : b;
                const QRectF& T = a.height() < b.height() ? b : a;
                const QRectF& N = a.width() < b.width() ? a : b;
                const QRectF& V = a.width() < b.width() ? b : a;
                bool shrinkWidth = true, shrinkHeight = true;
                // When the lower box lies within the taller one's vertical span, say 100 to 300
                // within 50 to 400, only the widths shrink. Otherwise, when the narrower box lies
                // within the wider one's horizontal span, only the heights do. Boxes offset both
                // ways shrink in both, so at least one step is above zero.
                if (S.top() >= T.top() && S.bottom() <= T.bottom()) shrinkHeight = false;
                else if (N.left() >= V.left() && N.right() <= V.right()) shrinkWidth = false;
                const double widthStep = shrinkWidth ? 1.0 / 120.0 : 0.0;
                // The height step is 0.025, so an adjustment of 1.0 drops to 0.975; the width step
                // is about 0.0083.
                const double heightStep = shrinkHeight ? 0.6 / 24.0 : 0.0;
                double newValues[2][2];
                for (int k = 0; k < 2; ++k) {
                    Face& face = faces[k == 0 ? i : j];
                    const double wA = face.widthAdjustment - widthStep, hA = face.heightAdjustment - heightStep;
                    newValues[k][0] = wA;
                    newValues[k][1] = hA;
                    // Width may fall to the original box's own width, but height stays at least
                    // 1.6 times the original before clipping. A face that would pass either limit
                    // keeps both old values, while its partner may still shrink. canShrink is
                    // never set back, so the current pass becomes the last.
                    if (wA >= 0 && hA >= 0.6) {
                        face.widthAdjustment = wA;
                        face.heightAdjustment = hA;
                        face.boundsAdjusted = face.adjustedBounds(wA, hA);
                    } else {
                        canShrink = false;
                    }
                }
                WLog(QStringLiteral("GlamFilter: collision detected, shrank %1 %2, Face %3 wF=%4 hF=%5, Face %6 wF=%7 hF=%8")
                         .arg(shrinkWidth ? QStringLiteral("width") : QString(), shrinkHeight ? QStringLiteral("height") : QString())
                         .arg(i).arg(doubleDescription(newValues[0][0]), doubleDescription(newValues[0][1]))
                         .arg(j).arg(doubleDescription(newValues[1][0]), doubleDescription(newValues[1][1])));
                collided = true;
            }
        }
        // Shrinking one pair changes the boxes that other pairs were tested with, so everything is
        // checked again. Once a limit was hit, true means that the last pass met an overlap, even
        // if its own shrinking then removed it.
        if (canShrink && collided) {
            collided = false;
            continue;
        }
        return collided;
    }
}

std::vector<GlamFilter::Face> GlamFilter::findFaces(const std::vector<FaceObservation>& observations, const QImage& image)
{
    std::vector<Face> faces;
    for (const FaceObservation& observation : observations) faces.emplace_back(observation, QSizeF(image.size()));
    const bool stillCollides = shrinkCollisions(faces);
    WLog(QStringLiteral("GlamFilter: still has collision = ") + (stillCollides ? QStringLiteral("true") : QStringLiteral("false")));
    for (const Face& face : faces)
        WLog(QStringLiteral("GlamFilter: Face x=%1 y=%2 has wF=%3 hF=%4")
                 .arg(doubleDescription(face.boundsOrig.x()), doubleDescription(face.boundsOrig.y()),
                      doubleDescription(face.widthAdjustment), doubleDescription(face.heightAdjustment)));
    return retouchFaces(std::move(faces), image);
}

std::vector<GlamFilter::Face> GlamFilter::retouchFaces(std::vector<Face> faces, const QImage& image)
{
    std::vector<Face> kept;
    const QRectF whole(0, 0, image.width(), image.height());
    for (Face& face : faces) {
        // Origin and size were rounded separately, so a box can end one pixel outside: in an image
        // 100 wide, a left edge of 10.5 becomes 11 and a width of 89.5 becomes 90, ending at 101.
        // The intersection cuts that back.
        const QRectF r = face.boundsAdjusted.intersected(whole);
        // The region with the y axis turned to the top-left origin.
        const QRect crop = QRectF(r.x(), image.height() - r.y() - r.height(), r.width(), r.height()).toRect();
        if (crop.isEmpty()) continue;
        const QImage region = image.copy(crop);
        if (region.isNull()) continue;
        const FaceDistance distance = faceDistance(region.height(), image.height());
        const auto parsing = runModelOnFace(region);
        // A face left out here is simply not pasted later, so the photo keeps its original pixels
        // there.
        if (!parsing) continue;
        QImage working = region;
        if (containsAny(options, GlamFilterOption::teethFixing)) working = runTeethFixing(region, *parsing);
        // Skin work continues on the teeth result but uses the class map of the untouched region;
        // both have the same size, so the masks still fit.
        face.processedImage = runSkinFixing(working, distance, *parsing);
        kept.push_back(std::move(face));
    }
    return kept;
}

std::optional<MultiArray> GlamFilter::runModelOnFace(const QImage& face)
{
    if (!model) {
        WLog(QStringLiteral("GlamFilter runModelOnFace: model/request not available, failing"));
        return std::nullopt;
    }
    std::optional<MultiArray> map;
    try {
        map = model->prediction(face);
    } catch (const FaceParsingError& error) {
        WLog(QStringLiteral("GlamFilter runModelOnFace: caught ERROR - ") + QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    if (!map) WLog(QStringLiteral("GlamFilter runModelOnFace: ERROR performing model request"));
    return map;
}

QImage GlamFilter::runTeethFixing(const QImage& region, const MultiArray& parsing)
{
    const auto teeth = invertedClassMask(parsing, 11, sizeOf(region));
    if (!teeth) {
        WLog(kProcessingError);
        return region;
    }
    const cv::Mat face = stages::pipelineImage(region);
    const cv::Mat yellowReduced = CustomYellowReductionFilter{}.apply(face);
    return stages::toQImage(stages::blendWithMask(face, yellowReduced, *teeth));
}

// Runs blemish fixing and then smoothing, each only if its option is set, with smoothing working
// on the fixed pixels. A failure returns what has been reached so far: the incoming region before
// the fix is done, the fixed one after it.
QImage GlamFilter::runSkinFixing(const QImage& region, FaceDistance distance, const MultiArray& parsing)
{
    const auto skin = invertedClassMask(parsing, 1, sizeOf(region));
    if (!skin) {
        WLog(kProcessingError);
        WLog(QStringLiteral("GlamFilter runSkinFixing: ERROR creating skinMask"));
        return region;
    }
    QImage working = region;
    if (containsAny(options, GlamFilterOption::skinFixing)) {
        const cv::Mat face = stages::pipelineImage(working);
        const auto fixed = runAcneFixing(face, *skin, distance);
        // None means that no skin pixel was found; the method then ends without smoothing as well.
        if (!fixed) return region;
        working = stages::toQImage(stages::blendWithMask(face, *fixed, *skin));
    }
    if (containsAny(options, GlamFilterOption::skinSmoothing)) {
        const auto excluded = exclusionMask(parsing, sizeOf(working));
        if (!excluded) return working;
        const auto added = invertedClassMask(parsing, 10, sizeOf(working));
        if (!added) {
            WLog(kProcessingError);
            return working;
        }
        // White on skin outside classes 12 and 13, and on class 10.
        const cv::Mat a = stages::inverted(*skin);
        const cv::Mat b = stages::darkened(*excluded, a);
        const cv::Mat c = stages::inverted(b);
        const cv::Mat d = stages::darkened(c, *added);
        return applySkinSmoothing(working, stages::inverted(d), distance);
    }
    return working;
}

std::optional<cv::Mat> GlamFilter::runAcneFixing(const cv::Mat& face, const cv::Mat& skinMask, FaceDistance distance)
{
    // A distant face skips this step but still returns an image, since none would make
    // runSkinFixing stop before smoothing.
    if (distance == FaceDistance::long_) return face;
    const auto colour = averageFaceColor(face, skinMask);
    if (!colour) return std::nullopt;
    const cv::Mat acne = AcneMaskFilter{colour}.apply(face);
    const cv::Mat reduced = ReduceRedAcneFilter{colour}.apply(face);
    const cv::Mat blurred = stages::gaussianBlur(reduced, 5.0);
    return stages::blendWithMask(face, blurred, acne);
}

// Averages the skin pixels channel by channel, in steps of 1/255: a value of 0.5 is counted as
// 128/255. The mask must have the face's size, because its rows are read alongside without a
// check.
std::optional<RGBAColor> GlamFilter::averageFaceColor(const cv::Mat& face, const cv::Mat& skinMask)
{
    double sums[3] = {0, 0, 0};
    size_t count = 0;
    for (int y = 0; y < face.rows; ++y) {
        const auto* px = face.ptr<cv::Vec3f>(y);
        const auto* m = skinMask.ptr<float>(y);
        for (int x = 0; x < face.cols; ++x) {
            // The mask's byte is exactly 0 on skin.
            if (std::lround(m[x] * 255.0f) != 0) continue;
            for (int c = 0; c < 3; ++c) sums[c] += std::round(px[x][c] * 255.0f) / 255.0;
            ++count;
        }
    }
    // Without a skin pixel the division below would be by zero.
    if (count == 0) return std::nullopt;
    return RGBAColor{float(sums[0] / count), float(sums[1] / count), float(sums[2] / count), 1.0f};
}

QImage GlamFilter::applySkinSmoothing(const QImage& region, const cv::Mat& smoothingMask, FaceDistance distance)
{
    double radius = 10;
    float amount = 0.4f;
    switch (distance) {
    case FaceDistance::long_: amount = 0.3f; radius = 6; break;
    case FaceDistance::middle: amount = 0.4f; break;
    case FaceDistance::short_: amount = 0.6f; break;
    }
    // Intensity adds to the base amount for the distance: middle with an intensity of 0.5 gives
    // 0.4 + 0.4 = 0.8. Only long changes the radius, from 10 to 6.
    amount = amount + intensity * 0.8f;
    WLog(QStringLiteral("GlamFilter applySkinSmoothing: faceDistance = ") + rawValue(distance) + QStringLiteral(", using filter.amount = ")
         + floatDescription(amount));
    const cv::Mat face = stages::pipelineImage(region);
    const cv::Mat smoothed = stages::highPassSkinSmoothing(face, radius, amount);
    // This mask is white where the effect belongs, unlike the class masks used for the other
    // blends, so the changed image comes first and the untouched face second.
    return stages::toQImage(stages::blendWithMask(smoothed, face, smoothingMask));
}

std::optional<QImage> GlamFilter::compositeFaces(const std::vector<Face>& faces, const QImage& image)
{
    QImage out(image.size(), QImage::Format_ARGB32);
    // An image of zero size cannot be allocated, and this is the one case in which glamImage
    // returns none.
    if (out.isNull()) return std::nullopt;
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(0, 0, image);
    // The photo is already drawn, so regions cover it; where boxes still overlap, the later face
    // wins.
    for (const Face& face : faces) {
        if (!face.processedImage) continue;
        const QRectF& b = face.boundsAdjusted;
        painter.drawImage(QRectF(b.x(), image.height() - b.y() - b.height(), b.width(), b.height()), *face.processedImage);
    }
    painter.end();
    return out;
}

}  // namespace tolva
