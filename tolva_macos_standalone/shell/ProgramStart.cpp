#include "shell/ProgramStart.h"

#include "Actions/Core/ActionProcessor.h"
#include "assets/DownloadManager.h"
#include "backend/EmbeddedBackend.h"
#include "guest/ExitPasscodePrompt.h"
#include "guest/GuestExperiencePrintCopiesCardViewController.h"
#include "guestsession/ActionDelegate.h"
#include "imaging/LayerFrameServices.h"
#include "operator/EventSettingsPages.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"

#include <QLabel>
#include <QLineEdit>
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

void installProgramServices() {
    EmbeddedBackend::installAccountSession();
    ActionDelegate::install();
    DownloadManager::installSeams();
    installEventSettingsPages();
    GuestExperiencePrintCopiesCardViewController::install();
    ExitPasscodePrompt::installSeam();
    // Re-encoded movies get their looks, scenes and templates.
    LayerFrameServices::installIfNone();
}

}  // namespace tolva
