/*
 * Presents one camera payload through three interfaces: a video format, a universal value to
 * compare, copy and archive, and a raw value for the camera. The static factories give null for
 * data they do not accept. The constructor works out the fields once, and the plain getters only
 * hand them out.
 */
#pragma once
// One value of a Canon camera's video recording format, made from its
// movie-quality data (28, 36 or 40 bytes, told apart by length) and giving
// that data back when the format is set.

#include "TarnwellCore/Canon/TWLCanonInteroperableValue.h"
#include "TarnwellCore/Core/TWLVideoFormatPropertyValue.h"

#include <QByteArray>
#include <QSize>

namespace TarnwellCore {

class TWLCanonVideoFormatDescription : public TWLVideoFormatPropertyValue,
                                       public Exvara::TWLUniversalPropertyValue,
                                       public TWLCanonInteroperableValue {
public:
    // The three lengths must stay different, because the length is the sole key to the layout.
    static constexpr qsizetype movieParam3Length = 28;
    static constexpr qsizetype movieRecordingQualityLength = 36;
    static constexpr qsizetype movieRecordingQualityExLength = 40;
    static constexpr const char* stringsTable = "CanonVideoFormats";

    // By length; none for any other length.
    static std::shared_ptr<TWLCanonVideoFormatDescription> initWithMovieRecordingQualityPayload(const QByteArray& data);
    static std::shared_ptr<TWLCanonVideoFormatDescription> initWithEOSMovieParam3(const QByteArray& data);
    static std::shared_ptr<TWLCanonVideoFormatDescription> initWithEOSMovieRecordingQuality(const QByteArray& data);
    static std::shared_ptr<TWLCanonVideoFormatDescription> initWithEOSMovieRecordingQualityEx(const QByteArray& data);
    // Reads "value" (base64 of the data); none when missing or not a description.
    static std::shared_ptr<TWLCanonVideoFormatDescription> decode(const QJsonObject& coder);

    // TWLVideoFormatPropertyValue
    int64_t frameRate() const override { return frameRate_; }
    QSize frameSize() const override { return frameSize_; }
    int64_t compressionLevel() const override { return compressionLevel_; }
    int64_t commonValue() const override { return NoCommonValue; }
    QString localizedDisplayValue() const override { return localizedDisplayValue_; }
    QString stringValue() const override { return localizedDisplayValue_; }
    QVariant opaqueValue() const override;
    bool isEqual(const TWLPropertyValue& other) const override;
    QString description() const override { return localizedDisplayValue_; }

    // TWLUniversalPropertyValue
    QString succinctDescription() const override { return localizedDisplayValue_; }
    bool isEqual(const Exvara::TWLUniversalPropertyValue& other) const override;
    std::shared_ptr<Exvara::TWLUniversalPropertyValue> copy() const override;
    QString archiveTypeTag() const override { return QStringLiteral("TWLCanonVideoFormatDescription"); }
    void encodeWithCoder(QJsonObject& coder) const override;

    // TWLCanonInteroperableValue
    QVariant rawCanonValue() const override { return rawCanonValue_; }
    const QByteArray& rawData() const { return rawCanonValue_; }

    // Selects the field offsets and the unit of the frame rate in the constructor.
    enum class Layout { MovieParam3, MovieRecordingQuality, MovieRecordingQualityEx };
    // Does not check the length, so the data must already have the size that belongs to the
    // layout; the factories see to that.
    TWLCanonVideoFormatDescription(QByteArray data, Layout layout);

private:
    QByteArray rawCanonValue_;
    // Rounded to whole frames: 29.97 is held as 30, and only the display text keeps the fraction.
    int64_t frameRate_ = 0;
    // Stays 0 for a compression method the constructor does not know.
    int64_t compressionLevel_ = 0;
    QSize frameSize_;
    // Also the key for both isEqual() overloads, so a change of wording can change what counts as
    // equal.
    QString localizedDisplayValue_;
};

}  // namespace TarnwellCore

// Has to stand outside the namespace, with the full type name, to let QVariant carry this pointer
// type.
Q_DECLARE_METATYPE(std::shared_ptr<TarnwellCore::TWLCanonVideoFormatDescription>)
