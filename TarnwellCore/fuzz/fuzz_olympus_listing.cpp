// Reads the input as a camera's file listing, line by line.
#include "TarnwellCore/Olympus/TWLOlympusFileListingLine.h"

#include <QStringList>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const auto& line : text.split(QLatin1Char('\n'))) {
        const auto entry = TarnwellCore::TWLOlympusFileListingLine::parse(line);
        if (entry && entry->filePath().size() < entry->name.size()) __builtin_trap();
    }
    return 0;
}
