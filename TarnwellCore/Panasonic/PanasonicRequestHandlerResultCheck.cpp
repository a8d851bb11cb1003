// The result check of camera answers, apart from the sending, so that it
// builds without the HTTP session.
#include "TarnwellCore/Panasonic/PanasonicRequestHandler.h"

#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"

namespace TarnwellCore {

bool PanasonicRequestHandler::responseIndicatesFailure(const std::optional<QByteArray>& body,
                                                       std::optional<QString>& resultText) {
    if (!body || body->isEmpty()) return true;
    if (body->front() != '<') return false;
    const auto document = TWLXMLDocument::parse(*body);
    if (!document) return false;
    const TWLXMLElement result = document->root().firstChild("result");
    if (!result) return false;
    resultText = result.text();
    return resultText->startsWith(QLatin1String("err_"));
}

}  // namespace TarnwellCore
