/*
 * Turns ports, flash items and log lines into rows for Qt views. Each model holds its own copies,
 * which data() reads by role after a shared index check, and roleNames() gives the names QML uses
 * for those roles. Ports are replaced whole, flash rows are matched by item id so that a view can
 * keep its state, and log lines are appended or rebuilt. Structural changes sit between a begin
 * and an end call, because views must learn of them both before and after the rows move.
 */
#include "app/models.h"

#include <QStringList>
#include <algorithm>
#include <unordered_map>

#include "app/controller.h"
#include "esp/chip_info.h"
#include "esp/utf8.h"
#include "serial/net_port.h"

namespace vyn {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// True when the index names an existing row of this flat list: it belongs to this model, has no
// parent, is in column 0 and its row is below count. The check for a negative row comes before the
// cast to size_t, which would turn -1 into a huge number.
bool validRow(const QModelIndex& index, size_t count, const QAbstractItemModel* model) {
    return index.isValid() && index.model() == model && !index.parent().isValid() && index.column() == 0 &&
           index.row() >= 0 && static_cast<size_t>(index.row()) < count;
}

}  // namespace

QString shownText(const std::string& text) { return QString::fromStdString(printable(text)); }

std::string kindName(const FlashItem& item) {
    switch (item.kind) {
        case FileKind::bootloader:
            return "bootloader";
        case FileKind::partitions:
            return "partitions";
        case FileKind::otaData:
            return "otaData";
        case FileKind::app:
            return "app";
        case FileKind::fileSystem:
            // The format's id: "littlefs", "spiffs", "fat".
            return item.fs ? item.fs->type : "fsImage";
        case FileKind::fsImage:
            return "fsImage";
        case FileKind::merged:
            return "merged";
        case FileKind::unknown:
            return "unknown";
    }
    // Reached only by a value without a case above; the switch has no default, so compilers can
    // warn when a kind is added.
    return "unknown";
}

// ---------------------------------------------------------------- ports

int PortListModel::rowCount(const QModelIndex& parent) const {
    // Qt asks for the children of a valid parent too; a flat list has none, and any other answer
    // would make it look like a tree.
    return parent.isValid() ? 0 : static_cast<int>(ports_.size());
}

QVariant PortListModel::data(const QModelIndex& index, int role) const {
    if (!validRow(index, ports_.size(), this)) return {};
    const SerialPortInfo& p = ports_[static_cast<size_t>(index.row())];
    const std::string bridge = p.bridge();
    switch (role) {
        case Qt::DisplayRole:
        case LabelRole:
            return shownText(bridge.empty() ? p.name : p.name + " · " + bridge);
        case NameRole:
            // Unescaped, unlike the label: indexOf() compares against the stored name, so a name
            // read from this role finds its row again.
            return q(p.name);
        case DescriptionRole:
            return shownText(p.description);
        case BridgeRole:
            return q(bridge);
        case NetworkRole:
            return isNetPortName(p.name);
        default:
            return {};
    }
}

QHash<int, QByteArray> PortListModel::roleNames() const {
    return {{NameRole, "name"},
            {DescriptionRole, "description"},
            {BridgeRole, "bridge"},
            {LabelRole, "label"},
            {NetworkRole, "network"}};
}

void PortListModel::setPorts(const std::vector<SerialPortInfo>& ports) {
    beginResetModel();
    ports_ = ports;
    endResetModel();
}

int PortListModel::indexOf(const QString& name) const {
    const std::string n = name.toStdString();
    for (size_t i = 0; i < ports_.size(); ++i)
        if (ports_[i].name == n) return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------- flash list

int FlashListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant FlashListModel::data(const QModelIndex& index, int role) const {
    if (!validRow(index, rows_.size(), this)) return {};
    const Row& r = rows_[static_cast<size_t>(index.row())];
    switch (role) {
        case ItemIdRole:
            return r.id;
        case Qt::DisplayRole:
        case NameRole:
            return shownText(r.name);
        case PathRole:
            return shownText(r.path);
        case KindRole:
            return q(r.kind);
        case KindLabelRole:
            return q(r.kindLabel);
        case InfoRole:
            return shownText(r.info);
        case SizeRole:
            // JavaScript numbers are doubles, which hold whole numbers exactly up to 2^53; a
            // 32-bit address always fits.
            return static_cast<double>(r.size);
        case SizeTextRole:
            return q(formatSize(r.size));
        case AddressRole:
            return static_cast<double>(r.address);
        case AddressTextRole:
            return q(hex6(r.address));
        case ManualAddressRole:
            return r.manual;
        case EnabledRole:
            return r.enabled;
        case WarningsRole: {
            QStringList list;
            for (const std::string& w : r.warnings) list << shownText(w);
            return list;
        }
        default:
            return {};
    }
}

QHash<int, QByteArray> FlashListModel::roleNames() const {
    return {{ItemIdRole, "itemId"},
            {NameRole, "name"},
            {PathRole, "path"},
            {KindRole, "kind"},
            {KindLabelRole, "kindLabel"},
            {InfoRole, "info"},
            {SizeRole, "size"},
            {SizeTextRole, "sizeText"},
            {AddressRole, "address"},
            {AddressTextRole, "addressText"},
            {ManualAddressRole, "manualAddress"},
            {EnabledRole, "enabled"},
            {WarningsRole, "warnings"}};
}

// Works in two passes on rows_: first the rows whose id is gone are removed, then missing ones are
// inserted and kept ones updated. With rows 1, 2, 3 and items 1, 3, 4, row 2 leaves, 1 and 3 stay,
// and 4 is inserted at index 2. It relies on ids being unique in the list.
void FlashListModel::sync(const std::vector<FlashItem>& items, const std::vector<std::vector<std::string>>& warnings) {
    std::vector<Row> wanted;
    wanted.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const FlashItem& it = items[i];
        Row r;
        r.id = it.id;
        r.name = it.name;
        r.path = it.path;
        r.kind = kindName(it);
        r.kindLabel = it.kindLabel();
        r.info = it.info();
        r.size = it.data.size();
        r.address = it.address;
        r.manual = it.manualAddress;
        r.enabled = it.enabled;
        // A shorter warnings list is accepted; the items past its end get no warnings.
        if (i < warnings.size()) r.warnings = warnings[i];
        wanted.push_back(std::move(r));
    }

    // Rows whose id is gone leave, from the bottom up so the indices stay valid.
    std::unordered_map<int, size_t> wantedAt;
    for (size_t i = 0; i < wanted.size(); ++i) wantedAt[wanted[i].id] = i;
    // The test reads i before the decrement, so the body sees size-1 down to 0 and an empty list
    // skips the loop.
    for (size_t i = rows_.size(); i-- > 0;) {
        if (wantedAt.count(rows_[i].id)) continue;
        beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
        endRemoveRows();
    }
    // The list never reorders kept items, so walking both in order inserts the
    // new ones at their place and leaves every kept row where it is.
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (i < rows_.size() && rows_[i].id == wanted[i].id) {
            // Row's comparison covers its warnings too, so a changed warning alone refreshes the
            // row, while an unchanged row emits nothing.
            if (!(rows_[i] == wanted[i])) {
                rows_[i] = wanted[i];
                // No roles are named, which tells views that any of them may have changed.
                emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
            }
            continue;
        }
        // Inserting an id that still sits further down would give two rows with that id, so this
        // looks ahead first. The min keeps the start iterator inside the vector.
        const bool keptLater = std::any_of(rows_.begin() + static_cast<std::ptrdiff_t>(std::min(i, rows_.size())),
                                           rows_.end(), [&](const Row& r) { return r.id == wanted[i].id; });
        if (keptLater) {
            // An order change (not made by the list today): fall back to a reset.
            beginResetModel();
            rows_ = wanted;
            endResetModel();
            return;
        }
        beginInsertRows({}, static_cast<int>(i), static_cast<int>(i));
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), wanted[i]);
        endInsertRows();
    }
}

int FlashListModel::rowOf(int itemId) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == itemId) return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------- log

int LogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (!validRow(index, rows_.size(), this)) return {};
    const Row& r = rows_[static_cast<size_t>(index.row())];
    switch (role) {
        case TimeRole:
            return r.time;
        case Qt::DisplayRole:
        case TextRole:
            return r.text;
        case LevelRole:
            return r.level;
        default:
            return {};
    }
}

QHash<int, QByteArray> LogModel::roleNames() const {
    return {{TimeRole, "time"}, {TextRole, "text"}, {LevelRole, "level"}};
}

// The new row's index is the size before the push, and Qt needs it in beginInsertRows before the
// vector grows.
void LogModel::append(const LogLine& line) {
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    // The text goes in without escaping here, as LogStore::add has already passed it through
    // printable().
    rows_.push_back(Row{logTimeText(line.time), q(line.text), static_cast<int>(line.level)});
    endInsertRows();
}

void LogModel::reset(const std::vector<LogLine>& lines) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(lines.size());
    for (const LogLine& l : lines) rows_.push_back(Row{logTimeText(l.time), q(l.text), static_cast<int>(l.level)});
    endResetModel();
}

}  // namespace vyn
