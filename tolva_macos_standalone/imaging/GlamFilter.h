#pragma once
// The beauty filter: retouches each frontal face of a photo (teeth, blemishes,
// skin smoothing) guided by the face-parsing model, and pastes the retouched
// regions back. One filter per photo: loadModel(), then glamImage().
#include "imaging/FaceParsing.h"
#include "imaging/GlamFilterStages.h"
#include "platform/foundation/OptionSet.h"
#include "platform/foundation/RawValue.h"
#include "platform/ml/FaceObservation.h"
#include "platform/ml/MultiArray.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <memory>
#include <optional>
#include <vector>

namespace tolva {

class GlamFilter {
public:
    enum class GlamFilterOption : int64_t {
        skinSmoothing = 1,
        skinFixing = 2,
        teethFixing = 4,
    };

    enum class FaceDistance { long_, middle, short_ };

    // One face: the detected box and the region retouched around it, in image
    // coordinates with the origin at the bottom left.
    struct Face {
        Face(const platform::ml::FaceObservation& observation, QSizeF imageSize);
        QRectF adjustedBounds(double widthAdjustment, double heightAdjustment) const;

        QRectF boundsOrig;
        QRectF boundsAdjusted;
        double widthAdjustment = 0.4;
        double heightAdjustment = 1.2;
        QSizeF imageSize;
        std::optional<QImage> processedImage;
    };

    GlamFilter();
    virtual ~GlamFilter();

    virtual void loadModel();
    // The photo with its frontal faces retouched, at the same size; none when
    // drawing fails.
    virtual std::optional<QImage> glamImage(const QImage& photo, GlamFilterOption options,
                                            const std::vector<platform::ml::FaceObservation>& faces, float intensity);

    static bool checkIfFrontFace(const platform::ml::FaceObservation& observation);
    // Shrinks overlapping regions pass by pass; true when the last pass still
    // found an overlap.
    static bool shrinkCollisions(std::vector<Face>& faces);
    static FaceDistance faceDistance(double cropHeight, double photoHeight);

    virtual std::optional<platform::ml::MultiArray> runModelOnFace(const QImage& face);
    virtual QImage runTeethFixing(const QImage& region, const platform::ml::MultiArray& parsing);
    virtual QImage runSkinFixing(const QImage& region, FaceDistance distance, const platform::ml::MultiArray& parsing);
    virtual std::optional<cv::Mat> runAcneFixing(const cv::Mat& face, const cv::Mat& skinMask, FaceDistance distance);
    virtual std::optional<RGBAColor> averageFaceColor(const cv::Mat& face, const cv::Mat& skinMask);
    virtual QImage applySkinSmoothing(const QImage& region, const cv::Mat& smoothingMask, FaceDistance distance);

    GlamFilterOption options = GlamFilterOption(7);
    float intensity = 0.5f;

private:
    std::vector<Face> findFaces(const std::vector<platform::ml::FaceObservation>& observations, const QImage& image);
    std::vector<Face> retouchFaces(std::vector<Face> faces, const QImage& image);
    std::optional<QImage> compositeFaces(const std::vector<Face>& faces, const QImage& image);

    std::unique_ptr<faceParsing> model;
};

PLATFORM_OPTION_SET(GlamFilter::GlamFilterOption)

int64_t rawValue(GlamFilter::GlamFilterOption option);
QString rawValue(GlamFilter::FaceDistance distance);
std::optional<GlamFilter::FaceDistance> fromRawValue(platform::RawTag<GlamFilter::FaceDistance>, const QString& raw);

}  // namespace tolva
