/*
 * Turns the camera's capability XML into a value object and maps command and feature words to
 * enums and back. fromData checks the document step by step and gives up at the first missing
 * part, then collects the words it recognises through lookUp. Both directions share the two text
 * tables, so the position of a word in its table is the value of its enumerator.
 */
#include "TarnwellCore/Panasonic/PanasonicDeviceCapabilities.h"

#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"

#include <array>

namespace TarnwellCore {

namespace {

using Command = PanasonicDeviceCapabilities::CameraCommand;
using Spec = PanasonicDeviceCapabilities::CameraSpec;

// Entries stand in the order of the CameraCommand enumerators, as rawValue indexes with the
// enumerator and lookUp casts the index back: "wide-fast" is at 3, which is wideFast. Reordering
// one side alone would silently change meanings.
constexpr std::array<const char*, 5> commandTexts{"tele-normal", "tele-fast", "wide-normal", "wide-fast", "4kphoto_marking"};
constexpr std::array<const char*, 9> specTexts{"touch_command_auto",       "oneshot_af_enable",
                                               "setting_play_sort_mode_enable", "af_size_change_pinch",
                                               "long_expo_disp_T",         "geotag_add_enable",
                                               "peaking_flag_use_enable",  "menu_notify_enable",
                                               "copy_assist_enable"};

template <class E, size_t N>
std::optional<E> lookUp(const std::array<const char*, N>& texts, const QString& raw) {
    for (size_t i = 0; i < N; ++i)
        if (raw == QLatin1String(texts[i])) return E(i);
    return std::nullopt;
}

}  // namespace

QString rawValue(Command command) { return QLatin1String(commandTexts.at(size_t(command))); }
QString rawValue(Spec spec) { return QLatin1String(specTexts.at(size_t(spec))); }
std::optional<Command> cameraCommandFromRawValue(const QString& raw) { return lookUp<Command>(commandTexts, raw); }
std::optional<Spec> cameraSpecFromRawValue(const QString& raw) { return lookUp<Spec>(specTexts, raw); }

std::optional<PanasonicDeviceCapabilities> PanasonicDeviceCapabilities::fromData(const std::optional<QByteArray>& data) {
    if (!data) return std::nullopt;
    const auto document = TWLXMLDocument::parse(*data);
    if (!document) return std::nullopt;
    const TWLXMLElement root = document->root();
    if (!root) return std::nullopt;
    const TWLXMLElement result = root.firstChild("result");
    if (!result || result.text() != QLatin1String("ok")) return std::nullopt;
    const TWLXMLElement version = root.firstChild("comm_proto_ver");
    if (!version) return std::nullopt;
    PanasonicDeviceCapabilities capabilities;
    capabilities.cameraProtocolVersion = version.text();
    // Words that the table doesn't hold are skipped without failing the document; the rest keep
    // document order, and a repeated word is stored twice.
    for (const TWLXMLElement& item : root.firstChild("camcmdlist").children("camcmd"))
        if (auto command = cameraCommandFromRawValue(item.text())) capabilities.supportedCommands.append(*command);
    for (const TWLXMLElement& item : root.firstChild("camspeclist").children("camspec"))
        if (auto spec = cameraSpecFromRawValue(item.text())) capabilities.cameraSpecs.append(*spec);
    return capabilities;
}

}  // namespace TarnwellCore
