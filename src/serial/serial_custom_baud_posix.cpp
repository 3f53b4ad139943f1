// Setting a baud rate that has no standard termios constant, and reading a
// tty's rate back as a number. Kept in its own
// translation unit because the Linux interface (<asm/termbits.h>) redefines the
// types of <termios.h> and cannot share a file with it.

#include <cstdint>

#include "serial/tty_rate.h"

#if defined(__linux__)
#include <asm/termbits.h>  // struct termios2, BOTHER, CBAUD, TCGETS2, TCSETS2
#include <sys/ioctl.h>
#elif defined(__APPLE__)
#include <IOKit/serial/ioss.h>  // IOSSIOSPEED
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace vyn {

// Sets input and output speed of the open tty `fd` to `baud` after the other
// line settings are in place. false when the driver rejects the rate.
bool _setCustomBaud(int fd, uint32_t baud) {
#if defined(__linux__)
    // termios2 carries the rate as a plain number when CBAUD says BOTHER.
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD);
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &tio) == 0;
#elif defined(__APPLE__)
    // macOS: any rate through IOSSIOSPEED. It must come after tcsetattr, which
    // would otherwise reset the speed to the termios value.
    speed_t speed = baud;
    return ioctl(fd, IOSSIOSPEED, &speed) == 0;
#else
    (void)fd;
    (void)baud;
    return false;
#endif
}

// The output rate the open tty `fd` is set to, as a number of bits per second;
// 0 where it cannot be read. On a pseudo-terminal this is the rate the program
// at the other end set, which is how the simulated device sees it.
uint32_t _lineBaud(int fd) {
#if defined(__linux__)
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
    return tio.c_ospeed;
#elif defined(__APPLE__)
    struct termios t {};
    if (tcgetattr(fd, &t) != 0) return 0;
    return static_cast<uint32_t>(cfgetospeed(&t));  // a plain number on macOS
#else
    (void)fd;
    return 0;
#endif
}

}  // namespace vyn
