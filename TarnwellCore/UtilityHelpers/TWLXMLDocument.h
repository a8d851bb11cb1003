#pragma once
// A small read-only view of an XML document on libxml2: parsed from bytes
// without network access or entity substitution; elements found among an
// element's direct children by local name (prefixes play no part).

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

struct _xmlDoc;
struct _xmlNode;

namespace TarnwellCore {

class TWLXMLElement {
public:
    TWLXMLElement() = default;
    explicit TWLXMLElement(_xmlNode* node) : node_(node) {}
    explicit operator bool() const { return node_ != nullptr; }

    QString name() const;  // the local name
    // The first direct child element named `name`; a null element when none.
    TWLXMLElement firstChild(const char* name) const;
    QList<TWLXMLElement> children(const char* name) const;
    QList<TWLXMLElement> childElements() const;
    std::optional<QString> attribute(const char* name) const;
    // All descendant text concatenated, untrimmed.
    QString text() const;

private:
    _xmlNode* node_ = nullptr;
};

class TWLXMLDocument {
public:
    // None when the bytes are not well-formed XML.
    static std::optional<TWLXMLDocument> parse(const QByteArray& bytes);
    // A null element when the document has none.
    TWLXMLElement root() const;

private:
    std::shared_ptr<_xmlDoc> doc_;
};

}  // namespace TarnwellCore
