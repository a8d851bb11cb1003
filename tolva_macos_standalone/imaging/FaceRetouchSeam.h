#pragma once
// Face detection and the beauty retouch of still photos, as the still
// pipeline asks for them. Filled by the owner of the beauty filter; empty
// until then: no faces are found and photos continue unretouched.

#include <QImage>
#include <QRectF>
#include <functional>
#include <optional>
#include <vector>

namespace tolva {

struct FaceRetouchSeam {
    // Face rectangles of an upright photo, in pixels from the top-left.
    using DetectFaces = std::function<std::vector<QRectF>(const QImage& upright)>;
    // The retouched photo, or none to keep it as it is; options are the
    // beauty filter's option bits.
    using Retouch = std::function<std::optional<QImage>(const QImage& photo, quint32 options,
                                                        const std::vector<QRectF>& faces, float intensity)>;

    static void set(DetectFaces detectFaces, Retouch retouch);
    static DetectFaces detectFaces();
    static Retouch retouch();
};

}  // namespace tolva
