#pragma once
// What the face module ("tolva-faces.so", OpenCV's dnn and objdetect) offers
// the program. The program loads it on first use, so that a start that never
// looks for faces does not load those libraries.

#include "platform/ml/MultiArray.h"

#include <QImage>
#include <QRectF>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolva::faces {

inline constexpr const char* moduleFileName = "tolva-faces.so";
inline constexpr const char* moduleEntryName = "tolvaFaceModule";

// A face-parsing network, read from its ONNX file.
class Parser {
public:
    virtual ~Parser() = default;
    // The class map (1, H, W) as int32 of the face stretched to `side`
    // squared; none when the output is not a map. `error` is set, and none
    // returned, when the run fails.
    virtual std::optional<platform::ml::MultiArray> predict(const QImage& face, int side, std::string& error) = 0;
};

struct Api {
    // Null, with `error` set, when the file is not a usable model.
    std::unique_ptr<Parser> (*openParser)(const std::string& path, std::string& error);
    // Frontal faces of an upright picture, in its pixels, searched at
    // `searchSide` at most; `cascadeMissing` is set when the cascade file
    // cannot be loaded.
    std::vector<QRectF> (*detectFaces)(const QImage& upright, const char* cascadeFile, int searchSide,
                                       bool& cascadeMissing);
};

}  // namespace tolva::faces
