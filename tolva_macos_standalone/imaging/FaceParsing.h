#pragma once
// The face-parsing model: "faceParsing.onnx" in the program's model folder,
// run through OpenCV's dnn module (in the face module). It takes a face
// stretched to 512×512 (RGB, components 0..1, planar) and gives either one
// channel of class numbers or one score channel per class; the result is the
// class map (1, H, W) as int32.
#include "platform/ml/MultiArray.h"

#include <QImage>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tolva {

namespace faces {
class Parser;
}

class FaceParsingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class faceParsing {
public:
    static inline const QString modelFileName = QStringLiteral("faceParsing.onnx");
    static constexpr int inputSide = 512;

    // The model file in the model folder; empty when there is none.
    static QString bundledModelURL();

    // Throws FaceParsingError when the file is missing or not a usable model,
    // or the face module cannot be loaded.
    explicit faceParsing(const QString& path = bundledModelURL());
    ~faceParsing();

    // The class map of the face, scaled to fill the model's input regardless
    // of its aspect ratio; none when the output is not a map. Throws
    // FaceParsingError when the run fails.
    std::optional<platform::ml::MultiArray> prediction(const QImage& face);

private:
    std::unique_ptr<faces::Parser> model;
};

}  // namespace tolva
