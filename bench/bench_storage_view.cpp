// Cost of the Flash & FS page's view when the report is large: taking a new
// report (map, rows, detail, the NVS list through the filter, the LittleFS
// tree flattened with every folder open), typing into the NVS filter, and
// opening and closing one folder. A keystroke in the filter must stay well
// under one frame (16.7 ms at 60 Hz).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/controller.h"
#include "app/storage_view.h"

namespace {

using namespace vyn;

constexpr int kNvsEntries = 5000;
constexpr int kFolders = 25;
constexpr int kFilesPerFolder = 20;  // 500 files

// The controller the view saves through; never connected here.
AppController& controller() {
    static std::unique_ptr<AppController> c = [] {
        AppController::Options o;
        o.listPorts = [] { return std::vector<SerialPortInfo>{}; };
        o.readStub = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        o.settingsFile = std::filesystem::temp_directory_path() / "vyn-bench-storage-settings.json";
        o.localeName = "en_US";
        o.portRefreshMs = 0;
        o.persistSettings = false;
        return std::make_unique<AppController>(o);
    }();
    return *c;
}

// An NVS partition with 5000 keys over 40 namespaces: numbers, strings of
// 20-60 characters, blobs, and every 25th key a secret.
NvsInfo bigNvs() {
    static const char* const kTypes[] = {"u8", "i32", "u32", "str", "u64", "str", "i16", "blob_idx"};
    NvsInfo info;
    info.pages = 320;
    info.activePages = 1;
    info.fullPages = 319;
    info.usedEntries = 32000;
    for (int i = 0; i < kNvsEntries; ++i) {
        NvsEntry e;
        e.ns = "ns_" + std::to_string(i % 40);
        e.key = (i % 25 == 0 ? "wifi_pass_" : "key_") + std::to_string(i);
        e.type = kTypes[i % 8];
        if (e.type == "blob_idx") {
            e.size = static_cast<uint32_t>(100 + i);
            e.chunks = 2;
        } else if (e.type == "str") {
            e.valueText =
                "\"value " + std::to_string(i) + " " + std::string(static_cast<size_t>(10 + i % 40), 'x') + "\"";
        } else {
            e.valueText = std::to_string(i * 7919);
        }
        info.entries.push_back(std::move(e));
    }
    return info;
}

// 25 folders of 20 files each, every fifth folder inside the previous one.
FsInfo bigTree(QSet<QString>& folders) {
    static const char* const kExts[] = {".html", ".css", ".js", ".json", ".png", ".gz", ".txt", ".bin", ""};
    FsInfo info;
    info.blockSize = 4096;
    info.blockCount = 1024;
    info.usedBlocks = 600;
    info.root.isDir = true;
    info.root.name = "/";
    FsEntry* parent = &info.root;
    std::vector<FsEntry> top;
    for (int d = 0; d < kFolders; ++d) {
        FsEntry dir;
        dir.isDir = true;
        dir.name = "dir" + std::to_string(d);
        const std::string base = (d % 5 == 0 || parent == &info.root) ? std::string() : parent->path;
        dir.path = base + "/" + dir.name;
        for (int f = 0; f < kFilesPerFolder; ++f) {
            FsEntry file;
            file.name = "file" + std::to_string(f) + kExts[f % 9];
            file.path = dir.path + "/" + file.name;
            file.size = static_cast<uint32_t>(100 + 37 * (d * kFilesPerFolder + f));
            dir.children.push_back(std::move(file));
        }
        folders.insert(QString::fromStdString(dir.path));
        if (d % 5 == 0 || parent == &info.root) {
            info.root.children.push_back(std::move(dir));
            parent = &info.root.children.back();
        } else {
            parent->children.insert(parent->children.begin(), std::move(dir));
            parent = &parent->children.front();
        }
    }
    return info;
}

DeviceReport bigReport(QSet<QString>& folders) {
    DeviceReport rep;
    rep.chip.chip = "ESP32";
    rep.chip.flashSize = 16 * 1024 * 1024;
    rep.chip.bootOffset = 0x1000;
    rep.hasTable = true;
    PartitionReport nvs;
    nvs.partition = Partition{"nvs", 1, 2, 0x9000, 320 * 4096};
    nvs.nvs = bigNvs();
    PartitionReport app;
    app.partition = Partition{"app0", 0, 0x10, 0x200000, 0x400000};
    PartitionReport lfs;
    lfs.partition = Partition{"littlefs", 1, 0x83, 0x600000, 0x400000};
    lfs.fs = bigTree(folders);
    rep.partitions = {nvs, app, lfs};
    return rep;
}

int countRows(const QAbstractItemModel& m) { return m.rowCount(); }

void BM_SetReport_Nvs5000Shown(benchmark::State& state) {
    QSet<QString> folders;
    const std::optional<DeviceReport> rep = bigReport(folders);
    StorageView view(controller());
    view.setReport(rep, false);
    view.select(0);
    for (auto _ : state) view.setReport(rep, false);
    state.counters["nvsRows"] = view.nvsShownCount();
}
BENCHMARK(BM_SetReport_Nvs5000Shown)->Unit(benchmark::kMillisecond);

// A new report while the filter holds text: the first search of a report
// lower-cases all 5000 entries' texts (later keystrokes reuse them).
void BM_SetReport_Nvs5000Filtered(benchmark::State& state) {
    QSet<QString> folders;
    const std::optional<DeviceReport> rep = bigReport(folders);
    StorageView view(controller());
    view.setReport(rep, false);
    view.select(0);
    view.setFilter("value 12");
    for (auto _ : state) view.setReport(rep, false);
    state.counters["nvsRows"] = view.nvsShownCount();
}
BENCHMARK(BM_SetReport_Nvs5000Filtered)->Unit(benchmark::kMillisecond);

// One keystroke: the filter alternates between two texts so every iteration recomputes.
void BM_Filter_Nvs5000(benchmark::State& state, const char* a, const char* b) {
    QSet<QString> folders;
    const std::optional<DeviceReport> rep = bigReport(folders);
    StorageView view(controller());
    view.setReport(rep, false);
    view.select(0);
    const QString first = QString::fromUtf8(a), second = QString::fromUtf8(b);
    bool flip = false;
    for (auto _ : state) {
        view.setFilter(flip ? second : first);
        flip = !flip;
    }
    state.counters["rowsA"] = [&] {
        view.setFilter(first);
        return view.nvsShownCount();
    }();
}
BENCHMARK_CAPTURE(BM_Filter_Nvs5000, ascii_k_then_ke, "k", "ke")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Filter_Nvs5000, value_match, "value 12", "value 123")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Filter_Nvs5000, secret_guess_no_match, "wifi_pass_25 \"", "zzz")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Filter_Nvs5000, cyrillic_needle, "привет", "при")->Unit(benchmark::kMicrosecond);

void BM_SetReport_Lfs500AllOpen(benchmark::State& state) {
    QSet<QString> folders;
    const std::optional<DeviceReport> rep = bigReport(folders);
    StorageView view(controller());
    view.setReport(rep, false);
    view.select(2);
    // A parent's path is shorter than its children's: opening by length opens every folder.
    QStringList order(folders.begin(), folders.end());
    std::sort(order.begin(), order.end(), [](const QString& x, const QString& y) { return x.size() < y.size(); });
    for (const QString& f : order) view.toggleFolder(f);
    if (countRows(view.fsModel()) != kFolders + kFolders * kFilesPerFolder)
        state.SkipWithError("not every folder is open");
    for (auto _ : state) view.setReport(rep, false);
    state.counters["treeRows"] = countRows(view.fsModel());
}
BENCHMARK(BM_SetReport_Lfs500AllOpen)->Unit(benchmark::kMillisecond);

void BM_ToggleFolder_Lfs500(benchmark::State& state) {
    QSet<QString> folders;
    const std::optional<DeviceReport> rep = bigReport(folders);
    StorageView view(controller());
    view.setReport(rep, false);
    view.select(2);
    for (auto _ : state) view.toggleFolder("/dir0");
    state.counters["treeRows"] = countRows(view.fsModel());
}
BENCHMARK(BM_ToggleFolder_Lfs500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
