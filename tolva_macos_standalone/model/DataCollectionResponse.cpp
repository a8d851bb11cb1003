/*
 * Stores one guest's answers with the time as plain text, and describes them for the log without
 * their values. The answers are shared pointers, so a change made through another holder shows up
 * in the next encode() or description().
 */
#include "model/DataCollectionResponse.h"

#include "model/DocumentReader.h"
#include "model/DocumentWriter.h"

#include <QStringList>

namespace tolva {

namespace {
// The keys of a stored DataCollectionResponse, read and written alike.
namespace Keys {
const QString createdDate = QStringLiteral("createdDate");
const QString responses = QStringLiteral("responses");
}  // namespace Keys
}  // namespace

DataCollectionResponse DataCollectionResponse::decode(const QVariantMap& document) {
    const DocumentReader r(document);
    DataCollectionResponse response;
    response.createdDate = r.required<QString>(Keys::createdDate);
    response.responses = r.required<std::vector<std::shared_ptr<DataCollectionAnswer>>>(Keys::responses);
    return response;
}

QVariantMap DataCollectionResponse::encode() const {
    DocumentWriter w;
    w.set(Keys::createdDate, createdDate);
    w.set(Keys::responses, responses);
    return w.take();
}

// An empty pointer is logged as none and still takes its index, so positions match the vector. An
// answered email followed by an empty pointer gives ["0: Question type=email answered=yes\n", "1:
// none\n"], where \n is two visible characters.
QString DataCollectionResponse::description() const {
    QString text = QStringLiteral("DataCollectionResponse createdDate=") + createdDate + QStringLiteral(", ")
        + QString::number(responses.size()) + QStringLiteral(" answers:\n");
    QStringList lines;
    for (std::size_t i = 0; i < responses.size(); ++i) {
        const QString answer = responses[i] ? responses[i]->description() : QStringLiteral("none");
        // Each line quoted, its line break written as \n.
        lines.append(QLatin1Char('"') + QString::number(i) + QStringLiteral(": ") + answer + QStringLiteral("\\n\""));
    }
    text += QLatin1Char('[') + lines.join(QStringLiteral(", ")) + QStringLiteral("]\n");
    return text;
}

}  // namespace tolva
