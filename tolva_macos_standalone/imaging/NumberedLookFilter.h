#pragma once
// The nine numbered looks as filters: each names its fragment function and
// its lookup images (Filter1 ... Filter9 by the class name of the table;
// Filter8 draws "filter3b").

#include "imaging/ImageFilter.h"
#include "imaging/MTFilter.h"

#include <array>
#include <utility>

namespace tolva {

struct NumberedLook {
    ImageFilter::FilterType look;
    const char* className;
    const char* fragmentFunction;
    std::array<std::pair<const char*, const char*>, 2> textures;  // key, file; empty key: unused
};

const std::array<NumberedLook, 9>& numberedLooks();

class NumberedLookFilter : public MTFilter {
public:
    explicit NumberedLookFilter(const NumberedLook& look) : look_(look) {}
    const char* className() const { return look_.className; }
    QString fragmentFunctionName() const override { return QString::fromLatin1(look_.fragmentFunction); }
    QList<QPair<QString, QString>> lookupImageNames() const override;

private:
    const NumberedLook& look_;
};

}  // namespace tolva
