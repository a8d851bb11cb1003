/*
 * Runs the photo pipeline from sensor-oriented pixels to encoded photo and cut-out, and the seams
 * it calls on the way. Synthetic pictures with two coloured halves make turning, mirroring and
 * cutting visible in a few sampled pixels. The person matte comes with the input or from a
 * provider, and faces and retouching come through a second seam; the tests replace both with
 * lambdas that count calls. Those seams and the device model are global, so the fixture resets
 * them after each test, and the tests outside it or with a queue of their own clean up themselves.
 */
#include "services/ServiceSeams.h"
#include "imaging/BitmapEncoding.h"
#include "imaging/CIFilterVendor.h"
#include "imaging/CameraControlQueueSeam.h"
#include "imaging/FaceRectangleDetector.h"
#include "imaging/FaceRetouchSeam.h"
#include "imaging/ImageProcessor.h"
#include "imaging/StillCutOut.h"
#include "platform/imaging/Filter.h"
#include "platform/imaging/ImageCodec.h"
#include "ImagingTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

using namespace tolva;
using testing_support::LogCapture;
using Input = ImageProcessor::CGImageInput;

namespace {

// A sensor-oriented photo: red left half, blue right half.
QImage halves(QSize size, QColor left = Qt::red, QColor right = Qt::blue) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(right);
    // The temporary painter ends with this statement, so nothing is still painting on img when it
    // is returned.
    QPainter(&img).fillRect(QRect(0, 0, size.width() / 2, size.height()), left);
    return img;
}
// A matte with the person on the left half.
QImage leftMatte(QSize size) {
    // White marks what is kept: the left half becomes 255 and the right half 0.
    return halves(size, Qt::white, Qt::black).convertToFormat(QImage::Format_Grayscale8);
}
// The bytes must be decodable, as the result is used without a check. ARGB32 gives straight
// colours and alpha whatever the file held.
QImage decoded(const QByteArray& bytes) { return platform::decodeImage(bytes)->bitmap.convertToFormat(QImage::Format_ARGB32); }
// The wide limits allow for the colour shifts of lossy encoding.
bool isRed(QRgb p) { return qRed(p) > 180 && qBlue(p) < 80; }
bool isBlue(QRgb p) { return qBlue(p) > 180 && qRed(p) < 80; }

// Registers the filters before a test and clears the global hooks after it. Clearing matters
// because the tests' lambdas refer to local variables that are gone once the test returns.
class Pipeline : public ::testing::Test {
protected:
    void SetUp() override { CIFilterVendor::registerFilters(); }
    void TearDown() override {
        setPersonMatteProvider({});
        FaceRetouchSeam::set({}, {});
        // Undoes the model that the low-memory test sets, so the following tests work at full size
        // again.
        ImageProcessor::deviceModel() = [] { return QStringLiteral("x86_64"); };
    }
    ImageProcessor processor{true};
};

}  // namespace

TEST_F(Pipeline, PlainPathComesOutUprightWithItsSizeAndLogLine) {
    const struct {
        quint32 orientation;
        QSize size;
        // Orientation 6 means the picture needs a quarter turn clockwise: 40 by 30 becomes 30 by
        // 40 and the sensor's left, the red half, ends on top. EXIF defines 1 to 8, and the values
        // 0 and 12 outside that range are treated like 1.
        bool redOnTop;  // else red on the left
    } cases[] = {{1, {40, 30}, false}, {6, {30, 40}, true}, {0, {40, 30}, false}, {12, {40, 30}, false}};
    for (const auto& c : cases) {
        LogCapture log;
        Input input;
        input.cgImage = halves({40, 30});
        input.cgImageOrientation = c.orientation;
        input.createMaskData = true;  // no matte and no segmenter: plain path
        auto out = processor.processSync(input, false);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->imageData);
        EXPECT_EQ(out->imageData->second, MimeType::jpg);
        EXPECT_FALSE(out->maskImageData);
        EXPECT_EQ(out->size, QSizeF(c.size));
        const QImage photo = decoded(out->imageData->first);
        EXPECT_EQ(photo.size(), c.size);
        EXPECT_TRUE(isRed(photo.pixel(c.redOnTop ? 15 : 5, 5)));
        EXPECT_TRUE(isBlue(photo.pixel(c.redOnTop ? 15 : 35, c.redOnTop ? 35 : 25)));
        // The pixels have already been turned, so the file has to say 1; any other value would
        // make a viewer turn the photo again.
        EXPECT_EQ(platform::readExifOrientation(out->imageData->first), 1);
        EXPECT_EQ(log.linesContaining("Lossy image coding (5) - main photo data").size(), 1);
        // The mask was asked for, so segmentation is tried and its failure logged once, but the
        // photo is still delivered.
        EXPECT_EQ(log.linesContaining("VNGeneratePersonSegmentationRequest, no pixelBuffer found. Error=").size(), 1);
    }
    LogCapture log;
    // An input without pixels is refused with a log line and no output at all, not with an empty
    // photo.
    EXPECT_FALSE(processor.processSync(Input{}, false));
    EXPECT_EQ(log.linesContaining("refusing an image without pixels").size(), 1);
}

TEST_F(Pipeline, CameraMatteCutsOutThePersonAtOrientationsOneAndSixMirroredWhenAsked) {
    const struct {
        quint32 orientation;
        bool mirror;
        QSize size;
        // Points in the finished picture, after turning and mirroring. Mirroring swaps left and
        // right after the turn, so at orientation 1 the person moves from x = 5 to x = 35, while
        // at orientation 6 the person stays on top.
        QPoint person, background;
    } cases[] = {
        {1, false, {40, 30}, {5, 15}, {35, 15}},
        {1, true, {40, 30}, {35, 15}, {5, 15}},
        {6, false, {30, 40}, {15, 5}, {15, 35}},  // the sensor's left turns to the top
        {6, true, {30, 40}, {15, 5}, {15, 35}},
    };
    for (const auto& c : cases) {
        // Puts the case into one number for failure messages: orientation 6 with mirroring shows
        // as 61.
        SCOPED_TRACE(c.orientation * 10 + c.mirror);
        Input input;
        // Red on both halves leaves the matte as the only difference between the person and the
        // background point.
        input.cgImage = halves({40, 30}, Qt::red, Qt::red);
        input.cgImageOrientation = c.orientation;
        // The matte has to be scaled to the photo as well as turned with it: its 20 by 15 pixels
        // cover 40 by 30.
        input.maskPixelBuffer = leftMatte({20, 15});  // half resolution, sensor orientation
        input.createMaskData = true;
        input.mirrorOutput = c.mirror;
        auto out = processor.processSync(input, false);
        ASSERT_TRUE(out && out->imageData && out->maskImageData);
        EXPECT_EQ(out->size, QSizeF(c.size));
        // The cut-out needs a format with alpha, so it is HEIC where the platform can write it and
        // PNG elsewhere, while the photo itself is a JPEG.
        EXPECT_EQ(out->maskImageData->second, canEncodeType(heicTypeIdentifier) ? MimeType::heic : MimeType::png);
        const QImage cut = decoded(out->maskImageData->first);
        EXPECT_EQ(cut.size(), c.size);
        EXPECT_GT(qAlpha(cut.pixel(c.person)), 230);
        EXPECT_LT(qAlpha(cut.pixel(c.background)), 25);
        EXPECT_TRUE(isRed(cut.pixel(c.person)));
    }
    // The photo itself is mirrored with the cut-out.
    Input input;
    // Two colours this time, so the mirrored photo shows blue on the left and red on the right,
    // and the cut-out must keep the red side.
    input.cgImage = halves({40, 30});
    input.maskPixelBuffer = leftMatte({40, 30});
    input.createMaskData = true;
    input.mirrorOutput = true;
    auto out = processor.processSync(input, false);
    ASSERT_TRUE(out);
    const QImage photo = decoded(out->imageData->first);
    EXPECT_TRUE(isBlue(photo.pixel(5, 15)));
    EXPECT_TRUE(isRed(photo.pixel(35, 15)));
    const QImage cut = decoded(out->maskImageData->first);
    EXPECT_TRUE(isRed(cut.pixel(35, 15)));
    EXPECT_GT(qAlpha(cut.pixel(35, 15)), 230);
}

// A grey matte lying pixel for pixel on the photo is cut out in one pass;
// the pixels are those of the matte drawn, stepped and blended as pictures
// (the same matte as RGB takes that way), at every grey and every alpha.
TEST_F(Pipeline, AGreyMatteOnThePhotoCutsOutAsTheDrawnMatteDoes) {
    const struct {
        const char* what;
        QImage::Format photoFormat;
        QPointF origin;
    } cases[] = {
        {"opaque photo", QImage::Format_RGB32, {0, 0}},
        {"photo with alpha", QImage::Format_ARGB32, {0, 0}},
        {"photo placed away from the origin", QImage::Format_RGB32, {7, -3}},
    };
    const QSize size(256, 37);
    // With a width of 256 each row holds all 256 greys, and the step of 97 shifts them from row to
    // row so that a grey meets different colours and alphas. At x = 1, y = 2 the grey is 195 and
    // the alpha of the transparent photo is 5.
    QImage grey(size, QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) grey.scanLine(y)[x] = uchar((x + 97 * y) % 256);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QImage photo(size, c.photoFormat);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                photo.setPixel(x, y, qRgba((x * 7) % 256, (y * 13) % 256, (x + y) % 256, c.photoFormat == QImage::Format_RGB32 ? 255 : (x * 3 + y) % 256));
        // Moving the photo checks that the matte is laid on the photo's own extent and not on the
        // coordinate origin; the result must still be 256 by 37.
        const platform::Image source = platform::Image(photo).translated(c.origin.x(), c.origin.y());
        const auto inOnePass = ImageProcessor::cutOut(grey, true, 1, source, QSizeF(size)).render();
        const auto drawn = ImageProcessor::cutOut(grey.convertToFormat(QImage::Format_RGB32), true, 1, source, QSizeF(size)).render();
        ASSERT_TRUE(inOnePass && drawn);
        EXPECT_EQ(inOnePass->size(), size);
        // Both sides are brought to one format, so only the pixels are compared and not how each
        // path stores them.
        EXPECT_EQ(inOnePass->convertToFormat(QImage::Format_ARGB32), drawn->convertToFormat(QImage::Format_ARGB32));
    }
}

// The cut-out for pictures that are only shown is the stored cut-out's
// bitmap before its encoding: the stored bytes are that bitmap's encoding,
// byte for byte, whatever runs beside the encoder; without a cut-out there is
// none.
TEST_F(Pipeline, TheShownCutOutIsTheStoredCutOutBeforeItsEncoding) {
    const struct {
        const char* what;
        quint32 orientation;
        bool mirror;
        bool mask;
    } cases[] = {
        {"up", 1, false, true},
        {"turned and mirrored", 6, true, true},
        {"no cut-out asked", 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Input input;
        input.cgImage = halves({40, 30});
        input.cgImageOrientation = c.orientation;
        input.maskPixelBuffer = leftMatte({40, 30});
        input.createMaskData = c.mask;
        input.mirrorOutput = c.mirror;
        input.imageFilter = ImageFilter::FilterType::blackAndWhitePunchy;
        const auto out = processor.processSync(input, false);
        const auto shown = stillCutOut(input);
        ASSERT_TRUE(out && out->imageData);
        // Both routes must agree on whether there is a cut-out: a matte in the input is not enough
        // when createMaskData is false.
        ASSERT_EQ(shown.has_value(), c.mask);
        ASSERT_EQ(out->maskImageData.has_value(), c.mask);
        if (!c.mask) continue;
        EXPECT_EQ(QSizeF(shown->size()), out->size);
        // The comparison is by byte, so this encoding has to use the same type and settings as the
        // pipeline. A change to the pipeline's encoding of the cut-out has to be repeated here.
        const bool heic = canEncodeType(heicTypeIdentifier);
        const auto alone = heic ? encodedData(*shown, heicTypeIdentifier, 1, true, 1.0)
                                : encodedData(*shown, pngTypeIdentifier, std::nullopt, true, 1.0);
        ASSERT_TRUE(alone);
        EXPECT_EQ(*alone, out->maskImageData->first);
    }
}

TEST_F(Pipeline, SegmentationFillsInForAMissingMatteOnlyWhenACutOutIsWanted) {
    std::atomic<int> calls = 0;
    QSize seen;
    // Starts at the other value, so that accurate can only have come from the call.
    PersonSegmentationQuality quality = PersonSegmentationQuality::fast;
    setPersonMatteProvider([&](const QImage& image, PersonSegmentationQuality q) -> std::optional<QImage> {
        ++calls;
        seen = image.size();
        quality = q;
        return leftMatte(image.size());
    });
    Input input;
    input.cgImage = halves({40, 30});
    input.cgImageOrientation = 6;
    input.createMaskData = false;
    ASSERT_TRUE(processor.processSync(input, false));
    // The provider is set and would answer, so zero calls show that segmentation is skipped when
    // no cut-out is wanted.
    EXPECT_EQ(calls, 0);
    input.createMaskData = true;
    auto out = processor.processSync(input, false);
    ASSERT_TRUE(out && out->maskImageData);
    EXPECT_EQ(calls, 1);
    // The sensor picture is 40 by 30 and the provider sees 30 by 40, so the photo is turned before
    // it is segmented. A matte from the camera, in contrast, is still in sensor orientation and
    // gets turned.
    EXPECT_EQ(seen, QSize(30, 40));  // upright
    EXPECT_EQ(quality, PersonSegmentationQuality::accurate);
    // The segmenter's matte is upright already: its left half stays on the left.
    const QImage cut = decoded(out->maskImageData->first);
    EXPECT_GT(qAlpha(cut.pixel(5, 20)), 230);
    EXPECT_LT(qAlpha(cut.pixel(25, 20)), 25);
}

TEST_F(Pipeline, FacesAndRetouchFollowTheBeautyChoices) {
    std::atomic<int> detections = 0, retouches = 0;
    FaceRetouchSeam::set(
        [&](const QImage&) {
            ++detections;
            return std::vector<QRectF>{QRectF(5, 5, 10, 10)};
        },
        [&](const QImage& photo, quint32 options, const std::vector<QRectF>& faces, float intensity) -> std::optional<QImage> {
            ++retouches;
            EXPECT_EQ(options, 3u);
            EXPECT_EQ(faces.size(), 1u);
            EXPECT_FLOAT_EQ(intensity, 0.5f);
            QImage green(photo.size(), QImage::Format_RGB32);
            // A solid green picture replaces the photo, so one pixel of the output tells whether
            // the retouched version was used.
            green.fill(Qt::green);
            return green;
        });
    // Detection depends on glamFilter alone, while retouching needs both the filter and an
    // intensity. With the filter but no intensity, faces are looked for once and the photo stays
    // as it was.
    const struct {
        std::optional<quint32> glam;
        std::optional<float> intensity;
        int detections, retouches;
    } cases[] = {{3u, 0.5f, 1, 1}, {3u, std::nullopt, 1, 0}, {std::nullopt, 0.5f, 0, 0}};
    for (const auto& c : cases) {
        // The counters outlive a case, so they go back to zero before the next one.
        detections = retouches = 0;
        LogCapture log;
        Input input;
        input.cgImage = halves({40, 30});
        input.glamFilter = c.glam;
        input.glamIntensity = c.intensity;
        auto out = processor.processSync(input, false);
        ASSERT_TRUE(out && out->imageData);
        EXPECT_EQ(detections, c.detections);
        EXPECT_EQ(retouches, c.retouches);
        EXPECT_EQ(log.linesContaining("VNDetectFaceRectanglesRequest, found 1 faces").size(), size_t(c.detections));
        EXPECT_EQ(log.linesContaining("glamCGImage created with intensity=0.5").size(), size_t(c.retouches));
        const QRgb p = decoded(out->imageData->first).pixel(5, 5);
        EXPECT_EQ(qGreen(p) > 200 && qRed(p) < 60, c.retouches == 1);
    }
}

TEST_F(Pipeline, SharpeningAndLookRedrawOnlyWhenAsked) {
    const struct {
        std::optional<double> radius, amount;
        std::optional<ImageFilter::FilterType> look;
        // Two separate flags, because a look changes the photo without any sharpening being
        // logged. Sharpening itself needs a radius and an amount above 0; a missing radius or an
        // amount of 0 leaves the output identical.
        bool sharpenLog, changed;
    } cases[] = {
        {2.0, 0.5, std::nullopt, true, true},
        {2.0, 0.0, std::nullopt, false, false},
        {std::nullopt, 0.5, std::nullopt, false, false},
        {std::nullopt, std::nullopt, ImageFilter::FilterType::blackAndWhitePunchy, false, true},
    };
    Input input;
    input.cgImage = halves({40, 30});
    // The reference goes through the same encoding and decoding, so JPEG losses are equal on both
    // sides and any difference comes from the options.
    const QImage plain = decoded(processor.processSync(input, false)->imageData->first);
    for (const auto& c : cases) {
        LogCapture log;
        // The input is reused, so all three options are written in every case and none carries
        // over from the one before.
        input.sharpenRadius = c.radius;
        input.sharpenAmount = c.amount;
        input.imageFilter = c.look;
        const QImage out = decoded(processor.processSync(input, false)->imageData->first);
        EXPECT_EQ(out != plain, c.changed);
        EXPECT_EQ(log.linesContaining("ImageProcessor: sharpening amount=0.5 radius=2.0").size(), size_t(c.sharpenLog));
    }
}

TEST_F(Pipeline, LowMemoryModelDownscalesAndDropsTheCameraMatte) {
    ImageProcessor::deviceModel() = [] { return QStringLiteral("iPad12,1"); };
    std::atomic<int> segmentations = 0;
    setPersonMatteProvider([&](const QImage& image, PersonSegmentationQuality) -> std::optional<QImage> {
        ++segmentations;
        return leftMatte(image.size());
    });
    // The long side of 4032 is brought down to 3024, a factor of 0.75, which takes 3024 to 2268.
    // Orientation 6 gives the same two numbers swapped, as the size is that of the upright photo.
    for (auto [orientation, size] : {std::pair{1u, QSizeF(3024, 2268)}, std::pair{6u, QSizeF(2268, 3024)}}) {
        LogCapture log;
        Input input;
        input.cgImage = halves({4032, 3024});
        input.cgImageOrientation = orientation;
        input.maskPixelBuffer = leftMatte({4032, 3024});
        auto out = processor.processSync(input, false);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size, size);
        EXPECT_FALSE(out->maskImageData);
        EXPECT_EQ(log.linesContaining("setting downscaleToLongSide bc limited RAM").size(), 1);
    }
    // The provider would have returned a matte, so this shows that segmentation does not fill in
    // for the dropped one either.
    EXPECT_EQ(segmentations, 0);
    // Another model string with the same pixels keeps the full size, so it is the model that
    // decides and not the size of the photo.
    ImageProcessor::deviceModel() = [] { return QStringLiteral("iPad13,1"); };
    Input big;
    big.cgImage = halves({4032, 3024});
    EXPECT_EQ(processor.processSync(big, false)->size, QSizeF(4032, 3024));
}

TEST_F(Pipeline, ProcessRunsOnTheCameraQueueAndCompletesOnceOnMain) {
    auto camera = platform::DispatchQueue::serial("test-camera-control");
    setCameraControlQueue(camera);
    std::atomic<bool> onCamera = false;
    setPersonMatteProvider([&](const QImage&, PersonSegmentationQuality) -> std::optional<QImage> {
        // The provider is called from inside the processing, which makes it a place to observe
        // which queue that work runs on.
        onCamera = camera->isCurrent();
        return std::nullopt;
    });
    // Made after the camera queue has been set; the fixture's own processor already existed before
    // that.
    ImageProcessor queued(true);
    Input input;
    input.cgImage = halves({40, 30});
    input.createMaskData = true;
    int completions = 0;
    bool onMain = false;
    std::optional<ImageProcessor::ProcessOutput> result;
    queued.process(input, false, [&](std::optional<ImageProcessor::ProcessOutput> out) {
        ++completions;
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        result = out;
    });
    // The completion arrives through the main thread's event loop, so the test has to keep
    // processing events while it waits. The limit of 10 seconds turns a lost completion into a
    // failure instead of a hang.
    QElapsedTimer timer;
    timer.start();
    while (completions == 0 && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(completions, 1);
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(onCamera);
    ASSERT_TRUE(result && result->imageData);
    // One more round of events gives a wrongly queued second completion the chance to arrive and
    // be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 1);
    // TearDown does not reset this hook, so the test removes its queue itself.
    setCameraControlQueue(nullptr);
}

TEST_F(Pipeline, FramesGetCutOutsOnlyWhenAskedAndNeverFail) {
    const platform::Image frame(halves({40, 30}));
    // The matte is present but createMaskData is false, so the first call must give no cut-out and
    // leave the frame's pixels as they are.
    ImageProcessor::CIImageInput input{frame, leftMatte({40, 30}), false, std::nullopt, std::nullopt, std::nullopt};
    auto out = processor.processCIImage(input, PersonSegmentationQuality::fast);
    EXPECT_FALSE(out.maskImage);
    EXPECT_EQ(*out.image.render(), *frame.render());
    input.createMaskData = true;
    input.imageFilter = ImageFilter::FilterType::filter2;
    out = processor.processCIImage(input, PersonSegmentationQuality::fast);
    ASSERT_TRUE(out.maskImage);
    const QImage cut = out.maskImage->render()->convertToFormat(QImage::Format_ARGB32);
    // Frames are not encoded, so alpha can be checked for exactly 255 and 0 instead of within
    // limits.
    EXPECT_EQ(qAlpha(cut.pixel(5, 15)), 255);
    EXPECT_EQ(qAlpha(cut.pixel(35, 15)), 0);
    EXPECT_TRUE(isRed(cut.pixel(5, 15)));  // the cut-out is of the unfiltered frame
    EXPECT_NE(*out.image.render(), *frame.render());
}

TEST(FilterVendorWarmUp, RegistersTheThresholdFiltersTheCutOutNeeds) {
    ServiceSeams::shared().filterVendorWarmUp();
    EXPECT_TRUE(platform::FilterRegistry::create("SmoothThresholdFilter"));
    EXPECT_TRUE(platform::FilterRegistry::create("SimpleThresholdFilter"));
    // The warm-up also fills the matte and face hooks with real implementations, not just the
    // filter registry.
    EXPECT_TRUE(personMatteProvider());
    EXPECT_TRUE(FaceRetouchSeam::retouch());
    EXPECT_TRUE(FaceRetouchSeam::detectFaces());
    // This test does not use the fixture, so it empties the hooks itself; otherwise later tests
    // that expect no segmenter would find one.
    setPersonMatteProvider({});
    FaceRetouchSeam::set({}, {});
}

TEST(FaceRectangles, PicturesWithoutFacesGiveNone) {
    // Checked first because a missing cascade file could also lead to an empty result, and the
    // checks below would then prove nothing about detection.
    ASSERT_TRUE(QFile::exists(faceCascadeFile));
    // Covers a large picture, a very small one and a null image, which must also give an empty
    // list.
    for (const QImage& picture : {halves({1600, 1200}), halves({40, 30}, Qt::white, Qt::black), QImage()})
        EXPECT_TRUE(detectFaceRectangles(picture).empty());
}
