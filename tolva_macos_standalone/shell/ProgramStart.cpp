#include "shell/ProgramStart.h"

#include "Actions/Core/ActionProcessor.h"

#include <QtGlobal>

namespace tolva {

void prepareProgramProcess() {
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

AppContext::Options programContextOptions() {
    AppContext::Options options;
    options.actionProcessor = Actions::ActionProcessor::makeStandard();
    return options;
}

}  // namespace tolva
