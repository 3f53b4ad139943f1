#pragma once
// Names for the cases of parameterised tests. GoogleTest otherwise names a case
// by its index and prints a struct as raw bytes (heap addresses included), so
// a case's name would change between builds and `ctest --rerun-failed` could
// not find it again. A name here is built from the case's own fields and kept
// to letters, digits and '_', as GoogleTest requires.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vyn::testing_support {

inline std::string caseName(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty()) out += '_';
        for (char c : part) {
            const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (alnum) out += c;
            else if (c == '?') out += "unknown";
            else if (!out.empty() && out.back() != '_') out += '_';
        }
        while (!out.empty() && out.back() == '_') out.pop_back();
    }
    return out.empty() ? std::string("empty") : out;
}

inline std::string hexName(uint64_t v) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v);
    return "0x" + s;
}

// For suites whose parameter is a plain string (a fixture's name, a language code).
struct StringParamName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return caseName({std::string_view(info.param)});
    }
};

}  // namespace vyn::testing_support
