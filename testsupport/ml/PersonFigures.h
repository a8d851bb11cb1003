#pragma once
// A head-and-shoulders figure drawn from ellipses, shaded and textured, with
// its exact mask. Coordinates are in units of 1/256 of the frame height,
// centred horizontally.
#include <opencv2/core.hpp>

namespace testsupport {

enum class FigureBackground { plainGrey, busy, black };

struct FigurePicture {
    cv::Mat bgr;   // CV_8UC3
    cv::Mat mask;  // CV_8UC1, 255 on the figure
};

// With person false, only the background.
FigurePicture personPicture(cv::Size size, FigureBackground background, bool person = true, unsigned seed = 1);

// The fixed model input of the segmentation reference fixture: RGB floats
// 0..1, h×w×3, the figure without noise on grey (see
// platform/tests/ml/segmentation_reference.py, which computes the same).
cv::Mat fixedModelInput(int h, int w);

}  // namespace testsupport
