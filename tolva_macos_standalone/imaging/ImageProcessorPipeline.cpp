// The still-photo pipeline and the frame pipeline of ImageProcessor.
#include "imaging/BitmapEncoding.h"
#include "imaging/CameraControlQueueSeam.h"
#include "imaging/FaceRetouchSeam.h"
#include "imaging/ImageDrawing.h"
#include "imaging/ImageProcessor.h"
#include "imaging/StillCutOut.h"
#include "imaging/LogText.h"
#include "imaging/SmoothThresholdFilter.h"
#include "platform/imaging/Filter.h"
#include "support/DeviceIdentifiers.h"
#include "support/WLog.h"

#include <QtGlobal>
#include <cmath>
#include <future>

namespace tolva {

namespace {

using Output = ImageProcessor::ProcessOutput;

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// Orientation up means no turn, only the flip. When drawing fails the bitmap comes back unflipped.
QImage mirrored(const QImage& bitmap) {
    return rotatedAndMirrored(OrientedImage{bitmap, std::nullopt, ImageOrientation::up}, true).bitmap.value_or(bitmap);
}

// Sharpening (both filters count as one change) and the look; the count of
// changes made.
std::pair<platform::Image, int> sharpenAndLook(platform::Image image, std::optional<double> radius,
                                               std::optional<double> amount,
                                               std::optional<ImageFilter::FilterType> look) {
    int changes = 0;
    // Both values are needed: a radius without an amount above 0 changes nothing. Sharpening runs
    // first, so the look works on sharpened pixels.
    if (amount && *amount > 0.0 && radius) {
        WLog(QStringLiteral("ImageProcessor: sharpening amount=") + doubleDescription(*amount) + QStringLiteral(" radius=") +
             doubleDescription(*radius));
        if (auto sharp = image.sharpened(*radius, *amount, *amount)) image = *sharp;
        changes = 1;
    }
    if (look)
        if (auto looked = ImageFilter::apply(*look, image)) {
            // A look that cannot be drawn leaves image and count as they were. The look `none`
            // yields an image and so counts as a change, which costs prepareStill a render.
            image = *looked;
            ++changes;
        }
    return {image, changes};
}

// The matte turned the way the photo was turned upright (EXIF orientation),
// for a matte of extent size (w, h).
QTransform matteTurn(quint32 orientation, double w, double h) {
    const bool sideways = orientation >= 5 && orientation <= 8;
    // The turned matte fills (0, 0) to (a, b). A 40 by 30 matte with orientation 6 has a = 30 and
    // b = 40, and its corner (40, 0) lands on (0, 0).
    const double a = sideways ? h : w, b = sideways ? w : h;
    QTransform t;
    switch (orientation) {
    case 3:
    case 4:
        t.translate(a, b);
        t.rotateRadians(M_PI);
        break;
    case 5:
    case 8:
        t.translate(a, 0);
        t.rotateRadians(M_PI / 2);
        break;
    case 6:
    case 7:
        t.translate(0, b);
        t.rotateRadians(-M_PI / 2);
        break;
    default:
        break;
    }
    // QTransform applies the step added last to a point first, so the mirror acts on the unturned
    // matte, whose width is a, or b when sideways. With orientation 5 and a 40 by 30 matte, (10,
    // 0) is mirrored to (30, 0), rotated to (0, 30) and moved to (30, 30).
    if (orientation == 2 || orientation == 4) {
        t.translate(a, 0);
        t.scale(-1, 1);
    } else if (orientation == 5 || orientation == 7) {
        t.translate(b, 0);
        t.scale(-1, 1);
    }
    return t;
}

// The source with its alpha multiplied by the mask's grey ("CIBlendWithMask"
// without a background).
std::optional<platform::Image> blendWithMask(const platform::Image& source, const platform::Image& mask) {
    // The mask is rendered over the source's extent, not its own, so that the same indices mean
    // the same place in both bitmaps.
    const QRectF e = source.extent();
    auto bitmap = source.render();
    if (!bitmap) return std::nullopt;
    // This format keeps the colours unmultiplied, so only alpha is scaled. Alpha 200 under grey
    // 128 gives 200 * 128 / 255 = 100.
    QImage pixels = bitmap->convertToFormat(QImage::Format_ARGB32);
    const QImage weights = mask.render(e).convertToFormat(QImage::Format_ARGB32);
    if (weights.size() != pixels.size()) return std::nullopt;
    for (int y = 0; y < pixels.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(pixels.scanLine(y));
        const auto* m = reinterpret_cast<const QRgb*>(weights.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), qAlpha(row[x]) * qGray(m[x]) / 255);
    }
    return platform::Image(pixels).translated(std::floor(e.left()), std::floor(e.top()));
}

// The cut-out of a grey matte that already lies pixel for pixel on the
// source, made in one pass over the two: the same pixels as scaling,
// stepping and blending the matte as pictures, without drawing them. None
// when the matte needs turning or scaling.
std::optional<platform::Image> cutOutInPlace(const QImage& matte, bool upright, const platform::Image& source,
                                             const QSizeF& target, const std::array<uchar, 256>& step) {
    // The loop below reads one grey byte per photo pixel, which holds only for an 8-bit matte of
    // exactly the source's and target's size, with the source's corner on a whole pixel. Anything
    // else returns none, and cutOut takes the general path.
    const QRectF e = source.extent();
    if (!upright || matte.format() != QImage::Format_Grayscale8 || QSizeF(matte.size()) != target ||
        e.size() != target || e.left() != std::floor(e.left()) || e.top() != std::floor(e.top()))
        return std::nullopt;
    auto bitmap = source.render();
    if (!bitmap) return std::nullopt;
    QImage pixels = bitmap->convertToFormat(QImage::Format_ARGB32);
    if (pixels.size() != matte.size()) return std::nullopt;
    for (int y = 0; y < pixels.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(pixels.scanLine(y));
        const uchar* m = matte.constScanLine(y);
        for (int x = 0; x < pixels.width(); ++x)
            row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), qAlpha(row[x]) * step[m[x]] / 255);
    }
    return platform::Image(pixels).translated(e.left(), e.top());
}

}  // namespace

ImageProcessor::ImageProcessor(bool useAutoReleasePools)
    : queue_(cameraControlQueue()), useAutoReleasePools_(useAutoReleasePools) {
    WLog(QStringLiteral("ImageProcessor init, useAutoReleasePools=") + boolText(useAutoReleasePools));
}

// The returned reference can be assigned to, which replaces the model lookup for the whole
// process. prepareStill asks it again for each photo.
std::function<QString()>& ImageProcessor::deviceModel() {
    static std::function<QString()> model = [] { return deviceModelIdentifier(); };
    return model;
}

void ImageProcessor::process(const CGImageInput& input, bool useSequenceHandler,
                             std::function<void(std::optional<ProcessOutput>)> completion) {
    const ImageProcessor processor = *this;  // the work needs no more than a copy
    // The task owns copies of the processor and the input, so the caller may destroy both before
    // it runs. The lambda is mutable so that completion can be moved on to the main queue; an
    // empty completion is skipped there.
    queue_->async([processor, input, useSequenceHandler, completion = std::move(completion)]() mutable {
        auto output = processor.processSync(input, useSequenceHandler);
        platform::DispatchQueue::main()->async([completion = std::move(completion), output = std::move(output)] {
            if (completion) completion(output);
        });
    });
}

platform::Image ImageProcessor::cutOut(const QImage& matte, bool fromSegmentation, quint32 orientation,
                                       const platform::Image& source, const QSizeF& target) {
    // The filter must be registered under this name before the first cut-out, or qFatal ends the
    // program.
    auto threshold = platform::FilterRegistry::create(QStringLiteral("SmoothThresholdFilter"));
    if (!threshold) qFatal("No SmoothThresholdFilter registered, did you forget to register CIFilters?");
    // The quick path takes the threshold as a 256-entry table. When it declines, the same matte is
    // turned, scaled and thresholded as an image below.
    if (const auto* step = dynamic_cast<const SmoothThresholdFilter*>(threshold.get()))
        if (auto cut = cutOutInPlace(matte, fromSegmentation || orientation == 1, source, target, step->table())) return *cut;
    platform::Image mask(matte.convertToFormat(QImage::Format_RGB32));
    // A segmented matte was made from the upright photo and is already aligned. The camera's matte
    // lies like the stored pixels and needs the photo's turn.
    if (!fromSegmentation && orientation != 1) {
        const QRectF e = mask.extent();
        mask = mask.transformed(matteTurn(orientation, e.width(), e.height()));
    }
    // Read again because the turn may swap the sides. The mask goes to the origin before scaling,
    // as scaling would multiply its offset too, and then to the source's corner. A 768 by 1024
    // matte for a 3024 by 4032 target is scaled by 3.9375 both ways. An empty matte skips this,
    // which avoids dividing by zero.
    const QRectF e = mask.extent();
    if (e.width() > 0 && e.height() > 0)
        mask = mask.translated(-e.left(), -e.top())
                   .scaled(target.width() / e.width(), target.height() / e.height())
                   .translated(source.extent().left(), source.extent().top());
    threshold->inputImage = mask;
    const auto thresholded = threshold->outputImage();
    const auto blended = thresholded ? blendWithMask(source, *thresholded) : std::nullopt;
    // On failure the caller gets the whole source, uncut; the log line is the only sign of it.
    if (!blended) {
        WLog(QStringLiteral("ImageProcessor process(): ERROR making masked image / portrait"));
        return source;
    }
    return *blended;
}

namespace {

// The photo after the still pipeline's steps up to its encoding, and its
// cut-out when one is made; none where the pipeline gives no result.
struct PreparedStill {
    QImage photo;
    std::optional<QImage> cutout;
};

// Shared by processSync and stillCutOut, so both get the same cut-out. Nothing is mirrored here:
// each caller does that last, after the matte and the faces have been matched to the unmirrored
// photo.
std::optional<PreparedStill> prepareStill(const ImageProcessor::CGImageInput& input) {
    if (input.cgImage.isNull() || input.cgImage.width() <= 0 || input.cgImage.height() <= 0) {
        WLog(QStringLiteral("ImageProcessor: refusing an image without pixels"));
        return std::nullopt;
    }
    QImage photo = input.cgImage;
    // Orientations outside 1...8 count as up.
    quint32 orientation = input.cgImageOrientation >= 1 && input.cgImageOrientation <= 8 ? input.cgImageOrientation : 1;
    std::optional<QImage> matte = input.maskPixelBuffer;
    // A null image counts as no matte, so that segmentation can supply one.
    if (matte && matte->isNull()) matte.reset();

    // 1. Too little memory for full-size photos on one model.
    if (ImageProcessor::deviceModel()() == QLatin1String("iPad12,1")) {
        WLog(QStringLiteral("ImageProcessor processSync: setting downscaleToLongSide bc limited RAM"));
        auto small = rotatedAndMirrored(OrientedImage{photo, std::nullopt, imageOrientation(int(orientation))}, false, 3024.0);
        if (!small.bitmap) return std::nullopt;
        photo = *small.bitmap;
        // The pixels are upright now; the old value would turn them a second time in the next
        // step.
        orientation = 1;
        matte.reset();  // the camera's matte no longer matches
    }

    // 3 (ahead of 2: segmentation and faces work on the upright photo).
    auto upright = rotatedAndMirrored(OrientedImage{photo, std::nullopt, imageOrientation(int(orientation))}, false);
    if (!upright.bitmap || upright.bitmap->isNull()) return std::nullopt;
    QImage current = *upright.bitmap;

    // 2. Person matte and faces.
    bool fromSegmentation = false;
    // The camera's matte takes precedence, and segmentation runs only when there is none, which
    // includes the matte dropped by the downscale. orientation keeps its value after the photo is
    // turned, because cutOut still needs it for a camera matte; fromSegmentation tells cutOut to
    // ignore it.
    if (input.createMaskData && !matte) {
        const auto provider = personMatteProvider();
        auto found = provider ? provider(current, PersonSegmentationQuality::accurate) : std::nullopt;
        if (found && !found->isNull()) {
            matte = found;
            fromSegmentation = true;
        } else {
            WLog(QStringLiteral("ImageProcessor process: VNGeneratePersonSegmentationRequest, no pixelBuffer found. Error=nil"));
        }
    }
    // Stays empty without a beauty filter, a detector or a found face, and the retouch is then
    // skipped. The retouch also needs an intensity; if it returns nothing, the photo goes on as it
    // was.
    std::optional<std::vector<QRectF>> faces;
    if (input.glamFilter) {
        const auto detect = FaceRetouchSeam::detectFaces();
        auto found = detect ? detect(current) : std::vector<QRectF>{};
        if (!found.empty()) {
            WLog(QStringLiteral("ImageProcessor process: VNDetectFaceRectanglesRequest, found ") +
                 QString::number(found.size()) + QStringLiteral(" faces"));
            faces = std::move(found);
        } else {
            WLog(QStringLiteral("ImageProcessor process: VNDetectFaceRectanglesRequest, no results found. Error=nil"));
        }
    }

    // 4. Beauty filter.
    if (input.glamFilter && input.glamIntensity && faces)
        if (const auto retouch = FaceRetouchSeam::retouch())
            if (auto retouched = retouch(current, *input.glamFilter, *faces, *input.glamIntensity);
                retouched && !retouched->isNull()) {
                WLog(QStringLiteral("ImageProcessor processSync(): glamCGImage created with intensity=") +
                     doubleDescription(*input.glamIntensity));
                current = *retouched;
            }

    // 5. Sharpening and look, drawn once when either changed the photo.
    auto [looked, changes] = sharpenAndLook(platform::Image(current), input.sharpenRadius, input.sharpenAmount,
                                            input.imageFilter);
    // With no change the photo's own pixels are kept and no render is spent. If the render fails,
    // the photo continues without sharpening and look.
    if (changes > 0)
        if (auto rendered = looked.render()) current = *rendered;

    PreparedStill prepared{current, std::nullopt};
    // A camera matte alone is not enough; the input must ask for a cut-out. It is cut from
    // current, so it carries the retouch, sharpening and look of the photo.
    if (!(matte && input.createMaskData)) return prepared;
    // The cut-out, made at the upright photo's size (the stored, unturned
    // size would stretch it for sideways photos).
    const platform::Image cut = ImageProcessor::cutOut(*matte, fromSegmentation, orientation, platform::Image(current),
                                                       QSizeF(current.size()));
    auto cutBitmap = cut.render();
    if (!cutBitmap) {
        WLog(QStringLiteral("ImageProcessor process(): ERROR making maskImage"));
        return std::nullopt;
    }
    prepared.cutout = *cutBitmap;
    return prepared;
}

}  // namespace

// The two paths treat failure differently. With a cut-out, a failure of either encoding gives no
// result at all; without one, a failed JPEG still returns an output that has the size but no image
// data.
std::optional<ImageProcessor::ProcessOutput> ImageProcessor::processSync(const CGImageInput& input, bool) const {
    auto prepared = prepareStill(input);
    if (!prepared) return std::nullopt;
    QImage current = prepared->photo;

    // 6. Cut-out path.
    if (prepared->cutout) {
        QImage cutout = *prepared->cutout;
        if (input.mirrorOutput) {
            // Both are flipped together so that the cut-out still lies on the photo.
            current = mirrored(current);
            cutout = mirrored(cutout);
        }
        // The cut-out's encoder (the slower one) runs beside the photo's.
        const bool heic = canEncodeType(QLatin1String(heicTypeIdentifier));
        // heic is decided once, before the thread starts, so the encoder used and the MIME type
        // returned below agree. The lambda holds its own QImage copy, which shares the pixels and
        // only reads them.
        auto maskEncoding = std::async(std::launch::async, [cutout, heic] {
            return heic ? encodedData(cutout, QLatin1String(heicTypeIdentifier), 1, true, 1.0)
                        : encodedData(cutout, QLatin1String(pngTypeIdentifier), std::nullopt, true, 1.0);
        });
        auto jpeg = uiImageToJPGData(OrientedImage{current, std::nullopt, ImageOrientation::up}, input.jpgCompressionUseCase);
        // Waits for the other thread before either result is judged.
        auto maskBytes = maskEncoding.get();
        if (!jpeg) {
            WLog(QStringLiteral("ImageProcessor process(): ERROR making portraitMatte filter or getting outputImage"));
            return std::nullopt;
        }
        if (!maskBytes) return std::nullopt;
        return Output{std::pair{*jpeg, MimeType::jpg}, std::pair{*maskBytes, heic ? MimeType::heic : MimeType::png},
                      QSizeF(current.size())};
    }

    // 7. Plain path.
    WLog(QStringLiteral("Lossy image coding (5) - main photo data"));
    if (input.mirrorOutput) current = mirrored(current);
    auto jpeg = uiImageToJPGData(OrientedImage{current, std::nullopt, ImageOrientation::up}, input.jpgCompressionUseCase);
    // The size is reported even when imageData stays empty.
    Output output{std::nullopt, std::nullopt, QSizeF(current.size())};
    if (jpeg) output.imageData = std::pair{*jpeg, MimeType::jpg};
    return output;
}

// Runs the whole preparation, look included, but encodes nothing. None unless the input asks for a
// cut-out and a matte was given or found.
std::optional<QImage> stillCutOut(const ImageProcessor::CGImageInput& input) {
    const auto prepared = prepareStill(input);
    if (!prepared || !prepared->cutout) return std::nullopt;
    return input.mirrorOutput ? mirrored(*prepared->cutout) : *prepared->cutout;
}

ImageProcessor::CIProcessOutput ImageProcessor::processCIImage(const CIImageInput& input,
                                                               PersonSegmentationQuality quality) const {
    std::optional<QImage> matte = input.maskPixelBuffer;
    if (matte && matte->isNull()) matte.reset();
    bool fromSegmentation = false;
    // The frame is rendered here only to give the provider pixels. A missing provider, a failed
    // render or an empty answer leaves the frame without a mask.
    if (input.createMaskData && !matte)
        if (const auto provider = personMatteProvider())
            if (auto frame = input.ciImage.render())
                if (auto found = provider(*frame, quality); found && !found->isNull()) {
                    matte = found;
                    fromSegmentation = true;
                }
    // The mask image is cut from the incoming frame, so unlike the still cut-out it carries
    // neither sharpening nor look. Orientation 1 is passed because frames arrive upright, so even
    // a camera matte is not turned.
    CIProcessOutput output{input.ciImage, std::nullopt};
    if (matte && input.createMaskData)
        output.maskImage = cutOut(*matte, fromSegmentation, 1, input.ciImage, input.ciImage.extent().size());
    output.image = sharpenAndLook(input.ciImage, input.sharpenRadius, input.sharpenAmount, input.imageFilter).first;
    return output;
}

}  // namespace tolva
