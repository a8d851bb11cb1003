// Builds a menu from the input's all-menu part and applies its current-menu
// part (the input is split at the first NUL byte), then reads every setting.
#include "TarnwellCore/Panasonic/PanasonicDeviceMenuSet.h"
#include "TarnwellCore/Panasonic/PanasonicMenuItemId.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = bytes.indexOf('\0');
    const QByteArray allmenu = split < 0 ? bytes : bytes.left(split);
    const auto set = TarnwellCore::PanasonicDeviceMenuSet::fromData(allmenu, nullptr);
    if (!set) return 0;
    set->update(split < 0 ? bytes : bytes.mid(split + 1));
    for (const auto& [id, setting] : set->settings()) {
        const auto item = TarnwellCore::panasonicMenuItemIdFromRawValue(id);
        if (setting->currentValue() && !setting->allChoicesByValue().count(setting->currentValue()->valueKey())) __builtin_trap();
        if (const auto offered = setting->offeredChoices())
            for (const auto& choice : *offered)
                if (item) TarnwellCore::PanasonicMenuValues::universalValue(*item, choice->valueKey());
        setting->description();
    }
    return 0;
}
