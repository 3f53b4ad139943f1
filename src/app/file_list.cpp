/*
 * Wraps a FlashList for the front ends and supplies the controller's current chip and report where
 * the list needs them. An edit goes to list_ first, then refresh recomputes the warnings, syncs
 * the row model and emits changed; edits that report no change skip the refresh. Incoming paths
 * pass through localPath and the add overloads down to addFiles, while ready items and undone
 * removals go in through putBack. The controller is held by reference, so it must outlive its use
 * here.
 */
#include "app/file_list.h"

#include <QUrl>

#include "app/controller.h"
#include "app/models.h"
#include "esp/chip_info.h"
#include "l10n/l10n.h"

namespace vyn {

std::optional<std::string> localPath(const QVariant& v) {
    QUrl url;
    if (v.metaType().id() == QMetaType::QUrl) {
        url = v.toUrl();
    } else {
        const QString s = v.toString();
        if (s.isEmpty()) return std::nullopt;
        // "C:/fw/app.bin" parses with the one-letter scheme "c" and "/tmp/app.bin" with none, so
        // both return as typed. "notes:v2.bin" has a longer scheme but no ":/", so it is a plain
        // name too. An https link passes both tests and is turned away by isLocalFile.
        url = QUrl(s);
        // Plain paths, Windows drive letters ("C:/...") included, are paths as they stand.
        if (url.scheme().size() <= 1 || !s.contains(QLatin1String(":/"))) return s.toStdString();
    }
    if (!url.isLocalFile()) return std::nullopt;
    const QString path = url.toLocalFile();
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

FileList::FileList(AppController& ctl, QObject* parent)
    : QObject(parent), ctl_(ctl), model_(std::make_unique<FlashListModel>()) {}

// Defined here, where FlashListModel is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
FileList::~FileList() = default;

QObject* FileList::modelObject() const { return model_.get(); }

void FileList::refresh() {
    std::vector<std::vector<std::string>> warns;
    warns.reserve(list_.items().size());
    // Keeps warns parallel to the items, entry i belonging to row i, as both go to sync together.
    // The sync comes before the signal so that listeners find the model already up to date.
    for (const FlashItem& item : list_.items()) warns.push_back(list_.warnings(item, ctl_.chip(), ctl_.report()));
    model_->sync(list_.items(), warns);
    emit changed();
}

void FileList::autoAddress() {
    list_.autoAddress(ctl_.chip(), ctl_.report());
    refresh();
}

void FileList::add(const QVariantList& urlsOrPaths) {
    std::vector<std::string> paths;
    for (const QVariant& v : urlsOrPaths)
        if (auto p = localPath(v)) paths.push_back(std::move(*p));
    // When no entry gave a local path, nothing is added and changed is not emitted.
    if (!paths.empty()) add(paths);
}

void FileList::add(const std::vector<std::string>& paths) {
    std::vector<FlashList::FileRequest> requests;
    for (const std::string& p : paths) requests.push_back({p, std::nullopt});
    add(requests);
}

void FileList::add(const std::vector<FlashList::FileRequest>& requests) {
    list_.addFiles(
        requests, [this](const std::string& text, LogLevel level) { ctl_.log(text, level); }, ctl_.chip(),
        ctl_.report());
    refresh();
}

void FileList::remove(int id) {
    if (list_.removeFile(id, ctl_.chip(), ctl_.report())) refresh();
}

void FileList::add(std::vector<FlashItem> items) {
    // Put back at the end, in order: the plan is then reckoned against this
    // controller's chip and report like that of files added here.
    FlashList::Taken taken;
    // The list's size is the first index past its end: with three items present, two new ones get
    // 3 and 4.
    size_t at = list_.items().size();
    for (FlashItem& item : items) taken.emplace_back(at++, std::move(item));
    putBack(std::move(taken));
}

FlashList::Taken FileList::take(int id) {
    FlashList::Taken taken = list_.takeFile(id, ctl_.chip(), ctl_.report());
    if (!taken.empty()) refresh();
    return taken;
}

FlashList::Taken FileList::takeAll() {
    FlashList::Taken taken = list_.takeAll();
    if (!taken.empty()) refresh();
    return taken;
}

void FileList::putBack(FlashList::Taken taken) {
    if (taken.empty()) return;
    list_.putBack(std::move(taken), ctl_.chip(), ctl_.report());
    refresh();
}

void FileList::toggle(int id, bool enabled) {
    if (list_.toggleFile(id, enabled, ctl_.chip(), ctl_.report())) refresh();
}

void FileList::setAddress(int id, uint32_t address) {
    if (list_.setAddress(id, address)) refresh();
}

bool FileList::setAddressText(int id, const QString& text) {
    const std::optional<uint32_t> value = parseAddress(text.toStdString(), ctl_.connectedFlashSize());
    if (!value) return false;
    const FlashItem* item = list_.find(id);
    // Typing the address an item already has returns true without a refresh. An unknown id returns
    // false, just like refused text.
    if (item && item->address != *value) setAddress(id, *value);
    return item != nullptr;
}

QVariantMap FileList::addressHint(const QString& text) const {
    const std::variant<uint32_t, std::string> read = readAddress(text.toStdString(), ctl_.connectedFlashSize());
    if (const uint32_t* value = std::get_if<uint32_t>(&read))
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("text"),
                 QString::fromStdString(vyn::tr("file.addrWillUse", {{"addr", vyn::hex6(*value)}}))}};
    // The variant holds either an address or a reason, so once get_if finds no address the string
    // can be taken.
    return {{QStringLiteral("ok"), false},
            {QStringLiteral("text"), QString::fromStdString(std::get<std::string>(read))}};
}

void FileList::resetAddress(int id) {
    if (list_.resetAddress(id, ctl_.chip(), ctl_.report())) refresh();
}

void FileList::clear() {
    list_.clearFiles();
    refresh();
}

std::vector<std::string> FileList::warnings(const FlashItem& item) const {
    return list_.warnings(item, ctl_.chip(), ctl_.report());
}

std::optional<std::vector<Partition>> FileList::effectivePartitions() const {
    return list_.effectivePartitions(ctl_.report());
}

// Reckoned anew on each call rather than stored, so the boot note follows the current list, chip
// and report; refresh's signal tells bound properties to read it again.
std::optional<BootPlan> FileList::bootPlan() const { return list_.bootPlan(ctl_.chip(), ctl_.report()); }

std::string FileList::bootNoteText() const {
    const std::optional<BootPlan> plan = bootPlan();
    if (!plan || !plan->select.select) return {};
    const FlashItem* item = list_.find(plan->itemId);
    // Falls back to the partition's name when the plan's itemId matches no item in the list.
    return vyn::tr("plan.bootSet", {{"name", item ? item->name : plan->partition}, {"part", plan->partition}});
}

int FileList::bootNoteItem() const {
    const std::optional<BootPlan> plan = bootPlan();
    // Uses the same test as bootNoteText, so -1 and the empty sentence go together; change both or
    // neither.
    return plan && plan->select.select ? plan->itemId : -1;
}

}  // namespace vyn
