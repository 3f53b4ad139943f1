#pragma once
// Line rates of POSIX ttys that have no termios constant, and reading a tty's
// rate back. Defined in serial_custom_baud_posix.cpp, whose system headers
// cannot share a file with <termios.h>.

#include <cstdint>

namespace vyn {

// Sets input and output speed of the open tty `fd` to `baud` after the other
// line settings are in place. false when the driver rejects the rate.
bool _setCustomBaud(int fd, uint32_t baud);

// The output rate `fd` is set to in bits per second; 0 where it cannot be read.
uint32_t _lineBaud(int fd);

}  // namespace vyn
