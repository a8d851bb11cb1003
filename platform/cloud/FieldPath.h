#pragma once
// A path to a field inside a document: "a.b.c" names key "c" of map "b" of
// map "a". documentId() names the document's id (for ordering).

#include <QList>
#include <QString>
#include <QStringList>

namespace platform::cloud {

class FieldPath {
public:
    FieldPath() = default;
    // Dotted form; keys that themselves contain dots need the list form.
    FieldPath(const QString& dotted);  // NOLINT: implicit on purpose
    FieldPath(const char* dotted);     // NOLINT
    explicit FieldPath(QStringList segments);

    static FieldPath documentId();

    const QStringList& segments() const { return segments_; }
    bool isDocumentId() const { return documentId_; }
    // Non-empty, every segment non-empty.
    bool isValid() const;
    QString toString() const;

    bool operator==(const FieldPath& o) const { return segments_ == o.segments_ && documentId_ == o.documentId_; }

private:
    QStringList segments_;
    bool documentId_ = false;
};

}  // namespace platform::cloud
