/*
 * Turns the two XML documents a camera sends into plain fields and a map of endpoints while the
 * object is constructed; the const methods afterwards only read that state. The queries for modes
 * and sizes walk from endpoint to command to value to subcommand and give none as soon as a link
 * is missing. The largest-size methods build on those lists: they compare the offered strings as
 * numbers but return the winner exactly as the camera wrote it.
 */
#include "TarnwellCore/Olympus/TWLOlympusDeviceInfo.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"

#include <QRegularExpression>

namespace TarnwellCore {

namespace {

// A document without a root counts as failed too, so callers may use root() unchecked once they
// hold a result. On failure they return early and their fields keep the defaults.
std::optional<TWLXMLDocument> parsedOrLogged(const QByteArray& data) {
    auto document = TWLXMLDocument::parse(data);
    if (!document || !document->root()) {
        TWLLog::log(TWLLogFlag::Error, __FILE__, QStringLiteral("XML parsing failed: not well-formed XML"));
        return std::nullopt;
    }
    return document;
}

// Leading decimal digits; 0 for none.
uint64_t leadingNumber(const QString& text) {
    uint64_t value = 0;
    for (const QChar c : text.trimmed()) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
        // Stops while another digit, even a 9, would still fit, so the value cannot wrap around;
        // an overlong number yields the digits read so far.
        if (value > (UINT64_MAX - 9) / 10) return value;
        value = value * 10 + uint64_t(c.unicode() - '0');
    }
    return value;
}

// Keeps two cases apart: none when the command is missing, an empty list when the command exists
// but names no values.
std::optional<QStringList> values(const TWLOlympusCommandInfo* command) {
    if (!command) return std::nullopt;
    QStringList result;
    for (const auto& parameter : command->validValues()) result.append(parameter.value());
    return result;
}

}  // namespace

TWLOlympusDeviceInfo::TWLOlympusDeviceInfo(const QByteArray& cameraInfoPayload, const QByteArray& commandListPayload,
                                           const std::optional<QString>& uniqueIdentifierString, const QString& host) {
    parseCommandListData(commandListPayload);
    parseCameraInfo(cameraInfoPayload);
    host_ = host;
    manufacturer_ = QStringLiteral("Olympus");
    // These fallbacks must follow both parse calls, since a zero here means that the camera gave
    // no usable count.
    if (totalSlotCount_ == 0) totalSlotCount_ = 1;
    if (inUseSlotCount_ == 0) inUseSlotCount_ = 1;
    if (serialNumber_.isEmpty() && uniqueIdentifierString && !uniqueIdentifierString->isEmpty())
        serialNumber_ = *uniqueIdentifierString;
    // The last resort needs the model from the camera information and the version from the command
    // list, so both must be parsed by now. Model "X1 II" with version "4.1" gives "OlympusX1
    // IIv4.1", which is not unique between two cameras of the same model and firmware.
    if (serialNumber_.isEmpty()) serialNumber_ = manufacturer_ + model_ + QLatin1Char('v') + version_;
}

void TWLOlympusDeviceInfo::parseCommandListData(const QByteArray& data) {
    const auto document = parsedOrLogged(data);
    if (!document) return;
    const auto root = document->root();
    if (const auto version = root.firstChild("version")) version_ = version.text().trimmed();
    for (const auto& support : root.children("support"))
        if (const auto function = support.attribute("func")) supportedCameraFunctions_.append(*function);
    QMap<QString, TWLOlympusEndpointInfo> endpoints;
    for (const auto& cgi : root.children("cgi")) {
        TWLOlympusEndpointInfo endpoint(cgi);
        // A later cgi element with the same name replaces the earlier one.
        endpoints.insert(endpoint.name(), endpoint);
    }
    endpoints_ = endpoints;
}

void TWLOlympusDeviceInfo::parseCameraInfo(const QByteArray& data) {
    const auto document = parsedOrLogged(data);
    if (!document) return;
    const auto root = document->root();
    if (const auto model = root.firstChild("model")) {
        static const QRegularExpression spacedMark(QStringLiteral(" Mark "), QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression mark(QStringLiteral("Mark"), QRegularExpression::CaseInsensitiveOption);
        QString text = model.text();
        // The spaced form is closed up first so that both spellings end alike: "X1 Mark II"
        // becomes "X1MarkII" and then "X1 II", as "X1MarkII" does. With the second replacement
        // alone, the spaced form would keep three spaces.
        text.replace(spacedMark, QStringLiteral("Mark"));
        text.replace(mark, QStringLiteral(" "));
        model_ = text;
    }
    if (const auto list = root.firstChild("SerialNumberList"))
        if (const auto serial = list.firstChild("Serial1")) serialNumber_ = serial.text();
    // A camera that does not say counts as having two slots.
    const auto doubleSlot = root.firstChild("DoubleslotSupport");
    // This applies only to a document that parsed; after a failed parse the flag keeps its initial
    // false.
    supportsDoubleSlot_ = !doubleSlot || doubleSlot.text().compare(QLatin1String("available"), Qt::CaseInsensitive) == 0;
    if (const auto slotText = root.firstChild("extmediaslot")) {
        const QStringList pieces = slotText.text().split(QLatin1Char('/'));
        if (pieces.size() == 2) {
            // The text reads as used/total, so "1/2" means one slot in use of two. The clamp keeps
            // a huge number from turning negative in the signed field, and a piece without leading
            // digits gives 0, which the constructor raises to 1.
            inUseSlotCount_ = int64_t(std::min<uint64_t>(leadingNumber(pieces[0]), INT64_MAX));
            totalSlotCount_ = int64_t(std::min<uint64_t>(leadingNumber(pieces[1]), INT64_MAX));
        }
    }
}

// The pointer refers into endpoints_ and must not outlive this object.
const TWLOlympusEndpointInfo* TWLOlympusDeviceInfo::endpointWithName(const QString& name) const {
    const auto it = endpoints_.constFind(name);
    return it == endpoints_.constEnd() ? nullptr : &*it;
}

const TWLOlympusCommandInfo* TWLOlympusDeviceInfo::modeCommand() const {
    const auto* endpoint = endpointWithName(QStringLiteral("switch_cammode.cgi"));
    return endpoint ? endpoint->commandWithName(QStringLiteral("mode")) : nullptr;
}

std::optional<QStringList> TWLOlympusDeviceInfo::supportedModes() const { return values(modeCommand()); }

// The sizes hang below one particular mode: switch_cammode.cgi, mode, the value "rec", then its
// subcommand "lvqty".
std::optional<QStringList> TWLOlympusDeviceInfo::supportedLiveViewSizes() const {
    const auto* command = modeCommand();
    const auto* rec = command ? command->validParameterWithValue(QStringLiteral("rec")) : nullptr;
    return values(rec ? rec->subCommandNamed(QStringLiteral("lvqty")) : nullptr);
}

std::optional<QStringList> TWLOlympusDeviceInfo::supportedImagePreviewSizes() const {
    const auto* endpoint = endpointWithName(QStringLiteral("get_resizeimg.cgi"));
    const auto* command = endpoint ? endpoint->commandWithName(QStringLiteral("DIR")) : nullptr;
    // front() below needs at least one value. Only the first DIR value is consulted for its sizes.
    if (!command || command->validValues().empty()) return std::nullopt;
    return values(command->validValues().front().subCommandNamed(QStringLiteral("size")));
}

std::optional<QString> TWLOlympusDeviceInfo::largestSupportedLiveViewSizeUnderTotalPixelSize(uint64_t limit) const {
    const auto sizes = supportedLiveViewSizes();
    if (!sizes) return std::nullopt;
    std::optional<QString> best;
    uint64_t bestPixels = 0;
    for (const auto& size : *sizes) {
        const QStringList pieces = size.split(QLatin1Char('x'));
        if (pieces.size() != 2) continue;
        const uint64_t width = leadingNumber(pieces[0]), height = leadingNumber(pieces[1]);
        // Skips a size whose product would not fit in 64 bits; the test for zero width protects
        // the division.
        if (width != 0 && height > UINT64_MAX / width) continue;
        const uint64_t pixels = width * height;
        // With a limit of 1000000, "0640x0480" counts 307200 pixels and qualifies, while
        // "1280x0960" counts 1228800 and does not. The strict comparison keeps the first of equal
        // sizes and never picks one of zero pixels.
        if (pixels > bestPixels && pixels <= limit) best = size, bestPixels = pixels;
    }
    return best;
}

std::optional<QString> TWLOlympusDeviceInfo::largestSupportedLiveViewSize() const {
    return largestSupportedLiveViewSizeUnderTotalPixelSize(UINT64_MAX);
}

std::optional<QString> TWLOlympusDeviceInfo::suggestedLiveViewSize() const {
    return largestSupportedLiveViewSizeUnderTotalPixelSize(1000000);
}

// Ranks by the leading number alone, so anything after the first non-digit, such as a height,
// plays no part; sizes that start with no digits are never chosen.
std::optional<QString> TWLOlympusDeviceInfo::largestSupportedImagePreviewSize() const {
    const auto sizes = supportedImagePreviewSizes();
    if (!sizes) return std::nullopt;
    std::optional<QString> best;
    uint64_t bestValue = 0;
    for (const auto& size : *sizes)
        if (const uint64_t value = leadingNumber(size); value > bestValue) best = size, bestValue = value;
    return best;
}

QString TWLOlympusDeviceInfo::description() const {
    return QStringLiteral("%1 v%2 at %3").arg(model_, version_, host_);
}

}  // namespace TarnwellCore
