#pragma once
// What the re-encoder's frame blocks need of image processing: the picture
// pipeline (look and person cut-out), scene preparation, compositing over a
// scene, looks and template rendering. The image-processing area provides
// the program's implementation through setShared(); until then there is none
// and the blocks leave frames as they are.

#include "model/DudidEzorurScene.h"
#include "model/Template.h"

#include <QImage>
#include <QString>
#include <memory>
#include <optional>

namespace tolva {

class FrameImageServices {
public:
    enum class Crop { scene, photo, none };
    struct Processed {
        QImage picture;                // the look applied
        std::optional<QImage> cutout;  // the person on transparency
    };

    virtual ~FrameImageServices() = default;
    virtual Processed processImage(const QImage& image, bool createMaskData, const std::optional<QString>& filter) = 0;
    virtual std::optional<QImage> processScene(QSize extent, const DudidEzorurScene& scene,
                                               const std::optional<QString>& filter) = 0;
    virtual std::optional<QImage> compositeOverScene(const QImage& subject, const QImage& scene, Crop crop) = 0;
    virtual std::optional<QImage> applyFilter(const QString& filter, const QImage& image) = 0;
    // The template's layers around `media`, at `size`; none when rendering fails.
    virtual std::optional<QImage> renderTemplate(const Template& tmpl, const QImage& media, QSize size,
                                                 std::optional<double> sharpenRadius,
                                                 std::optional<double> sharpenAmount) = 0;

    static std::shared_ptr<FrameImageServices> shared();
    static void setShared(std::shared_ptr<FrameImageServices> services);
};

// "scene" and "photo" name their modes; anything else is none.
FrameImageServices::Crop cropMode(const std::optional<QString>& crop);

}  // namespace tolva
