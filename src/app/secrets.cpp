/*
 * Matches key names against a short word list and swaps the value of a matching key for a mask of
 * fixed length, so a masked output gives no hint of how long the value is.
 */
#include "app/secrets.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vyn {

bool isSecretKey(std::string_view key) {
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::array<std::string_view, 6> kWords = {"pass", "pswd", "psk", "secret", "token", "pmk"};
    // A word counts anywhere in the key: "wifiPassword" matches through "pass".
    return std::any_of(kWords.begin(), kWords.end(),
                       [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

std::string shownValue(const NvsEntry& entry, bool showSecrets) {
    if (!showSecrets && isSecretKey(entry.key)) return std::string(kMaskedValue);
    return entry.value();
}

}  // namespace vyn
