// Local files on POSIX systems: stat before opening, open without blocking and
// without taking a terminal, fstat on the handle, and a temporary file created
// exclusively (never through a link planted at its name).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "serial/local_file.h"

namespace vyn::detail {

namespace {

namespace fs = std::filesystem;

std::string reason(int code) { return std::error_code(code ? code : EIO, std::generic_category()).message(); }

NodeKind kindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return NodeKind::regular;
    if (S_ISDIR(mode)) return NodeKind::folder;
    if (S_ISFIFO(mode)) return NodeKind::fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return NodeKind::device;
    if (S_ISSOCK(mode)) return NodeKind::socket;
    return NodeKind::other;
}

// Closes the descriptor on every way out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

NodeKind nodeKindOf(const fs::path& path, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return NodeKind::missing;
        error = reason(errno);
        return NodeKind::other;
    }
    return kindOfMode(st.st_mode);
}

std::optional<std::string> readRegular(const fs::path& path, std::vector<uint8_t>& out, uint64_t maxBytes,
                                       NodeKind& kind) {
    Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) return reason(errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return reason(errno);
    kind = kindOfMode(st.st_mode);
    if (kind != NodeKind::regular) return std::string("-");
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) return std::string();
    out.reserve(static_cast<size_t>(st.st_size));
    // Read to the end, which may lie beyond the size seen when the file grows meanwhile.
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return reason(errno);
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > maxBytes) return std::string();
        out.insert(out.end(), chunk, chunk + n);
    }
    return std::nullopt;
}

intptr_t createTemporary(const fs::path& path, std::string& error, bool ownerOnly) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ownerOnly ? 0600 : 0666);
        if (fd >= 0) return fd;
        // What an earlier save left behind that was interrupted: removed once, whatever it is
        // (a link planted there goes, not what it points to).
        if (errno != EEXIST || attempt > 0 || ::unlink(path.c_str()) != 0) break;
    }
    error = reason(errno);
    return -1;
}

std::optional<std::string> writeAndClose(intptr_t handle, const std::vector<uint8_t>& bytes) {
    Fd file{static_cast<int>(handle)};
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return reason(n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
    // On the disk before it takes the target's name: a crash then leaves the old file or the new one.
    if (::fsync(file.fd) != 0 && errno != EINVAL) return reason(errno);
    const int fd = std::exchange(file.fd, -1);
    if (::close(fd) != 0 && errno != EINTR) return reason(errno);
    return std::nullopt;
}

void closeHandle(intptr_t handle) { ::close(static_cast<int>(handle)); }

std::optional<std::string> replaceFile(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return reason(errno);
    return std::nullopt;
}

}  // namespace vyn::detail
