/*
 * Creates a Qt audio output only when the system has a default output device, and returns null
 * otherwise.
 */
#include "video/AudioOutputs.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>

namespace tolva {

bool hasAudioOutputDevice() { return !QMediaDevices::defaultAudioOutput().isNull(); }

QAudioOutput* makeAudioOutputIfAny(QObject* parent) {
    if (!hasAudioOutputDevice()) return nullptr;
    return new QAudioOutput(parent);
}

}  // namespace tolva
