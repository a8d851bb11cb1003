// The re-encoder's frame blocks, with image services that tests fill in
// (the program's image processing plugs in through the same seam).
#include "VideoTestSupport.h"

#include "platform/media/MovieInfo.h"
#include "video/FrameImageServices.h"
#include "video/VideoBlockEditor.h"

#include <QFile>
#include <atomic>

using namespace tolva;

namespace {

// Returns plain, predictable images and notes what the editor asked for. The two flags make the
// scene or the template rendering fail, so tests can follow the editor's fallbacks.
class RecordingServices : public FrameImageServices {
public:
    std::atomic<int> sceneCalls{0};
    bool sceneAvailable = true;
    std::optional<Crop> lastCrop;
    std::optional<QSize> lastRenderSize;
    std::optional<double> lastRadius;
    bool renderFails = false;

    // The image comes back unchanged, and a half-transparent cutout is added only when a mask is
    // asked for. That cutout decides whether a frame gets a portrait image.
    Processed processImage(const QImage& image, bool createMaskData, const std::optional<QString>&) override {
        Processed p{image, std::nullopt};
        if (createMaskData) {
            QImage cut(image.size(), QImage::Format_ARGB32);
            cut.fill(QColor(255, 255, 255, 128));
            p.cutout = cut;
        }
        return p;
    }
    std::optional<QImage> processScene(QSize extent, const DudidEzorurScene&, const std::optional<QString>&) override {
        // Counted before the availability check, so failed attempts count as well.
        ++sceneCalls;
        if (!sceneAvailable)
            return std::nullopt;
        QImage s(extent, QImage::Format_ARGB32);
        s.fill(Qt::blue);
        return s;
    }
    // Gives back the scene alone, since the tests look at the crop that was passed and not at the
    // blended picture.
    std::optional<QImage> compositeOverScene(const QImage&, const QImage& scene, Crop crop) override {
        lastCrop = crop;
        return scene;
    }
    std::optional<QImage> applyFilter(const QString&, const QImage& image) override { return image; }
    std::optional<QImage> renderTemplate(const Template&, const QImage&, QSize size, std::optional<double> radius,
                                         std::optional<double>) override {
        // Noted before the failure check, so an empty lastRenderSize means that no rendering was
        // asked for at all, not that it failed.
        lastRenderSize = size;
        lastRadius = radius;
        if (renderFails)
            return std::nullopt;
        // The picture has exactly the requested size, which lets a test read the request back from
        // the written movie.
        QImage out(size, QImage::Format_ARGB32);
        out.fill(Qt::green);
        return out;
    }
};

class BlockTest : public videotest::VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        // The services are shared by the whole program, so they are set before a test makes its
        // editor, and TearDown clears them again for later tests.
        FrameImageServices::setShared(services);
        tmpl.sizePixels = QSizeF(120, 180);
    }
    void TearDown() override {
        FrameImageServices::setShared(nullptr);
        VideoTest::TearDown();
    }
    // Each editor reads a clip of 6 frames at 10 frames per second; only the output name and the
    // size rule differ between tests.
    std::shared_ptr<VideoBlockEditor> editor(const QString& out, VideoBlockEditor::WriteSize size) {
        return std::make_shared<VideoBlockEditor>(nullptr, MovieAsset::url(clip("in.mp4", spec(6, 10))), url(out),
                                                  nullptr, size, true, false, std::nullopt);
    }
    std::optional<VideoBlockEditor::ProcessOutput> run(const std::shared_ptr<VideoBlockEditor>& e,
                                                       VideoBlockEditor::FrameBlock block) {
        // The callback writes to these locals by reference, and the wait below keeps them alive
        // until it has answered. `done` is set after `out`, so a finished wait sees the whole
        // result.
        std::atomic<bool> done{false};
        std::optional<VideoBlockEditor::ProcessOutput> out;
        e->process(std::nullopt, std::move(block), std::nullopt, [&](auto o) {
            out = o;
            done = true;
        });
        EXPECT_TRUE(wait([&] { return done.load(); }));
        return out;
    }
    std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
    Template tmpl;
};

TEST(BlockSizes, TemplateRenderSize) {
    using WS = VideoBlockEditor::WriteSize;
    // The longest side is brought to the limit, upwards too: 1920 / 1800 turns 1200 x 1800 into
    // 1280 x 1920.
    EXPECT_EQ(VideoBlockEditor::templateRenderSize({1200, 1800}, WS::longest(1920)), QSize(1280, 1920));
    EXPECT_EQ(VideoBlockEditor::templateRenderSize({1200, 1800}, WS::longest(1080)), QSize(720, 1080));
    EXPECT_EQ(VideoBlockEditor::templateRenderSize({1200, 1800}, WS::original()), QSize(1200, 1800));
    EXPECT_EQ(VideoBlockEditor::templateRenderSize({1800, 1200}, WS::longest(900)), QSize(900, 600));
    // A side of zero gives no usable ratio, so the result is a square of the limit.
    EXPECT_EQ(VideoBlockEditor::templateRenderSize({0, 1200}, WS::longest(900)), QSize(900, 900));
    EXPECT_EQ(cropMode(QStringLiteral("photo")), FrameImageServices::Crop::photo);
    EXPECT_EQ(cropMode(std::nullopt), FrameImageServices::Crop::none);
}

TEST_F(BlockTest, ProcessingBlockWritesMainAndPortraitMovies) {
    auto e = editor("main.mp4", VideoBlockEditor::WriteSize::longest(90));
    auto out = run(e, e->makeProcessingBlock(true, std::nullopt, std::nullopt, tmpl, true));
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->urlPortrait);
    // The 120 x 180 template with a longest side of 90 is halved to 60 x 90.
    EXPECT_EQ(services->lastRenderSize, QSize(60, 90));
    EXPECT_FALSE(services->lastRadius);  // sharpening asked, but no global settings loaded
    auto main = platform::MovieInfo::probe(out->urlMain.toLocalFile());
    EXPECT_EQ(main->size, QSize(60, 90));  // the templated frame sets the movie's size
    EXPECT_TRUE(QFile::exists(out->urlPortrait->toLocalFile()));

    // The same size and template without a mask: no cutout comes back, so no portrait movie is
    // reported.
    auto noMask = editor("plain.mp4", VideoBlockEditor::WriteSize::longest(90));
    out = run(noMask, noMask->makeProcessingBlock(false, std::nullopt, std::nullopt, tmpl, false));
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->urlPortrait);
}

TEST_F(BlockTest, SceneIsPreparedOnceAndAFailedSceneLeavesFramesAlone) {
    DudidEzorurScene scene;
    scene._crop = QStringLiteral("photo");
    auto e = editor("scene.mp4", VideoBlockEditor::WriteSize::original());
    auto block = e->makeSceneBlock(scene, QStringLiteral("warm"), tmpl, false);
    ASSERT_TRUE(run(e, block));
    // Six frames went through the block, yet the scene was made a single time. Preparing it anew
    // for each frame would give 6.
    EXPECT_EQ(services->sceneCalls, 1);
    EXPECT_EQ(services->lastCrop, FrameImageServices::Crop::photo);

    services->sceneAvailable = false;
    // The first run left a size here, which would hide whether the second one renders.
    services->lastRenderSize.reset();
    auto frame = testsupport::indexedFrame(3, QSize(160, 120));
    auto e2 = editor("none.mp4", VideoBlockEditor::WriteSize::original());
    // The block is called directly on one frame, with no movie written. A mask is asked for, yet
    // the missing scene leaves the frame as it was, without portrait or template.
    auto [main, portrait] = e2->makeProcessingBlock(true, std::nullopt, scene, tmpl, false)(frame);
    EXPECT_EQ(main, frame);
    EXPECT_FALSE(portrait);
    EXPECT_FALSE(services->lastRenderSize);

    // The other way to fail: the template is tried but gives no picture, and the original frame is
    // kept.
    services->renderFails = true;
    const QImage kept = e2->blockApplyTemplate(tmpl, frame, false);
    EXPECT_EQ(kept, frame);
}

}  // namespace
