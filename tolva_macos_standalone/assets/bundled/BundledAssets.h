#pragma once
// The program's built-in assets: their file names (the downloader answers
// "BUNDLED:" + a name with the file of that name beside the program) and
// what the build makes of them.

#include <QSize>

namespace tolva::bundledassets {

inline constexpr const char* video = "attractscreen-video.mp4";
inline constexpr const char* textLayer = "attractscreen-textlayer.png";
inline constexpr const char* transparentScene = "transparentScene.png";
inline constexpr const char* names[] = {video, textLayer, transparentScene};

// A fully transparent picture of a portrait full-HD frame.
inline constexpr QSize transparentSceneSize{1080, 1920};
// The default attract screen's text, in the proportions of its layer on a
// 4:3 screen.
inline constexpr QSize textLayerSize{2000, 810};
// An H.264 loop of lights.
inline constexpr QSize videoSize{1280, 720};
inline constexpr int videoFrameRate = 30;
inline constexpr int videoFrames = 180;

}  // namespace tolva::bundledassets
