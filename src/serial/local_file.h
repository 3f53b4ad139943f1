#pragma once
// Files on this machine that the user names: read only when they are regular
// files, and saved through a temporary file beside the target. Anything else a
// path can name (a FIFO that would block the reader forever, a device that
// never ends, a socket, a folder) is refused with its kind named, before a
// byte is read or written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vyn {

// Paths travel through the program as UTF-8 text (the front ends, the
// settings, the command line); the file system gets them in its own encoding.
inline std::filesystem::path pathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string utf8OfPath(const std::filesystem::path& path) {
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

// What a path names, links followed.
enum class NodeKind { missing, regular, folder, fifo, device, socket, other };

// The largest input file read: the largest flash any supported chip has.
inline constexpr uint64_t kMaxInputFileBytes = uint64_t{256} << 20;

// The kind of node a path names, links followed, without opening it. `error`
// is the system's reason when the path cannot be examined (missing is not an
// error); the kind is then `other`.
NodeKind localNodeKind(const std::filesystem::path& path, std::string& error);

// "a FIFO (named pipe)", "a folder", ... in the current language.
std::string nodeKindText(NodeKind kind);

// The whole of a regular file of at most `maxBytes`. The path is opened
// without blocking and checked again on the open handle, so a node swapped in
// between is caught too. Returns the reason it was not read (translated), or
// nothing.
std::optional<std::string> readLocalFile(const std::filesystem::path& path, std::vector<uint8_t>& out,
                                         uint64_t maxBytes = kMaxInputFileBytes);

// What a save to `target` would replace: the target with its symbolic links
// resolved (a link to nowhere names the new file) and that file's kind
// (`missing` for a new one). None when the links loop or go too deep, or the
// file cannot be looked at; `error` then says why.
struct SaveTarget {
    std::filesystem::path path;
    NodeKind kind = NodeKind::missing;
    // A save replaces a regular file or makes a new one, nothing else.
    bool writable() const { return kind == NodeKind::regular || kind == NodeKind::missing; }
};
std::optional<SaveTarget> lookAtSaveTarget(const std::filesystem::path& target, std::string& error);

// "it is a FIFO (named pipe), not a regular file" and the like, in the current language.
std::string notRegularText(NodeKind kind);

// One save in progress. `begin` refuses a target that is not a regular file or
// a new one, and creates the temporary file in the target's folder at once, so
// a location that cannot take the file fails before anything is read from a
// board. `commit` writes the bytes, flushes them and renames the temporary
// file over the target. An uncommitted save removes its temporary file.
class LocalSave {
public:
    struct Options {
        // Appended to the target's name for the temporary file. Writers that
        // may run at once on the same target each need their own.
        std::string temporarySuffix = ".part";
        // Readable and writable by the user alone (POSIX 0600; on Windows the
        // folder's own access rules apply).
        bool ownerOnly = false;
    };
    static std::optional<LocalSave> begin(const std::filesystem::path& target, std::string& error,
                                          const Options& options);
    static std::optional<LocalSave> begin(const std::filesystem::path& target, std::string& error) {
        return begin(target, error, Options{});
    }

    LocalSave(LocalSave&& other) noexcept;
    LocalSave& operator=(LocalSave&& other) noexcept;
    LocalSave(const LocalSave&) = delete;
    LocalSave& operator=(const LocalSave&) = delete;
    ~LocalSave();

    // Nothing when saved, else the system's reason; the target is then as it was.
    std::optional<std::string> commit(const std::vector<uint8_t>& bytes);

    // The file that is replaced (links resolved) and the temporary one.
    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporary() const { return temporary_; }

private:
    LocalSave(std::filesystem::path target, std::filesystem::path temporary, intptr_t handle)
        : target_(std::move(target)), temporary_(std::move(temporary)), handle_(handle) {}
    void _discard();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    intptr_t handle_ = -1;  // the open temporary file (fd or HANDLE); -1 when none
};

namespace detail {
// The platform's part: the open, checked and written files. readRegular sets
// `kind` from the open handle and reads nothing unless it is regular; it
// returns an empty reason when the file is larger than `maxBytes`.
NodeKind nodeKindOf(const std::filesystem::path& path, std::string& error);
std::optional<std::string> readRegular(const std::filesystem::path& path, std::vector<uint8_t>& out, uint64_t maxBytes,
                                       NodeKind& kind);
intptr_t createTemporary(const std::filesystem::path& path, std::string& error, bool ownerOnly);
std::optional<std::string> writeAndClose(intptr_t handle, const std::vector<uint8_t>& bytes);
void closeHandle(intptr_t handle);
std::optional<std::string> replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
}  // namespace detail

}  // namespace vyn
