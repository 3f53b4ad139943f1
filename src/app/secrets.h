#pragma once
// NVS keys that look like secrets: their values are masked in every output
// unless the user asks to see them.

#include <string>
#include <string_view>

#include "fs/nvs.h"

namespace vyn {

// True when the key name contains pass, pswd, psk, secret, token or pmk, in any case.
bool isSecretKey(std::string_view key);

inline constexpr std::string_view kMaskedValue = "••••••••";

// The entry's value text, or eight bullets for a secret key while secrets are hidden.
std::string shownValue(const NvsEntry& entry, bool showSecrets);

}  // namespace vyn
