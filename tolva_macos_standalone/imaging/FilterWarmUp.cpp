#include "imaging/FilterWarmUp.h"

#include "imaging/CIFilterVendor.h"
#include "imaging/FaceRectangleDetector.h"
#include "imaging/FaceRetouchSeam.h"
#include "imaging/MTFilterManager.h"
#include "imaging/PersonMatteProvider.h"
#include "imaging/PersonSegmentation.h"

namespace tolva {

void warmUpFilterServices() {
    CIFilterVendor::registerFilters();
    MTFilterManager::shared();
    // The still and frame pipelines take their mattes, faces and retouch
    // from the segmentation, face detection and beauty services.
    setPersonMatteProvider([](const QImage& image, PersonSegmentationQuality) { return segmentedPersonMatte(image); });
    FaceRetouchSeam::set(detectFaceRectangles, glamRetouch);
}

}  // namespace tolva
