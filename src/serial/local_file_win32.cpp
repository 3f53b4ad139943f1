// Local files on Windows: the kind comes from the open handle (a device name
// such as NUL or COM1 is no file, whatever its path looks like), reads and
// writes go through the wide-character calls, and the temporary file replaces
// the target in one move.

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "serial/local_file.h"
#include "serial/win32_text.h"

namespace vyn::detail {

namespace {

namespace fs = std::filesystem;

std::string reason(DWORD code) {
    return std::error_code(static_cast<int>(code ? code : ERROR_GEN_FAILURE), std::system_category()).message();
}

struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

NodeKind kindOfHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) == FILE_TYPE_PIPE) return NodeKind::fifo;
    if (GetFileType(h) == FILE_TYPE_CHAR) return NodeKind::device;
    if (GetFileType(h) != FILE_TYPE_DISK) return NodeKind::other;
    if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return NodeKind::folder;
    return NodeKind::regular;
}

bool missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

NodeKind nodeKindOf(const fs::path& path, std::string& error) {
    // Opened for no access at all: enough to ask what it is, and a folder opens too.
    Handle file{CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (missing(code)) return NodeKind::missing;
        error = reason(code);
        return NodeKind::other;
    }
    return kindOfHandle(file.h);
}

std::optional<std::string> readRegular(const fs::path& path, std::vector<uint8_t>& out, uint64_t maxBytes,
                                       NodeKind& kind) {
    Handle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) return reason(GetLastError());
    kind = kindOfHandle(file.h);
    if (kind != NodeKind::regular) return std::string("-");
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.h, &size)) return reason(GetLastError());
    if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > maxBytes) return std::string();
    out.reserve(static_cast<size_t>(size.QuadPart));
    uint8_t chunk[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.h, chunk, sizeof chunk, &n, nullptr)) return reason(GetLastError());
        if (n == 0) break;
        if (out.size() + n > maxBytes) return std::string();
        out.insert(out.end(), chunk, chunk + n);
    }
    return std::nullopt;
}

intptr_t createTemporary(const fs::path& path, std::string& error, bool /*ownerOnly: the folder's rules apply*/) {
    // CREATE_ALWAYS replaces what an interrupted earlier save left behind.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = reason(GetLastError());
        return -1;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        error = reason(ERROR_INVALID_NAME);
        return -1;
    }
    return reinterpret_cast<intptr_t>(h);
}

std::optional<std::string> writeAndClose(intptr_t handle, const std::vector<uint8_t>& bytes) {
    Handle file{reinterpret_cast<HANDLE>(handle)};
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD n = 0;
        if (!WriteFile(file.h, bytes.data() + done, want, &n, nullptr)) return reason(GetLastError());
        if (n == 0) return reason(ERROR_DISK_FULL);
        done += n;
    }
    if (!FlushFileBuffers(file.h)) return reason(GetLastError());
    return std::nullopt;
}

void closeHandle(intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

std::optional<std::string> replaceFile(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return reason(GetLastError());
    return std::nullopt;
}

}  // namespace vyn::detail
