#pragma once
// Qt item models over the controller's lists, for the window's views. They
// hold copies of the rows they show and change by the smallest step: the log
// appends, the flash list keeps each row with its item id.

#include <QAbstractListModel>
#include <QDateTime>
#include <string>
#include <vector>

#include "app/flash_item.h"
#include "serial/port_list.h"

namespace vyn {

// Text from files, images and boards as the window shows it: the same rule as
// the terminal's and the log's (vyn::printable), so that control characters
// and bidirectional overrides in a name show as escapes.
QString shownText(const std::string& text);

struct LogLine;
class FlashList;
struct ChipInfo;
struct DeviceReport;

// The serial ports: name, description, bridge, and the picker's first line
// ("COM3 · CP210x", or the name alone).
class PortListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { NameRole = Qt::UserRole + 1, DescriptionRole, BridgeRole, LabelRole, NetworkRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setPorts(const std::vector<SerialPortInfo>& ports);
    // Row of the port with this name, or -1.
    Q_INVOKABLE int indexOf(const QString& name) const;

private:
    std::vector<SerialPortInfo> ports_;
};

// The flash list, one row per item, keyed by item id: a row that is not
// removed keeps its place and identity while others come and go.
class FlashListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        NameRole,
        PathRole,
        KindRole,       // FileKind's name: bootloader, partitions, otaData, app, littlefs, fsImage, merged, unknown
        KindLabelRole,  // translated
        InfoRole,
        SizeRole,
        SizeTextRole,
        AddressRole,
        AddressTextRole,  // hex6
        ManualAddressRole,
        EnabledRole,
        WarningsRole  // QStringList
    };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Brings the rows in line with the list: removed ids leave, new ids are
    // inserted at their place, the others report their changed values.
    void sync(const std::vector<FlashItem>& items, const std::vector<std::vector<std::string>>& warnings);
    // Row of the item with this id, or -1.
    Q_INVOKABLE int rowOf(int itemId) const;

private:
    struct Row {
        int id = 0;
        std::string name, path, kindLabel, info;
        std::string kind;  // kindName of the item
        size_t size = 0;
        uint32_t address = 0;
        bool manual = false, enabled = true;
        std::vector<std::string> warnings;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows_;
};

// The log: time text, text and level (LogLevel's position). New lines are
// appended; clearing and dropping old lines reset the model.
class LogModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TimeRole = Qt::UserRole + 1, TextRole, LevelRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void append(const LogLine& line);
    void reset(const std::vector<LogLine>& lines);

private:
    struct Row {
        QString time, text;
        int level = 0;
    };
    std::vector<Row> rows_;
};

// The file's kind as the models and the command line's JSON write it: the
// FileKind's name, or for a recognised file-system image its format's id.
std::string kindName(const FlashItem& item);

}  // namespace vyn
