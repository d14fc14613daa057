/*
 * Copies into a target CSettings, one value at a time, each value in which an edited copy differs
 * from the copy it started from. A getter lambda reads each value from either copy, a setter
 * lambda writes it into live, and ApplyIfChanged does the comparing and writing. The passive-port
 * counter has no such pair, so it is left alone.
 */
#include "foundation/SettingsChanges.h"

namespace {

// Sets live's value to edited's when it differs from original's.
template <class Get, class Set>
int ApplyIfChanged(const CSettings& original, const CSettings& edited, Get get, Set set) {
    // Uses the value type's ==. A value equal in both copies is skipped even when live holds
    // something else.
    if (get(original) == get(edited)) return 0;
    set(get(edited));
    // Counts the difference whatever set does with the value.
    return 1;
}

}  // namespace

int ApplyChangedSettings(CSettings& live, const CSettings& original, const CSettings& edited) {
    int written = 0;
    for (int i = 0; i < static_cast<int>(NumberSetting::Count); ++i) {
        const auto setting = static_cast<NumberSetting>(i);
        // live.Set still checks the number's range, and its result is not used here.
        written += ApplyIfChanged(
            original, edited, [&](const CSettings& from) { return from.Get(setting); },
            [&](uint32_t value) { live.Set(setting, value); });
    }
    for (int i = 0; i < static_cast<int>(TextSetting::Count); ++i) {
        const auto setting = static_cast<TextSetting>(i);
        // live.Set still refuses texts longer than kMaxTextBytes, leaving live's text as it was.
        written += ApplyIfChanged(
            original, edited, [&](const CSettings& from) { return from.Get(setting); },
            [&](const std::string& value) { live.Set(setting, value); });
    }
    written += ApplyIfChanged(
        original, edited, [](const CSettings& from) { return from.GetPASVAddress(); },
        [&](const CIPAddress& value) { live.SetPASVAddress(value); });
    written += ApplyIfChanged(
        original, edited, [](const CSettings& from) { return from.GetDontUseExternalIPForLocal(); },
        [&](bool value) { live.SetDontUseExternalIPForLocal(value); });
    written += ApplyIfChanged(
        original, edited, [](const CSettings& from) { return from.GetSOAPPassword(); },
        [&](const CSettings::PasswordDigest& value) { live.SetSOAPPassword(value); });
    written += ApplyIfChanged(
        original, edited, [](const CSettings& from) { return from.GetDomainControllerName(); },
        [&](const std::wstring& value) { live.SetDomainControllerName(value); });
    return written;
}
