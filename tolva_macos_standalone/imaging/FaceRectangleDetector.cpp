#include "imaging/FaceRectangleDetector.h"

#include "support/WLog.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace tolva {

namespace {
// Photos are searched at this longest side at most: faces of a kiosk photo
// stay well above the classifier's smallest window there.
constexpr int searchSide = 960;

std::mutex detectorMutex;

cv::CascadeClassifier* classifier() {
    static cv::CascadeClassifier* loaded = [] {
        auto* c = new cv::CascadeClassifier;
        if (!QFile::exists(QString::fromLatin1(faceCascadeFile)) || !c->load(faceCascadeFile)) {
            WLog(QStringLiteral("Face detection: no cascade at ") + QString::fromLatin1(faceCascadeFile));
            delete c;
            return static_cast<cv::CascadeClassifier*>(nullptr);
        }
        return c;
    }();
    return loaded;
}
}  // namespace

std::vector<QRectF> detectFaceRectangles(const QImage& upright) {
    if (upright.isNull()) return {};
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
        cv::CascadeClassifier* c = classifier();
        if (!c) return {};
        c->detectMultiScale(equalised, found, 1.1, 5, 0, cv::Size(24, 24));
    }
    std::vector<QRectF> faces;
    for (const cv::Rect& r : found) faces.emplace_back(r.x / scale, r.y / scale, r.width / scale, r.height / scale);
    return faces;
}

}  // namespace tolva
