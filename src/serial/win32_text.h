#pragma once
// The Win32 backends' shared start: <windows.h> without its rarely used parts
// and without the min/max macros, and UTF-8 <-> UTF-16 text conversion for the
// wide-character system calls. Windows only.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <string>

namespace vyn::win32 {

// UTF-8 text as UTF-16 (empty when it cannot be converted).
inline std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// `units` UTF-16 code units as UTF-8 (empty when they cannot be converted).
inline std::string narrow(const wchar_t* text, size_t units) {
    if (units == 0) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace vyn::win32
