#pragma once
// Shrinks a freshly downloaded image in place when a side exceeds
// maxImageDimension: longer side 3088, PNG when the asset's key ends in "png",
// else JPEG at the downloaded-asset quality. Anything else is left as it came.
// The file moves to "resizing-<name>" in the downloads folder while it is
// looked at and always goes back to its place, unless it was rewritten there.

#include <QString>

namespace tolva {

class DownloadedImageDownscaler {
public:
    static constexpr double maxImageDimension = 3088.0;

    // `file` lies below `folder`; true when a file is in its place afterwards.
    static bool downscaleIfNeeded(const QString& folder, const QString& key, const QString& file);
};

}  // namespace tolva
