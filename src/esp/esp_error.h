#pragma once
// The loader's exception family. Each carries only its translated message.
// A handler for EspException also takes EspTimeout and EspUnsupported, never
// EspCancelled (which is deliberately not an EspException).

#include <exception>
#include <string>

#include "l10n/l10n.h"

namespace vyn {

class EspException : public std::exception {
public:
    explicit EspException(std::string msg) : message(std::move(msg)) {}
    const char* what() const noexcept override { return message.c_str(); }
    std::string message;
};

class EspTimeout : public EspException {
public:
    using EspException::EspException;
};

class EspUnsupported : public EspException {
public:
    using EspException::EspException;
};

// A user cancel. It has no text of its own; its string form is "Operation
// cancelled" in the raising thread's language.
class EspCancelled : public std::exception {
public:
    EspCancelled() : text_(tr("op.cancelled")) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

}  // namespace vyn
