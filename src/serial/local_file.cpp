/*
 * Reads a whole regular file into memory, and saves one by writing a temporary file and renaming
 * it over the target. The system calls sit behind the detail functions, while the rules on which
 * kinds of node are accepted, and the translated refusals, are applied here. A save runs from
 * begin, which resolves links and creates the temporary file, to commit, which consumes the handle
 * and renames. The handle and the temporary path together record what a LocalSave still has to
 * clean up.
 */
#include "serial/local_file.h"

#include <system_error>
#include <utility>

#include "l10n/l10n.h"

namespace vyn {

namespace fs = std::filesystem;

namespace {

// As many links in a row as a POSIX system follows before it gives up.
constexpr int kMaxLinkHops = 40;

// Whole mebibytes, rounded down: 268435456 >> 20 gives "256 MB".
std::string sizeText(uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

}  // namespace

NodeKind localNodeKind(const fs::path& path, std::string& error) {
    error.clear();
    return detail::nodeKindOf(path, error);
}

std::string nodeKindText(NodeKind kind) {
    switch (kind) {
        case NodeKind::missing:
            return tr("file.kindMissing");
        case NodeKind::regular:
            return tr("file.kindRegular");
        case NodeKind::folder:
            return tr("file.kindFolder");
        case NodeKind::fifo:
            return tr("file.kindFifo");
        case NodeKind::device:
            return tr("file.kindDevice");
        case NodeKind::socket:
            return tr("file.kindSocket");
        case NodeKind::other:
            break;
    }
    return tr("file.kindOther");
}

std::optional<std::string> readLocalFile(const fs::path& path, std::vector<uint8_t>& out, uint64_t maxBytes) {
    out.clear();
    // Looked at before opening: opening a device can have effects of its own
    // (a serial port's modem lines), so only a regular file is opened at all.
    std::string error;
    const NodeKind before = localNodeKind(path, error);
    if (!error.empty()) return error;
    if (before == NodeKind::missing) return std::error_code(ENOENT, std::generic_category()).message();
    if (before != NodeKind::regular) return notRegularText(before);
    // Stays regular if the open itself fails, so the system's reason is returned below instead of
    // a refusal by kind.
    NodeKind kind = NodeKind::regular;
    std::optional<std::string> failed = detail::readRegular(path, out, maxBytes, kind);
    // Tested before the reason, which is only a placeholder when the opened node is not regular.
    if (kind != NodeKind::regular) {
        out.clear();
        return notRegularText(kind);
    }
    if (failed && failed->empty()) {
        out.clear();
        return tr("file.tooLarge", {{"max", sizeText(maxBytes)}});
    }
    // A read that fails midway has already appended bytes; the caller must not take them for the
    // file.
    if (failed) out.clear();
    return failed;
}

std::string notRegularText(NodeKind kind) { return tr("file.notRegular", {{"kind", nodeKindText(kind)}}); }

// Follows the links by hand, because the save needs the final path itself: renaming over a link
// would replace the link and leave its destination unchanged.
std::optional<SaveTarget> lookAtSaveTarget(const fs::path& target, std::string& error) {
    error.clear();
    fs::path current = target;
    // The count starts at 0, so 40 links can be followed and the node after them still examined; a
    // loop of links ends here too.
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(current, ec);
        // A path that does not exist is a valid end of the chain, since it names a new file.
        if (ec && ec != std::errc::no_such_file_or_directory) {
            error = ec.message();
            return std::nullopt;
        }
        if (!fs::is_symlink(status)) {
            const NodeKind kind = localNodeKind(current, error);
            if (!error.empty()) return std::nullopt;
            return SaveTarget{current, kind};
        }
        const fs::path next = fs::read_symlink(current, ec);
        if (ec) {
            error = ec.message();
            return std::nullopt;
        }
        // A relative link counts from the folder that holds it: /a/link pointing to b/f gives
        // /a/b/f.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
    return std::nullopt;
}

std::optional<LocalSave> LocalSave::begin(const fs::path& target, std::string& error, const Options& options) {
    const std::optional<SaveTarget> resolved = lookAtSaveTarget(target, error);
    if (!resolved) return std::nullopt;
    if (!resolved->writable()) {
        error = notRegularText(resolved->kind);
        return std::nullopt;
    }
    // Built from the resolved path, so the temporary file lies beside the real file and the final
    // rename stays within one folder.
    fs::path temporary = resolved->path;
    temporary += options.temporarySuffix;
    const intptr_t handle = detail::createTemporary(temporary, error, options.ownerOnly);
    if (handle == -1) return std::nullopt;
    return LocalSave(resolved->path, std::move(temporary), handle);
}

LocalSave::LocalSave(LocalSave&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      handle_(std::exchange(other.handle_, -1)) {
    // A moved-from path need not be empty; left set, it would let the other object's destructor
    // delete the file this one now owns.
    other.temporary_.clear();
}

LocalSave& LocalSave::operator=(LocalSave&& other) noexcept {
    if (this != &other) {
        // The save held so far is abandoned first, or its handle and temporary file would be left
        // behind.
        _discard();
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        handle_ = std::exchange(other.handle_, -1);
        other.temporary_.clear();
    }
    return *this;
}

LocalSave::~LocalSave() { _discard(); }

void LocalSave::_discard() {
    // Closed before the removal, because Windows does not delete a file that is open without
    // sharing.
    if (handle_ != -1) detail::closeHandle(std::exchange(handle_, -1));
    if (!temporary_.empty()) {
        std::error_code ec;
        fs::remove(temporary_, ec);
        temporary_.clear();
    }
}

std::optional<std::string> LocalSave::commit(const std::vector<uint8_t>& bytes) {
    if (handle_ == -1 || temporary_.empty()) return std::make_error_code(std::errc::bad_file_descriptor).message();
    // The handle is given up whatever the outcome, as writeAndClose closes it on failure too;
    // _discard then only has to remove the file.
    std::optional<std::string> failed = detail::writeAndClose(std::exchange(handle_, -1), bytes);
    if (!failed) failed = detail::replaceFile(temporary_, target_);
    if (failed) {
        _discard();
        return failed;
    }
    // An empty path also makes a second commit fail and leaves the destructor nothing to remove.
    temporary_.clear();  // it is the target now
    return std::nullopt;
}

}  // namespace vyn
