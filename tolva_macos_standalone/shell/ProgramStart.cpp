#include "shell/ProgramStart.h"

#include "Actions/Core/ActionProcessor.h"
#include "platform/foundation/Folders.h"

#include <QFile>
#include <QtGlobal>
#include <sys/stat.h>

namespace tolva {

void prepareProgramProcess() {
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

void makeProgramFoldersPrivate() {
    for (const QString& folder :
         {platform::Folders::applicationSupport(), platform::Folders::caches(), platform::Folders::config()}) {
        const QByteArray name = QFile::encodeName(folder);
        struct stat st {};
        // A link is left as it is: it leads elsewhere.
        if (::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0)
            ::chmod(name.constData(), 0700);
    }
}

AppContext::Options programContextOptions() {
    AppContext::Options options;
    options.actionProcessor = Actions::ActionProcessor::makeStandard();
    return options;
}

}  // namespace tolva
