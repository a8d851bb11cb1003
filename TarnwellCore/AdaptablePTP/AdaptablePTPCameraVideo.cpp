// Video recording, its state from properties, and the diagnostics report.
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCamera.h"

#include "TarnwellCore/Core/TarnwellCoreVersion.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "platform/foundation/AssertOn.h"

#include <QDateTime>
#include <algorithm>

namespace TarnwellCore {

namespace {

using CC = TWLCameraAvailableCommandCategory;

// The library's own version entries.
const QString CoreBuildNumber = QStringLiteral("1");
// Format 'f' with one decimal keeps the decimal place of a whole number: 3 becomes "3.0", not "3".
// CoreVerboseVersion is built from this string during static initialisation, so this definition
// has to stay above it.
const QString CoreShortVersion = QString::number(TarnwellCoreVersionNumber, 'f', 1);
const QString CoreVerboseVersion = QStringLiteral("TarnwellCore-") + CoreShortVersion;

// Preconditions, and an end with nothing recording, are answered before the
// call returns, on the caller's thread; nothing is sent.
void failNow(const TWLErrorCompletion& completion, TWLErrorCode code) {
    // The completion may be empty; the failure is then dropped, because calling an empty function
    // would throw.
    if (completion) completion(TWLError::errorWithTWLErrorCode(code));
}

bool isCommand(const PTPMessageAdapter& message) { return message.message.type == PTP::MessageType::command; }

// Pads to at least four hex digits in lower case: 0x1f is written as "0x001f" and 0xD002 as
// "0xd002".
QString hexCode(quint16 code) { return QStringLiteral("0x%1").arg(code, 4, 16, QLatin1Char('0')); }

}  // namespace

// A successful reply does not change the recording state here. The state moves in
// updateVideoRecordingState, when the matching property changes, so isRecordingVideo() can still
// be false when the completion reports success.
void AdaptablePTPCamera::startVideoRecording(TWLErrorCompletion completion) {
    platform::assertOnMain();
    if (!containsAll(currentCommandCategories(), CC::VideoRecording))
        return failNow(completion, TWLErrorCode::IncorrectCommandCategory);
    if (isRecordingVideo()) return failNow(completion, TWLErrorCode::VideoRecordingInProgress);
    // The adapter decides whether the camera can start recording at all: no message means
    // NotAvailable. A message of another type than command is refused below as InvalidInput before
    // anything is sent.
    const auto message = ptpAdapter_->startVideoRecordingMessage();
    if (!message) return failNow(completion, TWLErrorCode::NotAvailable);
    if (!isCommand(*message)) return failNow(completion, TWLErrorCode::InvalidInput);
    // The completion is captured by copy because the reply can arrive after this function's
    // parameters are gone.
    send<std::monostate>(*message, [completion](const std::optional<platform::Error>& error, auto) {
        if (completion) completion(error);
    });
}

void AdaptablePTPCamera::endVideoRecording(TWLErrorCompletion completion) {
    platform::assertOnMain();
    // The category is checked before the recording state, so ending in the wrong category is an
    // error even if nothing is being recorded.
    if (!containsAll(currentCommandCategories(), CC::VideoRecording))
        return failNow(completion, TWLErrorCode::IncorrectCommandCategory);
    if (!isRecordingVideo()) {
        if (completion) completion(std::nullopt);
        return;
    }
    const auto message = ptpAdapter_->endVideoRecordingMessage();
    if (!message) return failNow(completion, TWLErrorCode::NotAvailable);
    if (!isCommand(*message)) return failNow(completion, TWLErrorCode::InvalidInput);
    send<std::monostate>(*message, [completion](const std::optional<platform::Error>& error, auto) {
        if (completion) completion(error);
    });
}

// Handles one changed property in two steps, recording state first and timer second. The order
// matters when one event concerns both: the timer step reads isRecordingVideo() as the first step
// has just left it. A code that neither adapter watches changes nothing.
void AdaptablePTPCamera::updateVideoRecordingState(PTP::PropertyCode changedCode) {
    // Gives null both for a property without a descriptor and for a descriptor without a value, so
    // the callers need only one check.
    const auto valueOf = [this](PTP::PropertyCode code) -> std::shared_ptr<BasicPTPPropertyValue> {
        const auto it = propertyDescriptors_.constFind(code);
        return it == propertyDescriptors_.constEnd() ? nullptr : it->currentValue;
    };
    if (videoRecordingAdapter_ && videoRecordingAdapter_->propertyCode == changedCode) {
        const auto value = valueOf(changedCode);
        // Three outcomes are kept apart: true, false, and empty for a value that is missing or
        // that the adapter could not convert.
        std::optional<bool> recording;
        if (value && videoRecordingAdapter_->adaptValue)
            if (auto r = videoRecordingAdapter_->adaptValue(*value); std::holds_alternative<bool>(r))
                recording = std::get<bool>(r);
        // An unreadable state counts as not recording, and the timer is cleared with it.
        if (!recording) {
            setIsRecordingVideo(false);
            setCurrentVideoTimerValue(nullptr);
        } else {
            if (*recording != isRecordingVideo()) setIsRecordingVideo(*recording);
            if (isRecordingVideo() && currentVideoTimerValue_) setCurrentVideoTimerValue(nullptr);
        }
    }
    // Timer changes count only while recording. One that arrives before the recording state has
    // turned true is ignored, and the timer is filled by a later change.
    if (isRecordingVideo() && videoTimerAdapter_ && videoTimerAdapter_->propertyCode == changedCode) {
        const auto value = valueOf(changedCode);
        std::shared_ptr<TWLVideoTimerValue> timer;
        if (value && videoTimerAdapter_->adaptValue)
            if (auto r = videoTimerAdapter_->adaptValue(*value);
                std::holds_alternative<std::shared_ptr<TWLVideoTimerValue>>(r))
                timer = std::get<std::shared_ptr<TWLVideoTimerValue>>(r);
        if (!timer) return setCurrentVideoTimerValue(nullptr);
        // An equal timer value is not set again, so the setter runs only for a real change.
        if (currentVideoTimerValue_ && currentVideoTimerValue_->isEqual(*timer)) return;
        setCurrentVideoTimerValue(timer);
    }
}

// Builds the report as a list of lines joined at the end. Without device info the labels and
// headings still appear, with empty values and no codes below them.
QByteArray AdaptablePTPCamera::generateDiagnosticsReport() {
    const auto info = ptpDevice_->deviceInfo();
    // 43 is the length of the title, so the underline matches it; changing the title means
    // changing the number.
    QStringList lines{QStringLiteral("Diagnostics Report for Adaptable PTP Camera"), QString(43, QLatin1Char('=')), QString()};
    // Both strings go through a single arg() call, so a "%2" inside the manufacturer's name is not
    // taken for a placeholder.
    lines << QStringLiteral("Camera: %1 %2").arg(info ? info->manufacturer() : QString(), info ? info->model() : QString())
          << QStringLiteral("Camera Version: ") + (info ? info->version() : QString())
          << QStringLiteral("Camera UID: ") + (info ? info->serialNumber() : QString())
          << QStringLiteral("Core Build Number: ") + CoreBuildNumber
          << QStringLiteral("Core Short Version: ") + CoreShortVersion
          << QStringLiteral("Core Verbose Version: ") + CoreVerboseVersion
          << QStringLiteral("Date Generated: ") + QDateTime::currentDateTime().toString(Qt::ISODate);
    const auto heading = [&lines](const QString& title) {
        lines << QString() << title << QString(title.size(), QLatin1Char('=')) << QString();
    };
    // This heading appears only if the adapter has something to add; the headings for the code
    // lists are written even when their lists are empty.
    if (const auto additions = ptpAdapter_->diagnosticsReportAdditions(); !additions.isEmpty()) {
        heading(QStringLiteral("Adapter Additions"));
        lines << additions;
    }
    heading(QStringLiteral("Supported Operation Codes"));
    if (info)
        for (auto code : info->supportedOperations()) lines << hexCode(code);
    heading(QStringLiteral("Supported Event Codes"));
    if (info)
        for (auto code : info->supportedEventCodes()) lines << hexCode(code);
    heading(QStringLiteral("Supported Property Codes"));
    for (auto it = propertyDescriptors_.cbegin(); it != propertyDescriptors_.cend(); ++it) {
        QStringList valid;
        for (const auto& v : it->settableValues)
            if (v) valid << v->description();
        // The last element is itself a line break. With the separators that join() puts around it,
        // three breaks follow the valid values, which leaves two blank lines after each property.
        lines << QStringLiteral("Property %1:").arg(hexCode(it.key().rawValue))
              << QStringLiteral(" └ Current value: ") + (it->currentValue ? it->currentValue->description() : QString())
              << QStringLiteral(" └ Valid values: [") + valid.join(QStringLiteral(", ")) + QLatin1Char(']')
              << QStringLiteral("\n");
    }
    if (info) {
        // Collects codes the device lists but for which no descriptor is held. With 0xd002,
        // 0x5001, 0xd002 listed and a descriptor for 0x5001, the report gets one line, for 0xd002.
        QList<quint16> undescribed;
        for (auto code : info->supportedPropertyCodes())
            if (!propertyDescriptors_.contains(PTP::PropertyCode(code)) && !undescribed.contains(code)) undescribed << code;
        // Sorted by number, so the order does not depend on how the device lists its codes.
        std::sort(undescribed.begin(), undescribed.end());
        for (auto code : undescribed) lines << QStringLiteral("Undescribed property: ") + hexCode(code);
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

}  // namespace TarnwellCore
