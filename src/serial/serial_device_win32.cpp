// The serial device layer on Windows: a COM port through kernel32 (linked
// directly; kernel32 is part of every Windows process).

#include <algorithm>
#include <string>

#include "serial/serial_device.h"
#include "serial/win32_text.h"

namespace vyn {

namespace {

constexpr DWORD kQueueSize = 65536;
constexpr DWORD kMaxTransfer = 65536;

using win32::widen;

class Win32SerialDevice final : public SerialDevice {
public:
    ~Win32SerialDevice() override { close(); }

    DeviceOpenResult open(const std::string& name) override {
        // A second exclusive open of the same port would be refused anyway.
        if (isOpen()) return fail(DeviceOpenResult::busy, ERROR_ACCESS_DENIED);
        // "\\.\" reaches every COM port, including COM10 and above. Share mode 0:
        // exclusive. Synchronous (not overlapped) handle.
        const std::wstring path = L"\\\\.\\" + widen(name);
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE || h == nullptr) {
            const DWORD err = GetLastError();
            switch (err) {
                case ERROR_FILE_NOT_FOUND:
                    return fail(DeviceOpenResult::notFound, err);
                // The port is held by another program.
                case ERROR_ACCESS_DENIED:
                    return fail(DeviceOpenResult::busy, err);
                default:
                    return fail(DeviceOpenResult::other, err);
            }
        }
        handle_ = h;
        // 64 KiB driver queues each way, so a burst of replies or flash data is
        // not lost between reads.
        SetupComm(handle_, kQueueSize, kQueueSize);
        // A read returns at once with whatever is buffered, or waits at most
        // 20 ms for the first byte and returns as soon as one arrives; a write
        // gives up after 5000 ms.
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        t.ReadTotalTimeoutConstant = 20;
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = 5000;
        SetCommTimeouts(handle_, &t);
        return {};
    }

    bool setLine(uint32_t baud) override {
        if (!isOpen()) return fail(ERROR_INVALID_HANDLE), false;
        DCB dcb;
        ZeroMemory(&dcb, sizeof dcb);
        dcb.DCBlength = sizeof dcb;
        GetCommState(handle_, &dcb);
        dcb.BaudRate = baud;
        // The flags word becomes exactly 1: binary mode only; no parity check,
        // no CTS/DSR flow control, DTR and RTS under program control only, no
        // DSR sensitivity, no XON/XOFF, no error-character replacement, no
        // null stripping, no abort on error.
        dcb.fBinary = 1;
        dcb.fParity = 0;
        dcb.fOutxCtsFlow = 0;
        dcb.fOutxDsrFlow = 0;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fDsrSensitivity = 0;
        dcb.fTXContinueOnXoff = 0;
        dcb.fOutX = 0;
        dcb.fInX = 0;
        dcb.fErrorChar = 0;
        dcb.fNull = 0;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fAbortOnError = 0;
        dcb.fDummy2 = 0;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        if (!SetCommState(handle_, &dcb)) return fail(GetLastError()), false;
        return true;
    }

    long readOnce(uint8_t* buf, size_t cap) override {
        if (!isOpen()) return fail(ERROR_INVALID_HANDLE), -1;
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(cap, kMaxTransfer));
        if (!ReadFile(handle_, buf, want, &got, nullptr)) return fail(GetLastError()), -1;
        return static_cast<long>(got);
    }

    long writeOnce(const uint8_t* data, size_t n) override {
        if (!isOpen()) return fail(ERROR_INVALID_HANDLE), -1;
        DWORD done = 0;
        const DWORD len = static_cast<DWORD>(std::min<size_t>(n, MAXDWORD));
        if (!WriteFile(handle_, data, len, &done, nullptr)) return fail(GetLastError()), -1;
        return static_cast<long>(done);  // 0: the write timeout expired with nothing sent
    }

    void purge() override {
        if (isOpen()) PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    }

    void escape(LineRequest req) override {
        // The request values are the EscapeCommFunction codes SETRTS..CLRDTR.
        if (isOpen()) EscapeCommFunction(handle_, static_cast<DWORD>(req));
    }

    void close() override {
        if (!isOpen()) return;
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

    int lastError() const override { return static_cast<int>(lastError_); }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD lastError_ = 0;

    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    void fail(DWORD err) { lastError_ = err; }
    DeviceOpenResult fail(DeviceOpenResult::Kind kind, DWORD err) {
        lastError_ = err;
        return DeviceOpenResult{kind, static_cast<int>(err)};
    }
};

static_assert(static_cast<DWORD>(LineRequest::setRts) == SETRTS && static_cast<DWORD>(LineRequest::clrRts) == CLRRTS &&
                  static_cast<DWORD>(LineRequest::setDtr) == SETDTR &&
                  static_cast<DWORD>(LineRequest::clrDtr) == CLRDTR,
              "line requests are the EscapeCommFunction codes");
static_assert(sizeof(DCB) == 28, "the DCB is 28 bytes");

}  // namespace

std::unique_ptr<SerialDevice> makePlatformSerialDevice() { return std::make_unique<Win32SerialDevice>(); }

}  // namespace vyn
