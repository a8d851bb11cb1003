#pragma once
// Audio outputs for the program's media players. Without any audio device
// a player gets no output: Qt's FFmpeg back end crashes writing to a sink
// that could not open.

#include <QObject>

class QAudioOutput;

namespace tolva {

// Whether the system lists an audio output device.
bool hasAudioOutputDevice();
// A new output on the default device owned by `parent`; null without one.
QAudioOutput* makeAudioOutputIfAny(QObject* parent);

}  // namespace tolva
