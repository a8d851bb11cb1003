/*
 * Lists each look's kernel name and lookup files in one fixed table, from which a filter hands its
 * names to MTFilter::outputImage.
 */
#include "imaging/NumberedLookFilter.h"

namespace tolva {

using Type = ImageFilter::FilterType;

// The table is static, so a NumberedLookFilter built from one of its entries can keep a reference
// to it.
const std::array<NumberedLook, 9>& numberedLooks() {
    // Texture keys also set the binding order, as MTFilter sorts by them: "vignetteMap" comes
    // before "zMap", so pinholeLook finds the vignette first. Renaming a key can swap the two
    // images.
    static const std::array<NumberedLook, 9> looks{{
        {Type::filter1, "Filter1", "Filter1Fragment", {{{"map", "filter1.png"}, {"", ""}}}},
        {Type::filter2, "Filter2", "Filter2Fragment", {{{"lookup", "filter2_map.png"}, {"", ""}}}},
        {Type::filter3, "Filter3", "Filter3Fragment", {{{"gradient", "filter3_overlay.png"}, {"lookup", "filter3_map.png"}}}},
        {Type::filter3b, "Filter8", "Filter8Fragment", {{{"map", "filter8_1.png"}, {"map2", "filter8_2.png"}}}},
        {Type::filter4, "Filter4", "Filter4Fragment", {{{"vignetteMap", "filter4_vignette.png"}, {"zMap", "filter4_map.png"}}}},
        {Type::filter5, "Filter5", "Filter5Fragment", {{{"map1", "filter5_1.png"}, {"map2", "filter5_2.png"}}}},
        {Type::filter6, "Filter6", "Filter6Fragment", {{{"map", "filter6_1.png"}, {"screen", "filter6_2.png"}}}},
        {Type::filter7, "Filter7", "Filter7Fragment", {{{"map", "filter7.png"}, {"", ""}}}},
        {Type::filter9, "Filter9", "Filter9Fragment", {{{"map", "filter9_1.png"}, {"mapLgg", "filter9_2.png"}}}},
    }};
    return looks;
}

QList<QPair<QString, QString>> NumberedLookFilter::lookupImageNames() const {
    QList<QPair<QString, QString>> names;
    // A look with a single image has an empty second key, which is left out here.
    for (const auto& [key, file] : look_.textures)
        if (*key) names.append({QString::fromLatin1(key), QString::fromLatin1(file)});
    return names;
}

}  // namespace tolva
