/*
 * Draws an artificial person and its mask pixel by pixel. regionAt tells which part of the figure
 * a point belongs to and colourOf gives that part's colour; both public functions map their pixels
 * into the same 256-unit figure space. personPicture adds seeded noise and a choice of background
 * and stores BGR bytes, while fixedModelInput uses no random numbers and stores RGB floats.
 */
#include "testsupport/ml/PersonFigures.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace testsupport {

namespace {

enum Region { none, body, neck, head, hair, eye, mouth };

// Region at figure coordinates (X, Y), 0..256 high, centre at X = 128.
Region regionAt(double X, double Y)
{
    auto sq = [](double v) { return v * v; };
    // The first match wins, so the order is front to back: eyes and mouth lie inside the head's
    // ellipse and would vanish if it were tested first.
    if (sq(X - 113) + sq(Y - 95) < 16 || sq(X - 143) + sq(Y - 95) < 16) return eye;
    if (std::abs(X - 128) < 12 && std::abs(Y - 122) < 3) return mouth;
    // A slightly larger ellipse than the head's, cut to its top and sides: (128, 70) is hair,
    // (128, 110) falls through to the head.
    if (sq((X - 128) / 42.0) + sq((Y - 92) / 50.0) <= 1 && (Y < 80 || std::abs(X - 128) > 32)) return hair;
    if (sq((X - 128) / 38.0) + sq((Y - 100) / 48.0) <= 1) return head;
    if (std::abs(X - 128) < 16 && Y > 130 && Y < 175) return neck;
    // The ellipse's centre lies below the frame, so just the shoulders show, from Y = 170 down;
    // the neck reaches almost to 175 and leaves no gap.
    if (sq((X - 128) / 105.0) + sq((Y - 270) / 100.0) <= 1) return body;
    return none;
}

// RGB of a region before shading.
cv::Vec3d colourOf(Region region)
{
    switch (region) {
    case body: return {0.3, 0.35, 0.5};
    case neck: return {0.8, 0.6, 0.5};
    case head: return {0.9, 0.7, 0.58};
    case hair: return {0.25, 0.17, 0.1};
    case eye: return {0.1, 0.1, 0.1};
    case mouth: return {0.6, 0.2, 0.2};
    case none: break;
    }
    return {0.5, 0.5, 0.5};
}

bool shaded(Region region) { return region == body || region == neck || region == head || region == hair; }

}  // namespace

FigurePicture personPicture(cv::Size size, FigureBackground background, bool person, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::uniform_int_distribution<int> channel(0, 255);
    FigurePicture picture{cv::Mat(size, CV_8UC3), cv::Mat(size, CV_8UC1, cv::Scalar(0))};
    // Busy background: 16×16 pixel tiles of random colours.
    const int tile = 16;
    // Rounded up so that a partial tile covers the edge: a width of 100 needs 7 tiles.
    cv::Mat tiles((size.height + tile - 1) / tile, (size.width + tile - 1) / tile, CV_8UC3);
    for (auto it = tiles.begin<cv::Vec3b>(); it != tiles.end<cv::Vec3b>(); ++it)
        *it = cv::Vec3b(uchar(channel(random)), uchar(channel(random)), uchar(channel(random)));
    const double unit = size.height / 256.0;
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            // Both axes use the height's scale, so the figure keeps its proportions in a frame of
            // another shape.
            const double X = (x - size.width / 2.0) / unit + 128.0, Y = y / unit;
            const Region region = person ? regionAt(X, Y) : none;
            cv::Vec3b& px = picture.bgr.at<cv::Vec3b>(y, x);
            if (region == none) {
                if (background == FigureBackground::busy) px = tiles.at<cv::Vec3b>(y / tile, x / tile);
                else px = background == FigureBackground::black ? cv::Vec3b(0, 0, 0) : cv::Vec3b(128, 128, 128);
                continue;
            }
            picture.mask.at<uchar>(y, x) = 255;
            cv::Vec3d rgb = colourOf(region);
            if (shaded(region)) {
                // Light falls off from 1 at the origin to 0.65 at X = Y = 256.
                const double s = (1.0 - 0.25 * Y / 256.0 - 0.1 * X / 256.0) * (1.0 + noise(random));
                rgb *= s;
            }
            for (int c = 0; c < 3; ++c) px[2 - c] = cv::saturate_cast<uchar>(std::clamp(rgb[c], 0.0, 1.0) * 255.0);
        }
    }
    return picture;
}

cv::Mat fixedModelInput(int h, int w)
{
    cv::Mat input(h, w, CV_32FC3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Here each axis has its own scale: an input that is not square stretches the figure.
            const double X = x * 256.0 / w, Y = y * 256.0 / h;
            const Region region = regionAt(X, Y);
            cv::Vec3d rgb = colourOf(region);
            if (shaded(region)) {
                const double s = (1.0 - 0.25 * Y / 256.0 - 0.1 * X / 256.0) * (1.0 + 0.05 * std::sin(0.7 * X) * std::cos(1.3 * Y));
                for (int c = 0; c < 3; ++c) rgb[c] = std::clamp(rgb[c] * s, 0.0, 1.0);
            }
            input.at<cv::Vec3f>(y, x) = cv::Vec3f(float(rgb[0]), float(rgb[1]), float(rgb[2]));
        }
    }
    return input;
}

}  // namespace testsupport
