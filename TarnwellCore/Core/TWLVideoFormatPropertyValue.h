#pragma once

#include "TarnwellCore/Core/TWLPropertyValue.h"

#include <QMetaType>
#include <QSize>

namespace TarnwellCore {

class TWLVideoFormatPropertyValue : public virtual TWLPropertyValue {
public:
    virtual int64_t frameRate() const = 0;  // frames per second
    virtual QSize frameSize() const = 0;    // pixels
    virtual int64_t compressionLevel() const = 0;
};

}  // namespace TarnwellCore

// A camera's raw video-format value, as carried in a QVariant.
Q_DECLARE_METATYPE(std::shared_ptr<TarnwellCore::TWLVideoFormatPropertyValue>)
