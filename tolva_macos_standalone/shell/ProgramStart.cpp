#include "shell/ProgramStart.h"

#include "Actions/Core/ActionProcessor.h"
#include "platform/foundation/Folders.h"
#include "support/FreedMemory.h"

#include <QFile>
#include <QtGlobal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva {

namespace {

// The main thread's larger buffers (the window's back buffer, the picture a
// fade or a shadow paints into, the guest screens' frames) come from the
// heap, and the heap's first stretch is in huge pages where the system
// offers them: a window-sized buffer is then a few page faults, not some
// 1,400, which is most of the first frame's painting where faults are dear.
void keepLargeBuffersInHugePages() {
    constexpr size_t mb = size_t(1) << 20, huge = 2 * mb;
    // glibc's own threshold grows to 32 MB after the first large free; the
    // heap keeps at most 64 MB free at its top (its own limit then as well).
    mallopt(M_MMAP_THRESHOLD, int(32 * mb));
    mallopt(M_TRIM_THRESHOLD, int(64 * mb));
    mallopt(M_TOP_PAD, int(24 * mb));
    // A block that grows the heap by about 48 MB and stays free.
    void* volatile block = std::malloc(24 * mb);
    auto* const start = static_cast<char*>(block);
    auto* const end = static_cast<char*>(sbrk(0));
    // Only when the block lies just below the break, that is in the heap.
    if (start && start < end && size_t(end - start) <= 64 * mb) {
        const auto from = (reinterpret_cast<uintptr_t>(start) + huge - 1) & ~uintptr_t(huge - 1);
        const auto to = reinterpret_cast<uintptr_t>(end) & ~uintptr_t(huge - 1);
        // Advice only: without huge pages nothing changes.
        if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
    std::free(block);
}

}  // namespace

bool allowWebPagesAsRoot(bool runsAsRoot) {
    if (!runsAsRoot || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) return false;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    std::fprintf(stderr, "tolva: running as root, web pages run without the web engine's sandbox (it cannot start as root)\n");
    return true;
}

void prepareProgramProcess() {
    limitHeapArenas();
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    allowWebPagesAsRoot(::geteuid() == 0);
    keepLargeBuffersInHugePages();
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
