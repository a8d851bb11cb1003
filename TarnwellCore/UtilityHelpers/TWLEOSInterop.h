#pragma once
// The HEIF-to-JPEG step of the Canon camera code: HEIF (or any image) data
// as a JPEG of at most 4000 px on its longest side.

#include <QByteArray>
#include <optional>

namespace TarnwellCore {

class TWLEOSInterop {
public:
    // None unless the result decodes as an image.
    static std::optional<QByteArray> createJpegData(const QByteArray& bytes);
};

}  // namespace TarnwellCore
