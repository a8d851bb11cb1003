#pragma once
// A named image filter with scalar inputs, and the process-wide registry
// that creates filters by name.

#include "platform/imaging/Image.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class Filter {
public:
    virtual ~Filter() = default;

    std::optional<Image> inputImage;

    // Scalar inputs by key; false (nothing set) for a key the filter lacks.
    virtual bool setValue(const QString& key, double value) = 0;
    virtual std::optional<double> value(const QString& key) const = 0;
    virtual void setDefaults() {}
    // Descriptions of the inputs (display name, defaults, bounds).
    virtual QVariantMap attributes() const = 0;
    // The result, or none (no input image, nothing to apply).
    virtual std::optional<Image> outputImage() const = 0;
};

class FilterRegistry {
public:
    using Constructor = std::function<std::unique_ptr<Filter>(const QString& name)>;

    // Registers (or replaces) name; callable from any thread.
    static void registerFilter(const QString& name, Constructor constructor, const QStringList& categories = {});
    // A new filter with its defaults set, or none for a name that is not
    // registered (names compare exactly) or that the constructor refuses.
    static std::unique_ptr<Filter> create(const QString& name);
    static QStringList categories(const QString& name);
};

}  // namespace platform
