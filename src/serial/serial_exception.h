#pragma once
#include <exception>
#include <string>

namespace vyn {

// A serial port failure; `message` is already translated.
class SerialException : public std::exception {
public:
    explicit SerialException(std::string msg) : message(std::move(msg)) {}
    const char* what() const noexcept override { return message.c_str(); }
    std::string message;
};

}  // namespace vyn
