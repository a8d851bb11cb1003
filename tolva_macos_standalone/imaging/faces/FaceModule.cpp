/*
 * Finds faces with an OpenCV cascade and labels face pixels with an ONNX network, both reached
 * through the function table that the exported entry returns. openParser() wraps a loaded network
 * in a DnnParser, whose predict() reduces the output to one class per pixel. The cascade is shared
 * and guarded by a mutex. A parser has no lock and predict() changes its network, so calls on one
 * parser must not overlap.
 */
#include "imaging/faces/FaceModule.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace tolva::faces {
namespace {

class DnnParser : public Parser {
public:
    explicit DnnParser(cv::dnn::Net net) : model(std::move(net)) {}

    std::optional<platform::ml::MultiArray> predict(const QImage& face, int side, std::string& error) override {
        const QImage rgb = face.convertToFormat(QImage::Format_RGB888);
        // Borrows the pixels of rgb, which must outlive the view. The row length is passed because
        // QImage pads rows to 4 bytes: 5 pixels take 15 bytes in a row of 16.
        const cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()), size_t(rgb.bytesPerLine()));
        // Scale-fill: the whole face stretched to the input.
        const cv::Mat blob = cv::dnn::blobFromImage(view, 1.0 / 255.0, cv::Size(side, side), cv::Scalar(), false, false, CV_32F);
        cv::Mat out;
        try {
            model.setInput(blob);
            out = model.forward();
        } catch (const cv::Exception& e) {
            error = e.what();
            return std::nullopt;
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
        // The scores are read as raw floats below, so another element type must be turned away
        // here.
        if (out.type() != CV_32F || channels < 1 || h < 1 || w < 1) return std::nullopt;
        platform::ml::MultiArray map({1, h, w}, platform::ml::MultiArray::DataType::int32);
        int32_t* classes = map.data<int32_t>();
        const float* scores = out.ptr<float>();
        const size_t plane = size_t(h) * w;
        for (size_t p = 0; p < plane; ++p) {
            if (channels == 1) {
                // The channel already holds class numbers as floats; rounding makes 2.9999 class 3
                // instead of 2.
                classes[p] = int32_t(std::lround(scores[p]));
                continue;
            }
            // Scores lie plane after plane: in a 4 x 4 map, class 2 at pixel 5 is at 2 * 16 + 5 =
            // 37. The strict comparison leaves a tie with the lower class.
            int best = 0;
            for (int c = 1; c < channels; ++c)
                if (scores[size_t(c) * plane + p] > scores[size_t(best) * plane + p]) best = c;
            classes[p] = best;
        }
        return map;
    }

private:
    cv::dnn::Net model;
};

std::unique_ptr<Parser> openParser(const std::string& path, std::string& error) {
    cv::dnn::Net net;
    try {
        net = cv::dnn::readNetFromONNX(path);
    } catch (const cv::Exception& e) {
        error = e.what();
        return nullptr;
    }
    if (net.empty()) {
        error = "empty model " + path;
        return nullptr;
    }
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return std::make_unique<DnnParser>(std::move(net));
}

std::mutex detectorMutex;

// The cascade, loaded once; null when the file cannot be.
cv::CascadeClassifier* classifier(const char* file) {
    // The first call's file decides for the life of the process: later calls get the same cascade,
    // or the same null, whatever file they name. Callers hold detectorMutex while they use it.
    static cv::CascadeClassifier* loaded = [file] {
        auto* c = new cv::CascadeClassifier;
        if (!QFile::exists(QString::fromLatin1(file)) || !c->load(file)) {
            delete c;
            return static_cast<cv::CascadeClassifier*>(nullptr);
        }
        return c;
    }();
    return loaded;
}

std::vector<QRectF> detectFaces(const QImage& upright, const char* cascadeFile, int searchSide, bool& cascadeMissing) {
    cascadeMissing = false;
    // Large pictures are shrunk, small ones never enlarged. With searchSide 1000, a 4000 x 3000
    // picture is searched at 1000 x 750 (scale 0.25), and a face found at x = 100 is returned at
    // 400.
    const double scale = std::min(1.0, double(searchSide) / std::max(upright.width(), upright.height()));
    QImage grey = upright.convertToFormat(QImage::Format_Grayscale8);
    if (scale < 1.0) grey = grey.scaled(std::max(1, int(grey.width() * scale)), std::max(1, int(grey.height() * scale)),
                                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    cv::Mat view(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.constBits()), size_t(grey.bytesPerLine()));
    cv::Mat equalised;
    cv::equalizeHist(view, equalised);
    std::vector<cv::Rect> found;
    {
        std::lock_guard lock(detectorMutex);
        cv::CascadeClassifier* c = classifier(cascadeFile);
        if (!c) {
            cascadeMissing = true;
            return {};
        }
        // The smallest face is 24 x 24 in the searched picture, so 96 x 96 in the original at
        // scale 0.25.
        c->detectMultiScale(equalised, found, 1.1, 5, 0, cv::Size(24, 24));
    }
    std::vector<QRectF> faces;
    for (const cv::Rect& r : found) faces.emplace_back(r.x / scale, r.y / scale, r.width / scale, r.height / scale);
    return faces;
}

const Api api{openParser, detectFaces};

}  // namespace
}  // namespace tolva::faces

// C linkage keeps the symbol name unmangled, so it can be looked up by moduleEntryName. The table
// is static and must not be used after the module is unloaded.
extern "C" __attribute__((visibility("default"))) const tolva::faces::Api* tolvaFaceModule() { return &tolva::faces::api; }
