/*
 * Turns a device report into what the storage page shows: a flash map with its legend, the
 * partition list, and the NVS entries, file tree and details of the one selected partition. The
 * free functions work from the report alone, while the view keeps the report and feeds three list
 * models, two of which hold pointers into it. A new report or selection settles the selected index
 * first, then refills models and details, and emits its signals last, so that listeners read
 * finished data. Filter, secrets switch and open folders belong to the view and outlive a report;
 * they are handed to the models on each refill.
 */
#include "app/storage_view.h"

#include <QVariantMap>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <numeric>
#include <set>

#include "app/controller.h"
#include "app/device_info.h"
#include "app/models.h"
#include "app/report_find.h"
#include "app/secrets.h"
#include "esp/chip_info.h"
#include "esp/hex_text.h"
#include "esp/utf8.h"
#include "l10n/l10n.h"

namespace vyn {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// End of the partition table's area. Except on the ESP8266, the map starts looking for partitions
// here and the legend counts the bytes below as taken.
constexpr uint64_t kTableEnd = 0x9000;
// What the map counts as used of a partition table sector that holds a table.
constexpr uint64_t kTableBytes = 3072;

QString q(const std::string& s) { return QString::fromStdString(s); }

// Accepts only a top-level, first-column index of this very model whose row exists, so the data()
// methods can index their vectors without a further range check.
bool validRow(const QModelIndex& index, size_t count, const QAbstractItemModel* model) {
    return index.isValid() && index.model() == model && !index.parent().isValid() && index.column() == 0 &&
           index.row() >= 0 && static_cast<size_t>(index.row()) < count;
}

std::string percentText(double fraction, bool oneDecimal) {
    // Takes a fraction, not a percentage: 0.25 without a decimal gives "25%".
    return formatDecimal(100.0 * fraction, oneDecimal ? 1 : 0) + "%";
}

// Widened before adding, so that an offset of 0xFFFFF000 with a size of 0x2000 ends at 0x100001000
// instead of wrapping round to 0x1000.
uint64_t partitionEnd(const Partition& p) { return static_cast<uint64_t>(p.offset) + p.size; }

uint64_t largestPartitionEnd(const DeviceReport& report) {
    uint64_t end = 0;
    for (const PartitionReport& p : report.partitions) end = std::max(end, partitionEnd(p.partition));
    return end;
}

// Lower-cases text for the filter, beyond ASCII too (Cyrillic values, umlauts).
std::string lowerText(const std::string& s) {
    // Plain ASCII skips the trip through QString. The loop below changes only A to Z and so does
    // not depend on the C locale.
    const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return QString::fromStdString(s).toLower().toStdString();
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The kind the window colours a partition by.
std::string kindName(const Partition& p) { return std::string(partitionKindName(p.kind())); }

// Number of application partitions before `index` in report order (picks the partition's colour).
int appIndexOf(const DeviceReport& report, size_t index) {
    // This must count the way PartitionListModel::setReport does, or a partition would have one
    // colour in the map and details and another in the list. For nvs, app, app the indexes are 0,
    // 0 and 1.
    int n = 0;
    for (size_t i = 0; i < index && i < report.partitions.size(); ++i)
        if (report.partitions[i].partition.isApp()) ++n;
    return n;
}

uint64_t countDirs(const FsEntry& dir) {
    // The folder passed in is not counted itself: a root holding one folder that holds another
    // gives 2.
    uint64_t n = 0;
    for (const FsEntry& c : dir.children)
        if (c.isDir) n += 1 + countDirs(c);
    return n;
}

uint64_t largestFileSize(const FsEntry& dir) {
    // A folder contributes the largest file below it, not its total. A tree without files gives 0,
    // which setTree raises to 1 before dividing by it.
    uint64_t largest = 0;
    for (const FsEntry& c : dir.children) largest = std::max(largest, c.isDir ? largestFileSize(c) : c.size);
    return largest;
}

const char* segmentKindName(MapSegment::Kind kind) {
    // There is no default case, so a compiler can warn when a new kind has no name here; the
    // return after the switch serves values outside the enum.
    switch (kind) {
        case MapSegment::Kind::reserved:
            return "reserved";
        case MapSegment::Kind::bootloader:
            return "bootloader";
        case MapSegment::Kind::table:
            return "table";
        case MapSegment::Kind::unallocated:
            return "unallocated";
        case MapSegment::Kind::partition:
            return "partition";
    }
    return "unallocated";
}

const char* legendKindName(LegendItem::Kind kind) {
    switch (kind) {
        case LegendItem::Kind::usedData:
            return "usedData";
        case LegendItem::Kind::allocated:
            return "allocated";
        case LegendItem::Kind::unallocated:
            return "unallocated";
        case LegendItem::Kind::tableMissing:
            return "tableMissing";
    }
    return "usedData";
}

// The label is translated when the tile is built, which is why a language switch has to run
// rebuildDetail again.
QVariantMap tile(const char* labelKey, const std::string& value) {
    return QVariantMap{{"label", q(vyn::tr(labelKey))}, {"value", shownText(value)}};
}

// The tones used here are "" for plain, "ok" and "error"; mono asks for a fixed-width font for
// values such as addresses and versions.
QVariantMap detailRow(const char* labelKey, const std::string& value, const char* tone = "", bool mono = false) {
    return QVariantMap{{"label", q(vyn::tr(labelKey))},
                       {"value", shownText(value)},
                       {"tone", QString::fromLatin1(tone)},
                       {"mono", mono}};
}

}  // namespace

// ---------------------------------------------------------------- the flash map

uint64_t reportFlashSize(const DeviceReport& report) {
    // Without a size from the chip, 4 MiB is assumed, or more when the partitions reach further: a
    // last partition ending at 0x600000 gives 6 MiB.
    if (report.chip.flashSize) return *report.chip.flashSize;
    return std::max<uint64_t>(largestPartitionEnd(report), 4 * kMiB);
}

// The map may be longer than the chip: a table reaching to 8 MiB on a 4 MiB chip gives a span of 8
// MiB, and mapSegments marks what lies past the chip.
uint64_t mapSpan(const DeviceReport& report) { return std::max(reportFlashSize(report), largestPartitionEnd(report)); }

// Lays out the fixed areas first, then the partitions by address with the gaps between them
// filled, then the rest up to span. The cursor is the end of what is covered so far. Partitions
// that overlap still get a segment each, so the sizes can then add up to more than span.
std::vector<MapSegment> mapSegments(const DeviceReport& report, uint64_t span) {
    std::vector<MapSegment> out;
    const uint64_t bootUsed = report.bootloader ? report.bootloader->imageSize : 0;
    auto fixedSegment = [&](MapSegment::Kind kind, const char* key, uint64_t from, uint64_t to, uint64_t used,
                            bool muted) {
        MapSegment s;
        s.kind = kind;
        s.label = vyn::tr(key);
        s.offset = from;
        // The difference is unsigned, so from must not lie past to; bounds that come from the
        // report are compared before the calls.
        s.size = to - from;
        s.used = used;
        s.muted = muted;
        out.push_back(std::move(s));
    };

    uint64_t cursor = 0;
    if (report.isEsp8266) {
        // On the ESP8266 the map has no table segment, and whatever lies before the report's first
        // partition is drawn as bootloader. With no partitions, or a first one at 0, the cursor
        // stays at 0.
        if (!report.partitions.empty() && report.partitions.front().partition.offset > 0) {
            cursor = report.partitions.front().partition.offset;
            fixedSegment(MapSegment::Kind::bootloader, "seg.bootloader", 0, cursor, bootUsed, false);
        }
    } else {
        const uint64_t bootOffset = report.chip.bootOffset;
        // A boot offset of 0x1000 gives a reserved segment up to 0x1000 with the bootloader after
        // it; a boot offset of 0 gives no reserved segment, as it would be empty.
        if (bootOffset > 0) fixedSegment(MapSegment::Kind::reserved, "seg.reserved", 0, bootOffset, 0, true);
        if (bootOffset < kPartitionTableOffset)
            fixedSegment(MapSegment::Kind::bootloader, "seg.bootloader", bootOffset, kPartitionTableOffset, bootUsed,
                         false);
        // Drawn even when the device holds no table, then with nothing used, so the area does not
        // look free for partitions.
        fixedSegment(MapSegment::Kind::table, "seg.table", kPartitionTableOffset, kTableEnd,
                     report.hasTable ? kTableBytes : 0, false);
        cursor = kTableEnd;
    }

    // Positions are sorted rather than partitions, because partitionIndex must stay the place in
    // the report that selection works with. The stable sort keeps report order among equal
    // offsets.
    std::vector<size_t> order(report.partitions.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return report.partitions[a].partition.offset < report.partitions[b].partition.offset;
    });
    for (size_t i : order) {
        const PartitionReport& r = report.partitions[i];
        // With the cursor at 0x9000 and the next partition at 0x10000, a gap of 0x7000 bytes is
        // added. A partition that starts at or before the cursor adds none.
        if (r.partition.offset > cursor)
            fixedSegment(MapSegment::Kind::unallocated, "seg.unallocated", cursor, r.partition.offset, 0, true);
        MapSegment s;
        s.kind = MapSegment::Kind::partition;
        s.label = r.partition.name;
        s.offset = r.partition.offset;
        s.size = r.partition.size;
        s.used = r.used.value_or(0);
        s.partitionIndex = static_cast<int>(i);
        out.push_back(std::move(s));
        // A partition lying inside an earlier, larger one must not pull the cursor back, or space
        // already covered would be shown again as unallocated.
        cursor = std::max(cursor, partitionEnd(r.partition));
    }
    if (span > cursor) fixedSegment(MapSegment::Kind::unallocated, "seg.unallocated", cursor, span, 0, true);

    const uint64_t chipEnd = reportFlashSize(report);
    // A segment counts as soon as its end passes the chip's, even if it starts inside: on 4 MiB,
    // one at 0x3F0000 with size 0x20000 ends at 0x410000 and is marked. With an unknown chip size
    // none is, since the size is then taken from the partitions.
    for (MapSegment& s : out) s.beyondChip = s.offset + s.size > chipEnd;
    return out;
}

// Gives one box per size, in the same order, so callers can match boxes to segments by position.
// Negative arguments are treated as 0.
std::vector<SegmentBox> layoutSegments(const std::vector<uint64_t>& sizes, double width, double gap, double minWidth) {
    const size_t n = sizes.size();
    std::vector<SegmentBox> out(n);
    // Returns before n - 1 is computed, which would wrap to a huge number for an empty list.
    if (n == 0) return out;
    width = std::max(width, 0.0);
    gap = std::max(gap, 0.0);
    minWidth = std::max(minWidth, 0.0);
    // Gaps that alone would not fit are dropped.
    if (gap * static_cast<double>(n - 1) > width) gap = 0;
    const double avail = width - gap * static_cast<double>(n - 1);

    std::vector<double> w(n, 0.0);
    const double total = std::accumulate(sizes.begin(), sizes.end(), 0.0,
                                         [](double acc, uint64_t s) { return acc + static_cast<double>(s); });
    // When the minimum widths do not fit together, or there are no sizes to share by, the segments
    // get equal widths: ten segments in 50 pixels without gaps are 5 wide each, whatever the
    // minimum.
    if (minWidth * static_cast<double>(n) > avail || total <= 0) {
        std::fill(w.begin(), w.end(), avail / static_cast<double>(n));
    } else {
        // Segments below the minimum are pinned at it; the others share what is
        // left in proportion to their sizes. Pinning can push another segment
        // below the minimum, so repeat until none is added (at most n rounds).
        std::vector<bool> pinned(n, false);
        // Example with 100 pixels, no gaps, a minimum of 10 and sizes 1, 10 and 89. The first
        // round gives 1, 10 and 89 and pins the first. The second shares 90 pixels among 99 units,
        // so the middle one falls to about 9.1 and is pinned too. The third gives the last one 80,
        // which makes 10, 10 and 80.
        for (bool again = true; again;) {
            again = false;
            double pinnedWidth = 0, freeSize = 0;
            for (size_t i = 0; i < n; ++i) {
                if (pinned[i])
                    pinnedWidth += minWidth;
                else
                    freeSize += static_cast<double>(sizes[i]);
            }
            // Computed anew in each round from what the pinned ones leave over. The test avoids
            // dividing by zero when the segments not pinned have no size.
            const double factor = freeSize > 0 ? (avail - pinnedWidth) / freeSize : 0;
            for (size_t i = 0; i < n; ++i) {
                if (pinned[i]) {
                    w[i] = minWidth;
                    continue;
                }
                w[i] = static_cast<double>(sizes[i]) * factor;
                if (w[i] < minWidth) {
                    pinned[i] = true;
                    // The other widths of this round were computed with a factor that is now too
                    // large, so another round is needed before they can be used.
                    again = true;
                }
            }
        }
    }
    double x = 0;
    for (size_t i = 0; i < n; ++i) {
        out[i].x = x;
        out[i].width = std::max(w[i], 0.0);
        x += out[i].width + gap;
    }
    return out;
}

std::vector<LegendItem> mapLegend(const DeviceReport& report, uint64_t flashSize) {
    uint64_t used = report.bootloader ? report.bootloader->imageSize : 0;
    uint64_t allocated = 0;
    for (const PartitionReport& p : report.partitions) {
        // A partition whose use is unknown adds nothing here, so the sum is what is known to be
        // used, while its full size still counts as allocated.
        used += p.used.value_or(0);
        allocated += p.partition.size;
    }
    const uint64_t fixedArea = report.isEsp8266 ? 0 : kTableEnd;
    const uint64_t taken = allocated + fixedArea;
    // Overlapping partitions, or a table made for a larger chip, can take more than the flash
    // holds; the unsigned difference would wrap, so 0 is shown. Normally, with 4 MiB and 3 MiB
    // allocated, 0x400000 - 0x309000 leaves 0xF7000.
    const uint64_t unallocated = flashSize > taken ? flashSize - taken : 0;
    std::vector<LegendItem> out{
        {LegendItem::Kind::usedData, vyn::tr("st.usedData"), formatSize(used)},
        {LegendItem::Kind::allocated, vyn::tr("st.allocated"), formatSize(allocated)},
        {LegendItem::Kind::unallocated, vyn::tr("st.unallocated"), formatSize(unallocated)},
    };
    // The ESP8266 is left out because the map draws no table for it, so there is nothing to miss.
    if (!report.hasTable && !report.isEsp8266)
        out.push_back({LegendItem::Kind::tableMissing, vyn::tr("st.tableTitle"), vyn::tr("st.notFound")});
    return out;
}

// ---------------------------------------------------------------- small rules

int effectiveSelection(const DeviceReport& report, std::optional<int> stored) {
    const auto& parts = report.partitions;
    // A stored choice wins while its position exists in this report. After it come the first
    // partition with a mounted file system, the first of a file-system type, and the first of the
    // list; -1 means there are none.
    if (stored && *stored >= 0 && static_cast<size_t>(*stored) < parts.size()) return *stored;
    for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i].fs) return static_cast<int>(i);
    // A second pass, so that a mounted file system further down is preferred to an earlier
    // partition that only has a file-system type.
    for (size_t i = 0; i < parts.size(); ++i) {
        const Partition& p = parts[i].partition;
        if (p.isFileSystem()) return static_cast<int>(i);
    }
    return parts.empty() ? -1 : 0;
}

std::string usagePercentText(std::optional<double> fraction) {
    if (!fraction) return kDash;
    // Small shares get a decimal, so that 0.034 shows as 3.4% rather than 3%. From 0.1 up, and for
    // exactly 0, whole percents are enough.
    return percentText(*fraction, *fraction > 0 && *fraction < 0.1);
}

// Differs from usagePercentText in that 0 gets a decimal too.
std::string ringPercentText(double value) { return percentText(value, value < 0.1); }

std::string fileIconName(const std::string& fileName) {
    // Only the part after the last dot counts, in any case: "site.tar.GZ" gives "gz" and the
    // archive icon. A name without a dot, or ending in one, falls through to the general file
    // icon.
    const auto dot = fileName.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : lowerText(fileName.substr(dot + 1));
    static const std::vector<std::pair<std::vector<std::string>, const char*>> kIcons = {
        {{"html", "htm"}, "html"},
        {{"css"}, "css"},
        {{"js", "mjs"}, "javascript"},
        {{"json"}, "data_object"},
        {{"png", "jpg", "jpeg", "gif", "svg", "ico", "webp"}, "image"},
        {{"gz", "zip"}, "archive"},
        {{"txt", "md", "log"}, "description"},
        {{"bin"}, "memory"},
        {{"bak"}, "history"},
    };
    if (!ext.empty())
        for (const auto& [exts, icon] : kIcons)
            if (std::find(exts.begin(), exts.end(), ext) != exts.end()) return icon;
    return "insert_drive_file";
}

std::string partitionSaveName(const Partition& partition) {
    // Sixteen bytes hold the at most eight hex digits of a 32-bit offset and the closing zero. For
    // "app0" at 0x10000 the result is "app0_0x10000.bin"; the offset keeps partitions with equal
    // names apart.
    char offset[16];
    std::snprintf(offset, sizeof offset, "%x", static_cast<unsigned>(partition.offset));
    return safeFileName(partition.name) + "_0x" + offset + ".bin";
}

std::string coreDumpSaveName(const Partition& partition) {
    std::string name = partitionSaveName(partition);
    // Inserts before the four characters of ".bin", so this depends on how partitionSaveName ends:
    // "core_0x3f0000.bin" becomes "core_0x3f0000_dump.bin".
    return name.insert(name.size() - 4, "_dump");
}

std::string nvsFilterText(const NvsEntry& entry, bool showSecrets) {
    std::string text = entry.ns + "." + entry.key + " ";
    // The value of a hidden secret stays out of the searched text; otherwise typing guesses into
    // the filter would show by the matches what the value contains.
    if (showSecrets || !isSecretKey(entry.key)) text += entry.value();
    return lowerText(text);
}

bool nvsMatches(const NvsEntry& entry, const std::string& filterLower, bool showSecrets) {
    // The filter must already be in lower case, as only the entry's text is lowered.
    // NvsEntryModel::setEntries searches the same texts from its cache, so a change of the rule
    // has to be made in both.
    return filterLower.empty() || nvsFilterText(entry, showSecrets).find(filterLower) != std::string::npos;
}

// ---------------------------------------------------------------- partition rows

int PartitionListModel::rowCount(const QModelIndex& parent) const {
    // Qt asks a model for the children of each row too; a flat list has to answer 0 for a valid
    // parent.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PartitionListModel::data(const QModelIndex& index, int role) const {
    if (!validRow(index, rows_.size(), this)) return {};
    const Row& r = rows_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case NameRole:
            return shownText(r.name);
        case TypeTextRole:
            return q(r.typeText);
        case OffsetTextRole:
            return q(r.offsetText);
        case SizeTextRole:
            return q(r.sizeText);
        case UsedFractionRole:
            return r.usedFraction;
        case UsageTextRole:
            return q(r.usageText);
        case StatusRole:
            return shownText(r.status);
        case HasErrorRole:
            return r.hasError;
        case BootRole:
            return r.boot;
        case PartKindRole:
            return q(r.kind);
        case AppIndexRole:
            return r.appIndex;
        case SelectedRole:
            // Worked out from selected_ on each read instead of being stored in the row, so
            // setSelected has no rows to rewrite.
            return index.row() == selected_;
        default:
            return {};
    }
}

QHash<int, QByteArray> PartitionListModel::roleNames() const {
    // These strings are the names under which QML delegates read the roles, so renaming one here
    // means changing the delegates as well.
    return {{NameRole, "name"},         {TypeTextRole, "typeText"},         {OffsetTextRole, "offsetText"},
            {SizeTextRole, "sizeText"}, {UsedFractionRole, "usedFraction"}, {UsageTextRole, "usageText"},
            {StatusRole, "status"},     {HasErrorRole, "hasError"},         {BootRole, "boot"},
            {PartKindRole, "partKind"}, {AppIndexRole, "appIndex"},         {SelectedRole, "selected"}};
}

// Builds the new rows completely before touching the model, then either updates the rows in place
// or resets the list. A null report gives an empty list.
void PartitionListModel::setReport(const DeviceReport* report, int selected) {
    std::vector<Row> rows;
    if (report) {
        rows.reserve(report->partitions.size());
        int apps = 0;
        for (const PartitionReport& p : report->partitions) {
            Row r;
            r.name = p.partition.name;
            r.typeText = p.partition.typeName() + " / " + p.partition.subtypeName();
            r.offsetText = hex6(p.partition.offset);
            r.sizeText = formatSize(p.partition.size);
            const std::optional<double> f = p.usedFraction();
            // Unknown use becomes -1, which cannot be mistaken for an empty partition at 0; the
            // usage text shows a dash for it.
            r.usedFraction = f.value_or(-1.0);
            r.usageText = usagePercentText(f);
            r.status = p.status();
            r.hasError = p.error.has_value();
            r.boot = p.boot;
            r.kind = kindName(p.partition);
            // Stored before counting, so the first application gets 0 and a row of another kind
            // gets the number of applications before it, as in appIndexOf.
            r.appIndex = apps;
            if (p.partition.isApp()) ++apps;
            rows.push_back(std::move(r));
        }
    }
    if (rows.size() == rows_.size()) {
        // Same number of rows (a rescan of the same board, a language switch):
        // changed rows report their values, so the list keeps its place.
        const int oldSelected = selected_;
        // Set before the signals go out, because views read SelectedRole back while handling
        // dataChanged.
        selected_ = selected;
        for (size_t i = 0; i < rows.size(); ++i) {
            const int row = static_cast<int>(i);
            // The selection is not part of a row, so the rows that lose and gain it can compare
            // equal and must still be reported.
            if (rows_[i] == rows[i] && row != oldSelected && row != selected_) continue;
            rows_[i] = std::move(rows[i]);
            emit dataChanged(index(row), index(row));
        }
        return;
    }
    // Another number of rows means another layout, so the view is told to start over. Rows and
    // selection change together between begin and end.
    beginResetModel();
    rows_ = std::move(rows);
    selected_ = selected;
    endResetModel();
}

void PartitionListModel::setSelected(int selected) {
    if (selected == selected_) return;
    const int old = selected_;
    selected_ = selected;
    // Either of the two can be -1 for no selection, or lie past the last row, and then has no row
    // to report.
    for (int row : {old, selected})
        if (row >= 0 && static_cast<size_t>(row) < rows_.size())
            emit dataChanged(index(row), index(row), {SelectedRole});
}

// ---------------------------------------------------------------- NVS entries

int NvsEntryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant NvsEntryModel::data(const QModelIndex& index, int role) const {
    if (!entries_ || !validRow(index, rows_.size(), this)) return {};
    // A row holds a position in the entries, not an entry: if the filter leaves entries 2 and 5,
    // row 1 reads entry 5.
    const NvsEntry& e = (*entries_)[static_cast<size_t>(rows_[static_cast<size_t>(index.row())])];
    switch (role) {
        case NamespaceRole:
            return shownText(e.ns);
        case Qt::DisplayRole:
        case KeyRole:
            return shownText(e.key);
        case TypeRole:
            return q(e.type);
        case ValueRole:
            // Masking happens on reading, so the flag alone decides what a view gets. SecretRole
            // stays true for such a key even while its value is shown.
            return shownText(shownValue(e, showSecrets_));
        case SecretRole:
            return isSecretKey(e.key);
        case StripeRole:
            // Striped by visible row, so that the stripes still alternate when the filter hides
            // entries in between.
            return index.row() % 2 == 1;
        default:
            return {};
    }
}

QHash<int, QByteArray> NvsEntryModel::roleNames() const {
    return {{NamespaceRole, "namespace"}, {KeyRole, "key"},       {TypeRole, "type"},
            {ValueRole, "value"},         {SecretRole, "secret"}, {StripeRole, "stripe"}};
}

void NvsEntryModel::setEntries(const std::vector<NvsEntry>* entries, const QString& filter, bool showSecrets) {
    // The cached texts belong to one vector of entries, recognised by its address. A new vector
    // can land at the old address, so StorageView::setReport passes null first, which empties the
    // cache in any case.
    if (entries != entries_ || !entries)
        for (auto& texts : filterTexts_) texts.clear();
    std::vector<int> rows;
    if (entries) {
        const std::string needle = filter.toLower().toStdString();
        rows.reserve(entries->size());
        if (needle.empty()) {
            for (size_t i = 0; i < entries->size(); ++i) rows.push_back(static_cast<int>(i));
        } else {
            // One cache for hidden and one for shown secrets, because the searched text differs.
            // Each is filled at its first search, so typing on only searches and does not format
            // the values again.
            std::vector<std::string>& texts = filterTexts_[showSecrets ? 1 : 0];
            // An emptied cache has size 0 and so differs from any list that has entries, which
            // makes this the test for "not built yet" too.
            if (texts.size() != entries->size()) {
                texts.clear();
                texts.reserve(entries->size());
                for (const NvsEntry& e : *entries) texts.push_back(nvsFilterText(e, showSecrets));
            }
            for (size_t i = 0; i < texts.size(); ++i)
                if (texts[i].find(needle) != std::string::npos) rows.push_back(static_cast<int>(i));
        }
    }
    // Entries, positions and flag are swapped inside one reset, since old positions used on a new
    // vector could point past its end.
    beginResetModel();
    entries_ = entries;
    rows_ = std::move(rows);
    showSecrets_ = showSecrets;
    endResetModel();
}

void NvsEntryModel::refreshTexts() {
    // Blob descriptions are texts of the new language: search those from now on.
    for (auto& texts : filterTexts_) texts.clear();
    // Values are formatted in data(), so announcing the role is enough to have them read again in
    // the new language.
    if (!rows_.empty()) emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1), {ValueRole});
}

// ---------------------------------------------------------------- file-system tree

int FsTreeModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant FsTreeModel::data(const QModelIndex& index, int role) const {
    if (!validRow(index, rows_.size(), this)) return {};
    const Row& r = rows_[static_cast<size_t>(index.row())];
    const FsEntry& e = *r.entry;
    switch (role) {
        case NameRole:
            return shownText(e.name);
        case Qt::DisplayRole:
        case LabelRole:
            // A folder's label carries its number of files, as in "www  (3)".
            return shownText(e.isDir ? e.name + "  (" + std::to_string(e.fileCount()) + ")" : e.name);
        case PathRole:
            return q(e.path);
        case IsDirRole:
            return e.isDir;
        case DepthRole:
            return r.depth;
        case ExpandedRole:
            return r.expanded;
        case SizeTextRole:
            return q(formatSize(e.isDir ? e.totalSize() : e.size));
        case BarFractionRole:
            if (e.isDir) return 0.0;
            // Bars are relative to the largest file in the tree: with a largest of 100000 bytes,
            // 25000 gives 0.25, while 500 would give 0.005 and is raised to 0.02 to stay visible.
            // largestFile_ is at least 1, so an empty tree or empty files cause no division by
            // zero.
            return std::max(0.02, static_cast<double>(e.size) / static_cast<double>(largestFile_));
        case IconRole:
            if (e.isDir) return QString::fromLatin1(r.expanded ? "folder_open" : "folder");
            return q(fileIconName(e.name));
        default:
            return {};
    }
}

QHash<int, QByteArray> FsTreeModel::roleNames() const {
    return {
        {NameRole, "name"},   {LabelRole, "label"},       {PathRole, "path"},         {IsDirRole, "isDir"},
        {DepthRole, "depth"}, {ExpandedRole, "expanded"}, {SizeTextRole, "sizeText"}, {BarFractionRole, "barFraction"},
        {IconRole, "icon"}};
}

// Walks the tree depth first, so an open folder is followed directly by what it contains, one
// level deeper; toggle relies on that order. Rows point to the entries, so the tree must outlive
// them.
void FsTreeModel::appendRows(const FsEntry& dir, int depth, const QSet<QString>& expanded,
                             std::vector<Row>& out) const {
    for (const FsEntry& c : dir.children) {
        const bool open = c.isDir && expanded.contains(q(c.path));
        out.push_back(Row{&c, depth, open});
        if (open) appendRows(c, depth + 1, expanded, out);
    }
}

void FsTreeModel::setTree(const FsEntry* root, const QSet<QString>& expanded) {
    std::vector<Row> rows;
    if (root) appendRows(*root, 0, expanded, rows);
    beginResetModel();
    rows_ = std::move(rows);
    // Taken over the whole tree, closed folders included, so the bars keep their scale when a
    // folder is opened.
    largestFile_ = std::max<uint64_t>(root ? largestFileSize(*root) : 0, 1);
    endResetModel();
}

// Opens or closes one folder in place and keeps the caller's set in step with the rows. Only rows
// now in the list are searched, so a folder inside a closed one is not found and false is
// returned, as for a file.
bool FsTreeModel::toggle(const QString& path, QSet<QString>& expanded) {
    const std::string wanted = path.toStdString();
    const auto it = std::find_if(rows_.begin(), rows_.end(),
                                 [&](const Row& r) { return r.entry->isDir && r.entry->path == wanted; });
    if (it == rows_.end()) return false;
    const int at = static_cast<int>(it - rows_.begin());
    Row& row = rows_[static_cast<size_t>(at)];
    // With the folder in row 2 at depth 0, rows 3 and 4 at depth 1 and row 5 at depth 0, end
    // becomes 5 and rows 3 to 4 are removed.
    if (row.expanded) {
        // The folder's rows are the deeper ones right after it.
        size_t end = static_cast<size_t>(at) + 1;
        while (end < rows_.size() && rows_[end].depth > row.depth) ++end;
        // Only this path leaves the set; open folders inside keep theirs, which is how they come
        // back open later.
        expanded.remove(path);
        row.expanded = false;
        if (end > static_cast<size_t>(at) + 1) {
            // Qt takes the last row inclusively, hence end - 1. The check above keeps an empty
            // folder from announcing a range that ends before it starts.
            beginRemoveRows({}, at + 1, static_cast<int>(end) - 1);
            rows_.erase(rows_.begin() + at + 1, rows_.begin() + static_cast<std::ptrdiff_t>(end));
            endRemoveRows();
        }
    } else {
        expanded.insert(path);
        row.expanded = true;
        // Folders inside that were open before stay open.
        std::vector<Row> inner;
        // Collected first because beginInsertRows needs the number of rows before the list
        // changes.
        appendRows(*row.entry, row.depth + 1, expanded, inner);
        if (!inner.empty()) {
            beginInsertRows({}, at + 1, at + static_cast<int>(inner.size()));
            // Inserting may move the vector's storage, after which the reference row is no longer
            // valid; the code below uses the position instead.
            rows_.insert(rows_.begin() + at + 1, inner.begin(), inner.end());
            endInsertRows();
        }
    }
    emit dataChanged(index(at), index(at), {ExpandedRole, IconRole});
    return true;
}

void FsTreeModel::refreshTexts() {
    if (!rows_.empty()) emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1), {SizeTextRole});
}

// ---------------------------------------------------------------- the page

StorageView::StorageView(AppController& controller, QObject* parent) : QObject(parent), controller_(controller) {}

StorageView::~StorageView() = default;

// The earlier choice of partition is kept as a position, so a rescan returns to it if the new
// report has that many partitions.
void StorageView::setReport(const std::optional<DeviceReport>& report, bool stale) {
    // The models point into the report: let go of it before it is replaced.
    nvs_.setEntries(nullptr, filter_, showSecrets_);
    fs_.setTree(nullptr, expanded_);
    report_ = report;
    stale_ = stale;
    rebuild();
}

void StorageView::setStale(bool stale) {
    if (stale == stale_) return;
    // Only the subtitle built here depends on this flag, so neither map nor models are rebuilt.
    stale_ = stale;
    emit changed();
}

// Map, partition rows and details hold finished texts and are built again. The NVS and file models
// format theirs on reading and only announce the change, which keeps their rows and open folders
// as they are.
void StorageView::retranslate() {
    rebuildMap();
    partitions_.setReport(report_ ? &*report_ : nullptr, selected_);
    nvs_.refreshTexts();
    fs_.refreshTexts();
    rebuildDetail();
    emit changed();
    emit selectionChanged();
}

void StorageView::rebuildMap() {
    // Cleared before the test for a report, so that without one the page is left with an empty map
    // and not the previous device's.
    segments_.clear();
    axisLabels_.clear();
    legend_.clear();
    segmentSizes_.clear();
    chipEndFraction_ = 1;
    if (!report_) return;
    const DeviceReport& rep = *report_;
    const uint64_t flashSize = reportFlashSize(rep);
    const uint64_t span = mapSpan(rep);
    for (const MapSegment& s : mapSegments(rep, span)) {
        // A segment of size 0 would divide by zero, and a used size above the segment's own would
        // overfill the bar; both are held within 0 to 1.
        const double fraction =
            s.size == 0 ? 0.0 : std::clamp(static_cast<double>(s.used) / static_cast<double>(s.size), 0.0, 1.0);
        // Lines of its own; only the label comes from the board.
        std::string tooltip = printable(s.label) + "\n" + hex6(s.offset) + " · " + formatSize(s.size);
        if (!s.muted)
            tooltip.append("\n").append(
                vyn::tr("seg.used", {{"size", formatSize(s.used)}, {"pct", DecimalValue{100.0 * fraction, 1}}}));
        const PartitionReport* p =
            s.partitionIndex >= 0 ? &rep.partitions[static_cast<size_t>(s.partitionIndex)] : nullptr;
        segments_.append(QVariantMap{
            {"kind", QString::fromLatin1(segmentKindName(s.kind))},
            {"label", shownText(s.label)},
            {"offset", static_cast<double>(s.offset)},
            {"size", static_cast<double>(s.size)},
            {"used", static_cast<double>(s.used)},
            {"fraction", fraction},
            {"partitionIndex", s.partitionIndex},
            {"muted", s.muted},
            {"beyondChip", s.beyondChip},
            {"partKind", p ? q(kindName(p->partition)) : QString()},
            {"appIndex", p ? appIndexOf(rep, static_cast<size_t>(s.partitionIndex)) : 0},
            {"sizeText", q(formatSize(s.size))},
            {"tooltip", q(tooltip)},
        });
        // Kept in step with segments_, so that box i from segmentBoxes belongs to segment i.
        segmentSizes_.push_back(s.size);
    }
    axisLabels_ << q(hex6(0)) << q(hex6(span / 2)) << q(hex6(span));
    // Where the chip ends along the map: a 4 MiB chip under a span of 8 MiB gives 0.5, and 1 means
    // that nothing lies beyond it.
    chipEndFraction_ = span == 0 ? 1.0 : std::min(1.0, static_cast<double>(flashSize) / static_cast<double>(span));
    for (const LegendItem& item : mapLegend(rep, flashSize))
        legend_.append(QVariantMap{{"kind", QString::fromLatin1(legendKindName(item.kind))},
                                   {"label", shownText(item.label)},
                                   {"value", shownText(item.value)}});
}

void StorageView::rebuild() {
    // Must come first, as the list, models and details below read selected_. The stored choice is
    // left alone even if it does not fit this report, so it can apply again to a later one.
    selected_ = report_ ? effectiveSelection(*report_, stored_) : -1;
    rebuildMap();
    partitions_.setReport(report_ ? &*report_ : nullptr, selected_);
    showSelected();
    emit changed();
    emit selectionChanged();
    emit nvsShownChanged();
}

// Null without a report or a selection. The pointer leads into the report held by the view and is
// good only until setReport replaces it.
const PartitionReport* StorageView::selectedReport() const {
    if (!report_ || selected_ < 0 || static_cast<size_t>(selected_) >= report_->partitions.size()) return nullptr;
    return &report_->partitions[static_cast<size_t>(selected_)];
}

void StorageView::showSelected() {
    const PartitionReport* p = selectedReport();
    // Null is passed when the partition has no such content, which empties the model rather than
    // leaving the previous partition's rows in it.
    nvs_.setEntries(p && p->nvs ? &p->nvs->entries : nullptr, filter_, showSecrets_);
    fs_.setTree(p && p->fs ? &p->fs->root : nullptr, expanded_);
    rebuildDetail();
}

void StorageView::rebuildDetail() {
    // Emptied first because some keys are set only for one kind, and would otherwise stay from the
    // partition shown before.
    detail_.clear();
    const PartitionReport* p = selectedReport();
    if (!p) {
        // With nothing selected, this empty kind is the only key there is, so it has to be checked
        // before the others are read.
        detail_["kind"] = QString();
        return;
    }
    const Partition& part = p->partition;
    QVariantList tiles, rows;
    QString kind;
    double ring = 0;
    std::string ringCaption;
    // The first content found decides the kind, in the order file system, NVS, core dump,
    // application, other. Each branch fills its own tiles, rows and ring; what they share is set
    // after the chain.
    if (p->fs) {
        const FsInfo& fsInfo = *p->fs;
        kind = "fs";
        ring = static_cast<double>(fsInfo.usedBlocks) / static_cast<double>(std::max<uint32_t>(fsInfo.blockCount, 1));
        ringCaption = vyn::tr("st.usedCaption");
        // Guards the unsigned subtraction, which would wrap if more blocks were reported used than
        // exist.
        const uint64_t freeBlocks = fsInfo.blockCount > fsInfo.usedBlocks ? fsInfo.blockCount - fsInfo.usedBlocks : 0;
        tiles << tile("st.files", std::to_string(fsInfo.root.fileCount()))
              << tile("st.dirs", std::to_string(countDirs(fsInfo.root)))
              << tile("st.usedStat", formatSize(fsInfo.usedBlocks * fsInfo.blockSize))
              << tile("st.free", formatSize(freeBlocks * fsInfo.blockSize))
              << tile("st.fileData", formatSize(fsInfo.root.totalSize()))
              << tile("st.blocks", std::to_string(fsInfo.usedBlocks) + " / " + std::to_string(fsInfo.blockCount))
              << tile("st.format", fsInfo.version.empty() ? fsInfo.typeName : fsInfo.typeName + " " + fsInfo.version);
        detail_["fsEmpty"] = fsInfo.root.children.empty();
    } else if (p->nvs) {
        const NvsInfo& nvs = *p->nvs;
        kind = "nvs";
        const int slotCount = nvs.pages * kNvsEntriesPerPage;
        // Counts records against the slots of the pages, not keys, as one key can take several
        // records. At least 1 avoids dividing by zero.
        ring = static_cast<double>(nvs.usedEntries) / static_cast<double>(std::max(slotCount, 1));
        ringCaption = vyn::tr("st.recordsCaption");
        std::set<std::string> namespaces;
        for (const NvsEntry& e : nvs.entries) namespaces.insert(e.ns);
        tiles << tile("st.keys", std::to_string(nvs.entries.size()))
              << tile("st.namespaces", std::to_string(namespaces.size()))
              << tile("st.records", std::to_string(nvs.usedEntries) + " / " + std::to_string(slotCount))
              << tile("st.erased", std::to_string(nvs.erasedEntries))
              << tile("st.pages",
                      vyn::tr("st.pagesValue", {{"a", nvs.activePages}, {"f", nvs.fullPages}, {"e", nvs.emptyPages}}));
        // The number before filtering; nvsShownCount gives what the filter leaves.
        detail_["nvsKeyCount"] = static_cast<int>(nvs.entries.size());
    } else if (p->coredump && p->summary) {
        const CoreDump& dump = *p->coredump;
        kind = "coredump";
        // A partition of size 0 counts as full, which avoids the division.
        ring = part.size == 0 ? 1.0 : static_cast<double>(dump.length) / static_cast<double>(part.size);
        ringCaption = vyn::tr("st.usedCaption");
        tiles << tile("st.dumpSize", formatSize(dump.length))
              << tile("st.taskCount", std::to_string(dump.tasks.size()));
        // The facts the reader found, the exception and the build comparison
        // in colour: red for the crash, green or red for checksum and build.
        for (const ContentFact& f : p->summary->facts) {
            const char* tone = "";
            if (f.labelKey == "cd.exception" || f.labelKey == "cd.crashedTask") tone = "error";
            if (f.labelKey == "cd.checksum") tone = dump.checksumOk ? "ok" : "error";
            if (f.labelKey == "cd.build") tone = dump.otherBuild.value_or(false) ? "error" : "ok";
            const bool mono =
                f.labelKey == "cd.pc" || f.labelKey == "cd.faultAddress" || f.labelKey == "cd.appElfSha256";
            rows << detailRow(f.labelKey.c_str(), f.value, tone, mono);
        }
        QVariantList tasks;
        for (const CoreDumpTask& t : dump.tasks)
            tasks << QVariantMap{{"name", shownText(t.name.empty() ? std::string(kDash) : t.name)},
                                 {"pc", q(hexText(t.pc))},
                                 {"tcb", q(hexText(t.tcb))},
                                 {"crashed", t.tcb == dump.crashedTcb}};
        detail_["tasks"] = tasks;
        detail_["tasksTitle"] = q(vyn::tr("cd.tasks", {{"n", dump.tasks.size()}}));
    } else if (p->app) {
        const AppImageInfo& app = *p->app;
        kind = "app";
        ring = part.size == 0 ? 1.0 : static_cast<double>(app.imageSize) / static_cast<double>(part.size);
        ringCaption = vyn::tr("st.usedCaption");
        rows << detailRow("dev.project", orDash(app.projectName))
             << detailRow("dev.version", orDash(app.version), "", true)
             << detailRow("dev.idf", orDash(app.idfVersion), "", true)
             << detailRow("dev.build", appBuildText(app), "", true)
             << detailRow(
                    "st.imageSize",
                    vyn::tr("st.ofTotal", {{"size", formatSize(app.imageSize)}, {"total", formatSize(part.size)}}), "",
                    true)
             << detailRow("st.chipSegments",
                          vyn::tr("st.chipSegmentsValue", {{"chip", app.chipName()}, {"n", app.segments}}));
        if (p->boot) rows << detailRow("st.boot", vyn::tr("st.bootValue"), "ok");
    } else {
        // Reached when none of the contents above was found, for instance for a file-system
        // partition that did not mount; if an error was recorded, it is the last row.
        kind = "other";
        const std::string status = p->status();
        rows << detailRow("st.type", part.typeName() + " / " + part.subtypeName(), "", true)
             << detailRow("st.offset", hex6(part.offset), "", true)
             << detailRow("st.size", formatSize(part.size), "", true)
             << detailRow("st.state", status.empty() ? std::string(kDash) : status);
        // Contents a reader summed up instead of listing files: its facts, one row each.
        if (p->summary)
            for (const ContentFact& f : p->summary->facts) rows << detailRow(f.labelKey.c_str(), f.value);
        if (p->error) rows << detailRow("st.error", *p->error, "error");
    }
    // Lengths read from the device can exceed the partition's size, so the ring is held at full.
    ring = std::clamp(ring, 0.0, 1.0);
    detail_["kind"] = kind;
    detail_["title"] = shownText(vyn::tr("st.partition", {{"name", part.name}}));
    detail_["name"] = q(part.name);
    // Where it lies, for actions that name the range (erasing asks with these).
    detail_["offsetText"] = q(hex6(part.offset));
    detail_["sizeText"] = q(formatSize(part.size));
    detail_["partKind"] = q(kindName(part));
    detail_["appIndex"] = appIndexOf(*report_, static_cast<size_t>(selected_));
    detail_["ringValue"] = ring;
    detail_["ringLabel"] = q(kind == "other" ? std::string() : ringPercentText(ring));
    detail_["ringCaption"] = q(ringCaption);
    detail_["tiles"] = tiles;
    detail_["rows"] = rows;
    // Keys that only one branch sets get a neutral value here, so that QML finds them for each
    // kind of partition.
    if (!detail_.contains("fsEmpty")) detail_["fsEmpty"] = false;
    if (!detail_.contains("nvsKeyCount")) detail_["nvsKeyCount"] = 0;
    if (!detail_.contains("tasks")) detail_["tasks"] = QVariantList();
}

void StorageView::select(int index) {
    if (!report_ || index < 0 || static_cast<size_t>(index) >= report_->partitions.size()) return;
    // Remembered even if the partition is already shown: clicking the one picked by default makes
    // it the user's choice, and later reports no longer fall back to the first file system.
    stored_ = index;
    if (index == selected_) return;
    selected_ = index;
    partitions_.setSelected(selected_);
    showSelected();
    emit selectionChanged();
    emit nvsShownChanged();
}

// Computed on request because it depends on the width of the window, while the sizes change only
// with the report.
QVariantList StorageView::segmentBoxes(double width) const {
    QVariantList out;
    for (const SegmentBox& b : layoutSegments(segmentSizes_, width))
        out.append(QVariantMap{{"x", b.x}, {"width", b.width}});
    return out;
}

// The set is changed in place, so the next setTree opens the same folders again.
void StorageView::toggleFolder(const QString& path) { fs_.toggle(path, expanded_); }

void StorageView::savePartition() {
    const PartitionReport* p = selectedReport();
    if (!p) return;
    // Asks for the full range of the partition, including the part not in use.
    controller_.backup(partitionSaveName(p->partition), p->partition.offset, p->partition.size);
}

void StorageView::saveCoreDump() {
    const PartitionReport* p = selectedReport();
    if (!p || !p->coredump) return;
    // The dump as stored, header to checksum: exactly its own length.
    const uint32_t length = std::min(p->coredump->length, p->partition.size);
    controller_.backup(coreDumpSaveName(p->partition), p->partition.offset, length);
}

void StorageView::downloadFile(const QString& path) {
    const PartitionReport* p = selectedReport();
    if (!p || !p->fs) return;
    // Looked up again by path in the current report, so a path that is no longer there, or names a
    // folder, does nothing.
    const FsEntry* entry = findFsEntry(p->fs->root, path.toStdString());
    if (!entry || entry->isDir) return;
    controller_.downloadFsFile(*p, *entry);
}

QString StorageView::subtitle() const {
    if (!report_) return {};
    std::string text = vyn::tr("st.subtitle", {{"size", formatSize(reportFlashSize(*report_))},
                                               {"n", static_cast<long long>(report_->partitions.size())}});
    if (stale_) text += vyn::tr("st.stale");
    return q(text);
}

QString StorageView::tableTitle() const { return q(vyn::tr(isEsp8266() ? "st.layoutTitle" : "st.tableTitle")); }

void StorageView::setFilter(const QString& text) {
    if (text == filter_) return;
    // Kept even when the selected partition has no NVS entries; showSelected applies it to the
    // next one that has.
    filter_ = text;
    const PartitionReport* p = selectedReport();
    nvs_.setEntries(p && p->nvs ? &p->nvs->entries : nullptr, filter_, showSecrets_);
    emit filterChanged();
    emit nvsShownChanged();
}

void StorageView::setShowSecrets(bool show) {
    if (show == showSecrets_) return;
    showSecrets_ = show;
    const PartitionReport* p = selectedReport();
    // Filtered again and not just repainted, because showing secrets lets the filter match their
    // values too and can change which rows appear.
    nvs_.setEntries(p && p->nvs ? &p->nvs->entries : nullptr, filter_, showSecrets_);
    emit showSecretsChanged();
    emit nvsShownChanged();
}

int StorageView::nvsShownCount() const { return nvs_.rowCount(); }

}  // namespace vyn
