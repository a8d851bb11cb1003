#pragma once
// The thumbnail, preview, full-size JPEG and EXIF metadata of a CR3 file (an
// ISO base media file with Canon's boxes), from the whole file or its first
// part, without decoding anything. Box readers are views over the input.

#include "TarnwellCore/TransportHelpers/DataReader.h"

#include <QByteArray>
#include <QVariantMap>
#include <exception>
#include <optional>

namespace TarnwellCore {

class CR3Parser {
public:
    static constexpr char CR3ThumbnailImage[] = "thumb";
    static constexpr char CR3PreviewImage[] = "preview";
    static constexpr char CR3LargePreviewImage[] = "largePreview";
    static constexpr char CR3ImageMetadata[] = "metadata";

    class CR3ParsingError : public std::exception {
    public:
        const char* what() const noexcept override { return "invalidFileStructure"; }
    };

    // Byte arrays under the image keys, a dictionary under "metadata"; none
    // when nothing was found. Never throws.
    static std::optional<QVariantMap> extractPreviewAndThumbnail(const QByteArray& data);

    std::optional<QByteArray> previewImageData;
    std::optional<QByteArray> thumbnailImageData;
    std::optional<QVariantMap> metadata;
    // Counted from the start of the input.
    std::optional<std::pair<int64_t, int64_t>> largePreviewRange;

    void parseMovieBox(DataReader& reader);
    void parseUUIDBox(DataReader& reader);
    void parseSampleTableBox(DataReader& reader);
    void parseChildBoxes(DataReader& reader);
    void parseMetadataBox(DataReader& reader);

private:
    static bool sampleDescriptionIsJPEG(DataReader& reader);
};

}  // namespace TarnwellCore
