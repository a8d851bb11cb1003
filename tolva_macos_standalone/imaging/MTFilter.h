#pragma once
// A numbered look: a fragment function of the look kernels with its lookup
// images, run over one input image at a strength. One filter per image.

#include "platform/imaging/Pipeline.h"

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace tolva {

class MTFilter {
public:
    virtual ~MTFilter() = default;

    float strength = 1.0f;
    std::optional<platform::PipelineImage> inputImage;
    quint32 outputPixelFormat = 0;  // 0: the pipeline's choice

    // The look's fragment function; empty in the base.
    virtual QString fragmentFunctionName() const { return {}; }
    // Texture key -> file name in the "FilterAssets" bundle; none in the base.
    virtual QList<QPair<QString, QString>> lookupImageNames() const { return {}; }

    // The input with the look, textures bound in ascending key order (empty
    // names skipped), output of the input's size; none without an input or
    // when a lookup image or the kernel is missing.
    virtual std::optional<platform::PipelineImage> outputImage() const;
    // The fragment function by name; empty when there is none.
    virtual platform::FragmentFunction kernel() const;
};

}  // namespace tolva
