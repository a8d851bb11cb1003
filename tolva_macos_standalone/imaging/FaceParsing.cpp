#include "imaging/FaceParsing.h"

#include "platform/ml/ModelFolder.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace tolva {

QString faceParsing::bundledModelURL() { return platform::ml::modelFile(modelFileName); }

faceParsing::faceParsing(const QString& path)
{
    if (path.isEmpty()) throw FaceParsingError("faceParsing: no model file " + modelFileName.toStdString());
    try {
        model = cv::dnn::readNetFromONNX(path.toStdString());
    } catch (const cv::Exception& error) {
        throw FaceParsingError(std::string("faceParsing: ") + error.what());
    }
    if (model.empty()) throw FaceParsingError("faceParsing: empty model " + path.toStdString());
    model.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    model.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
}

std::optional<platform::ml::MultiArray> faceParsing::prediction(const QImage& face)
{
    if (face.isNull()) throw FaceParsingError("faceParsing: empty face image");
    const QImage rgb = face.convertToFormat(QImage::Format_RGB888);
    const cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()), size_t(rgb.bytesPerLine()));
    // Scale-fill: the whole face stretched to the input.
    const cv::Mat blob = cv::dnn::blobFromImage(view, 1.0 / 255.0, cv::Size(inputSide, inputSide), cv::Scalar(), false, false, CV_32F);
    cv::Mat out;
    try {
        model.setInput(blob);
        out = model.forward();
    } catch (const cv::Exception& error) {
        throw FaceParsingError(std::string("faceParsing: ") + error.what());
    }
    // (1, C, H, W), (C, H, W) or (H, W): one channel holds classes, more hold scores.
    int channels = 1, h = 0, w = 0;
    if (out.dims == 4 && out.size[0] == 1) {
        channels = out.size[1]; h = out.size[2]; w = out.size[3];
    } else if (out.dims == 3) {
        channels = out.size[0]; h = out.size[1]; w = out.size[2];
    } else if (out.dims == 2) {
        h = out.size[0]; w = out.size[1];
    } else {
        return std::nullopt;
    }
    if (out.type() != CV_32F || channels < 1 || h < 1 || w < 1) return std::nullopt;
    platform::ml::MultiArray map({1, h, w}, platform::ml::MultiArray::DataType::int32);
    int32_t* classes = map.data<int32_t>();
    const float* scores = out.ptr<float>();
    const size_t plane = size_t(h) * w;
    for (size_t p = 0; p < plane; ++p) {
        if (channels == 1) {
            classes[p] = int32_t(std::lround(scores[p]));
            continue;
        }
        int best = 0;
        for (int c = 1; c < channels; ++c)
            if (scores[size_t(c) * plane + p] > scores[size_t(best) * plane + p]) best = c;
        classes[p] = best;
    }
    return map;
}

}  // namespace tolva
