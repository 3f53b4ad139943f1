#pragma once
// What the Flash & FS page shows of the last device report: the flash map's
// segments and their widths, the legend, the partition rows, the selected
// partition's detail, the NVS entries through the filter and the file-system tree
// as flat rows. Everything is computed here from the report and the page's
// view state (selection, filter, show passwords, open folders); the page only
// draws. The arithmetic is free functions so it is tested without a window.

#include <QAbstractListModel>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "esp/device_scan.h"

namespace vyn {

class AppController;

// ---- the flash map ----

struct MapSegment {
    enum class Kind { reserved, bootloader, table, unallocated, partition };
    Kind kind = Kind::unallocated;
    std::string label;  // translated for the fixed kinds, the partition's name otherwise
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t used = 0;
    int partitionIndex = -1;  // index into DeviceReport::partitions; -1 for the fixed kinds
    bool muted = false;       // reserved and unallocated areas
    bool beyondChip = false;  // ends past the chip's flash size (a table larger than the chip)
};

// The flash size the page names in its header: the chip's flash size; when it
// is unknown, the largest partition end, but at least 4 MiB.
uint64_t reportFlashSize(const DeviceReport& report);
// The length the map spans: the flash size, or the largest partition end when
// the partitions run past it, so a table larger than the chip stays on the axis.
uint64_t mapSpan(const DeviceReport& report);
// The map's segments in address order: reserved, bootloader, partition table
// (ESP32 family) or the bootloader area (ESP8266), the partitions sorted by
// offset with unallocated gaps between them, and a final gap up to `span`.
std::vector<MapSegment> mapSegments(const DeviceReport& report, uint64_t span);

struct SegmentBox {
    double x = 0;
    double width = 0;
};
// Places segments of these sizes in one row `width` pixels wide with `gap`
// pixels between them: each gets its share of the summed sizes; any that
// would be narrower than `minWidth` get `minWidth` and the wider ones shrink
// by one factor so the row still fits. When the minimum widths alone do not
// fit, every segment gets an equal share. No width is ever negative.
std::vector<SegmentBox> layoutSegments(const std::vector<uint64_t>& sizes, double width, double gap = 2,
                                       double minWidth = 10);

struct LegendItem {
    enum class Kind { usedData, allocated, unallocated, tableMissing };
    Kind kind;
    std::string label;  // translated
    std::string value;  // translated (a size, or "not found")
};
// The legend under the map: used by data, allocated to partitions,
// unallocated, and "Partition table: not found" for an ESP32-family report
// without a table.
std::vector<LegendItem> mapLegend(const DeviceReport& report, uint64_t flashSize);

// ---- small rules of the page ----

// The partition shown in detail: the stored one while it is in the list,
// else the first with a mounted file system, else the first data partition of
// subtype fat, spiffs or littlefs, else the first; -1 when there is none.
int effectiveSelection(const DeviceReport& report, std::optional<int> stored);
// A row's usage: "—" without a fraction; one decimal above 0 and below 0.1
// ("0.0%" for 512 bytes of 1 MiB); otherwise whole percent ("0%", "42%").
std::string usagePercentText(std::optional<double> fraction);
// A ring's label: one decimal below 0.1, otherwise whole percent.
std::string ringPercentText(double value);
// The Material icon of a file by the lower-cased text after the last "." of
// its name (no extension without a "."): web page, style sheet, script, data
// object, image, archive, text, chip, history, or a generic file.
std::string fileIconName(const std::string& fileName);
// The proposed name of a saved partition: name + "_0x" + offset in lower-case
// hexadecimal + ".bin", made safe as a file name.
std::string partitionSaveName(const Partition& partition);
// The proposed name of a saved core dump: the partition's save name with
// "_dump" before ".bin".
std::string coreDumpSaveName(const Partition& partition);
// Whether an NVS entry passes the filter (already lower-cased): an empty
// filter passes everything; otherwise namespace + "." + key + " " + value is
// searched. While secrets are hidden the value of a secret key is left out,
// so typing guesses into the filter cannot reveal it.
bool nvsMatches(const NvsEntry& entry, const std::string& filterLower, bool showSecrets);
// The lower-cased text nvsMatches searches.
std::string nvsFilterText(const NvsEntry& entry, bool showSecrets);

// ---- models ----

// One row per partition report, in report order.
class PartitionListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        TypeTextRole,      // "data / nvs"
        OffsetTextRole,    // hex6
        SizeTextRole,      // formatSize
        UsedFractionRole,  // 0..1, or -1 when unknown
        UsageTextRole,     // usagePercentText
        StatusRole,        // translated status
        HasErrorRole,
        BootRole,
        PartKindRole,  // for the colour: partitionKindName ("app", "nvs", ...)
        AppIndexRole,  // and application partitions before it
        SelectedRole
    };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setReport(const DeviceReport* report, int selected);
    void setSelected(int selected);

private:
    struct Row {
        std::string name, typeText, offsetText, sizeText, usageText, status;
        double usedFraction = -1;
        bool hasError = false, boot = false;
        std::string kind;
        int appIndex = 0;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows_;
    int selected_ = -1;
};

// The NVS entries of one partition that pass the filter, with the value
// masked while secrets are hidden.
class NvsEntryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { NamespaceRole = Qt::UserRole + 1, KeyRole, TypeRole, ValueRole, SecretRole, StripeRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Entries null: empty. Resets the rows.
    void setEntries(const std::vector<NvsEntry>* entries, const QString& filter, bool showSecrets);
    // The shown values again (a blob's description follows the language).
    void refreshTexts();

private:
    const std::vector<NvsEntry>* entries_ = nullptr;  // owned by the StorageView's report copy
    std::vector<int> rows_;                           // indices of the matching entries
    bool showSecrets_ = false;
    // nvsFilterText of every entry, with secrets hidden [0] and shown [1], made
    // at the first non-empty filter so that a keystroke only searches.
    std::vector<std::string> filterTexts_[2];
};

// A file system's tree as flat rows: the root's children, each open folder
// followed by its own rows one level deeper. Opening and closing a folder
// inserts and removes only that folder's rows.
class FsTreeModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        LabelRole,  // a file's name; a folder's name, two blanks and "(files)"
        PathRole,
        IsDirRole,
        DepthRole,  // 0 for the root's children
        ExpandedRole,
        SizeTextRole,     // formatSize of the size, or of the folder's total size
        BarFractionRole,  // file size / largest file size of the partition, at least 0.02; 0 for folders
        IconRole          // Material icon name
    };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Root null: empty. Folders whose path is in `expanded` are shown open. Resets the rows.
    void setTree(const FsEntry* root, const QSet<QString>& expanded);
    // Opens or closes the folder at this path; false when no shown folder has it.
    bool toggle(const QString& path, QSet<QString>& expanded);
    // The size texts again (after a language switch).
    void refreshTexts();

private:
    struct Row {
        const FsEntry* entry = nullptr;
        int depth = 0;
        bool expanded = false;
    };
    void appendRows(const FsEntry& dir, int depth, const QSet<QString>& expanded, std::vector<Row>& out) const;
    std::vector<Row> rows_;
    uint64_t largestFile_ = 1;
};

// The page's state and everything it draws. The controller owns one and keeps
// it in step with its report and language; the view state lives as long as
// the program, so it survives switching pages.
class StorageView : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasReport READ hasReport NOTIFY changed)
    // "16MB · partitions: 7", followed by the stale marker when the report is from an earlier connection.
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool isEsp8266 READ isEsp8266 NOTIFY changed)
    Q_PROPERTY(bool hasTable READ hasTable NOTIFY changed)
    Q_PROPERTY(int partitionCount READ partitionCount NOTIFY changed)
    // One map per segment: kind ("reserved", "bootloader", "table", "unallocated",
    // "partition"), label, offset, size, used, fraction (used / size, 0..1),
    // partitionIndex, muted, beyondChip, partKind, appIndex,
    // sizeText, tooltip (label, new line, hex6 offset · size, and for
    // non-muted segments a new line "used {size} ({pct}%)").
    Q_PROPERTY(QVariantList segments READ segments NOTIFY changed)
    // hex6 of 0, half the span and the span.
    Q_PROPERTY(QStringList axisLabels READ axisLabels NOTIFY changed)
    // Where the chip's flash ends on the map, 0..1; 1 when the map ends there.
    Q_PROPERTY(double chipEndFraction READ chipEndFraction NOTIFY changed)
    // One map per legend item: kind ("usedData", "allocated", "unallocated", "tableMissing"), label, value.
    Q_PROPERTY(QVariantList legend READ legend NOTIFY changed)
    // "Flash layout" for ESP8266 reports, else "Partition table".
    Q_PROPERTY(QString tableTitle READ tableTitle NOTIFY changed)
    Q_PROPERTY(QObject* partitionModel READ partitionModelObject CONSTANT)
    Q_PROPERTY(int selected READ selected NOTIFY selectionChanged)
    // The selected partition: kind ("fs", "nvs", "app", "other", or "" without
    // a selection), title ("Partition nvs"), name, offsetText ("0x009000"),
    // sizeText ("20KB"), partKind, appIndex, ringValue (0..1), ringLabel, ringCaption, tiles (list of
    // {label, value}), rows (list of {label, value, tone: "" | "ok" | "error",
    // mono}), fsEmpty, nvsKeyCount.
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY selectionChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(bool showSecrets READ showSecrets WRITE setShowSecrets NOTIFY showSecretsChanged)
    Q_PROPERTY(QObject* nvsModel READ nvsModelObject CONSTANT)
    // Entries that pass the filter.
    Q_PROPERTY(int nvsShownCount READ nvsShownCount NOTIFY nvsShownChanged)
    Q_PROPERTY(QObject* fsModel READ fsModelObject CONSTANT)

public:
    explicit StorageView(AppController& controller, QObject* parent = nullptr);
    ~StorageView() override;

    // Takes a copy of the report (none: the empty state). The controller calls
    // this with every new report; the view state is kept.
    void setReport(const std::optional<DeviceReport>& report, bool stale);
    // Only the report's staleness changed (a connection began or ended): the
    // subtitle follows, the lists keep their rows.
    void setStale(bool stale);
    // Recomputes every translated text (after a language switch).
    void retranslate();

    Q_INVOKABLE void select(int index);
    // x and width of each segment for a row this many pixels wide (list of {x, width}).
    Q_INVOKABLE QVariantList segmentBoxes(double width) const;
    Q_INVOKABLE void toggleFolder(const QString& path);
    // Saves the selected partition through the controller's save question.
    Q_INVOKABLE void savePartition();
    // Saves the selected partition's core dump (its own length, not the
    // whole partition) through the controller's save question.
    Q_INVOKABLE void saveCoreDump();
    // Downloads one file of the selected partition's file system.
    Q_INVOKABLE void downloadFile(const QString& path);

    bool hasReport() const { return report_.has_value(); }
    QString subtitle() const;
    bool isEsp8266() const { return report_ && report_->isEsp8266; }
    bool hasTable() const { return report_ && report_->hasTable; }
    int partitionCount() const { return report_ ? static_cast<int>(report_->partitions.size()) : 0; }
    QVariantList segments() const { return segments_; }
    QStringList axisLabels() const { return axisLabels_; }
    double chipEndFraction() const { return chipEndFraction_; }
    QVariantList legend() const { return legend_; }
    QString tableTitle() const;
    int selected() const { return selected_; }
    QVariantMap detail() const { return detail_; }
    QString filter() const { return filter_; }
    void setFilter(const QString& text);
    bool showSecrets() const { return showSecrets_; }
    void setShowSecrets(bool show);
    int nvsShownCount() const;
    PartitionListModel& partitionModel() { return partitions_; }
    NvsEntryModel& nvsModel() { return nvs_; }
    FsTreeModel& fsModel() { return fs_; }

signals:
    void changed();
    void selectionChanged();
    void filterChanged();
    void showSecretsChanged();
    void nvsShownChanged();

private:
    void rebuild();
    void rebuildMap();
    void rebuildDetail();
    // Points the NVS and file-system models at the selected partition and rebuilds the detail.
    void showSelected();
    const PartitionReport* selectedReport() const;
    QObject* partitionModelObject() { return &partitions_; }
    QObject* nvsModelObject() { return &nvs_; }
    QObject* fsModelObject() { return &fs_; }

    AppController& controller_;
    std::optional<DeviceReport> report_;
    bool stale_ = false;
    // View state.
    std::optional<int> stored_;
    QString filter_;
    bool showSecrets_ = false;
    QSet<QString> expanded_;
    // Derived.
    int selected_ = -1;
    QVariantList segments_;
    std::vector<uint64_t> segmentSizes_;  // for segmentBoxes
    QStringList axisLabels_;
    double chipEndFraction_ = 1;
    QVariantList legend_;
    QVariantMap detail_;
    PartitionListModel partitions_;
    NvsEntryModel nvs_;
    FsTreeModel fs_;
};

}  // namespace vyn
