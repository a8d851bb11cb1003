#include "imaging/FaceRectangleDetector.h"

#include "imaging/faces/FaceModule.h"
#include "support/ProgramModules.h"
#include "support/WLog.h"

#include <atomic>

namespace tolva {

namespace {
// Photos are searched at this longest side at most: faces of a kiosk photo
// stay well above the classifier's smallest window there.
constexpr int searchSide = 960;
}  // namespace

std::vector<QRectF> detectFaceRectangles(const QImage& upright) {
    if (upright.isNull()) return {};
    static std::atomic_flag told = ATOMIC_FLAG_INIT;
    QString loadError;
    const auto* module = programModuleApi<faces::Api>(faces::moduleFileName, faces::moduleEntryName, &loadError);
    if (!module) {
        if (!told.test_and_set()) WLog(QStringLiteral("Face detection: cannot load the face module: ") + loadError);
        return {};
    }
    bool cascadeMissing = false;
    std::vector<QRectF> faces = module->detectFaces(upright, faceCascadeFile, searchSide, cascadeMissing);
    if (cascadeMissing && !told.test_and_set())
        WLog(QStringLiteral("Face detection: no cascade at ") + QString::fromLatin1(faceCascadeFile));
    return faces;
}

}  // namespace tolva
