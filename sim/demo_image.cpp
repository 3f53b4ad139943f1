/*
 * Composes two complete flash images in memory, the 4 MiB demo board and a 16 MiB board. Each
 * compose function starts from a buffer of 0xFF, as erased flash reads, and place() copies one
 * finished region after another into it, so whatever no region covers stays erased. The builders
 * return separate byte vectors and are tied together by constants: kTable says where the demo's
 * partitions lie, and kBootAppSeed links the booting application to the core dump. Filler comes
 * from a seeded generator, so the output repeats exactly.
 */
#include "sim/demo_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "esp/md5.h"
#include "esp/ota_data.h"
#include "sim/coredump_writer.h"
#include "sim/lfs_writer.h"
#include "sim/nvs_writer.h"

namespace vyn::sim {

namespace {

using Bytes = std::vector<uint8_t>;

void putLe(Bytes& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Always appends exactly width bytes, which keeps the offsets of the fields after it fixed. Longer
// text is cut and then has no terminating zero; shorter text is filled up with zeros.
void putText(Bytes& out, std::string_view text, size_t width) {
    const size_t n = std::min(text.size(), width);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), width - n, 0);
}

// A character array ends at its first zero byte when it becomes a string_view, so the terminator
// is not part of the result.
Bytes bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// Stand-in for machine code and data: the same bytes for the same seed.
Bytes noise(uint32_t seed, size_t n) {
    Bytes out(n);
    // A state of 0 would stay 0 through all the shifts and yield only zero bytes, so seed 0 runs
    // as seed 1.
    uint32_t x = seed ? seed : 1;
    for (uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 11);
    }
    return out;
}

// The caller must see to it that offset + data.size() stays within the flash and within the region
// meant for the data; a later place() over the same bytes wins.
void place(Bytes& flash, uint32_t offset, const Bytes& data) {
    std::copy(data.begin(), data.end(), flash.begin() + offset);
}

// ---------------------------------------------------------------- images

struct Segment {
    uint32_t loadAddress;
    Bytes data;
};

// An ESP32 image: the 24-byte header (DIO, 4 MB, 40 MHz, chip ESP32), the
// segments, and the XOR checksum (seeded with 0xEF) in the last byte of the
// 16-byte block after them.
Bytes espImage(uint32_t entry, const std::vector<Segment>& segments) {
    Bytes out;
    out.push_back(0xE9);
    out.push_back(uint8_t(segments.size()));
    out.push_back(0x02);  // DIO
    out.push_back(0x20);  // 4 MB, 40 MHz
    putLe(out, entry, 4);
    out.push_back(0xEE);          // no write-protect pin
    out.insert(out.end(), 3, 0);  // SPI pin drive
    putLe(out, 0, 2);             // chip id: ESP32
    out.push_back(0);             // minimum chip revision
    putLe(out, 0, 2);             // minimum full revision
    putLe(out, 399, 2);           // maximum full revision (v3.99)
    out.insert(out.end(), 4, 0);  // reserved
    out.push_back(0);             // no SHA-256 appended
    uint8_t checksum = 0xEF;
    for (const Segment& s : segments) {
        putLe(out, s.loadAddress, 4);
        putLe(out, s.data.size(), 4);
        out.insert(out.end(), s.data.begin(), s.data.end());
        // Only segment data enters the checksum; the image header, the segment headers and the
        // padding do not.
        for (uint8_t b : s.data) checksum ^= b;
    }
    while (out.size() % 16 != 15) out.push_back(0);
    // The padding stops one byte short of a 16-byte boundary. After 40 bytes of header and
    // segments it adds 7 zeros, and the checksum becomes byte 47, the last of the third block.
    out.push_back(checksum);
    return out;
}

// The ELF SHA-256 stored in an application's description record.
Bytes appElfSha(uint32_t seed) { return noise(seed ^ 0x5A5A, 32); }

// The seed decides the stored hash and the filler of all four segments, so two builds need
// different seeds to differ in content. codeSize sets the length of the last segment only.
struct AppBuild {
    std::string_view project, version, time, date, idf;
    uint32_t seed;
    size_t codeSize;
};

// An application: its description record opens the first (flash data) segment.
Bytes appImage(const AppBuild& b) {
    Bytes desc;
    putLe(desc, 0xABCD5432, 4);
    putLe(desc, 0, 4);              // secure version
    desc.insert(desc.end(), 8, 0);  // reserved
    // The record holds the version before the project name, the reverse of the order in AppBuild.
    putText(desc, b.version, 32);
    putText(desc, b.project, 32);
    putText(desc, b.time, 16);
    putText(desc, b.date, 16);
    putText(desc, b.idf, 32);
    // coreDump() calls the same function, so a dump made with this build's seed carries the
    // beginning of this very hash.
    const Bytes elfSha = appElfSha(b.seed);
    desc.insert(desc.end(), elfSha.begin(), elfSha.end());
    // The fields above take 16 + 32 + 32 + 16 + 16 + 32 + 32 = 176 bytes; zeros fill the record to
    // 256, where the banner begins.
    desc.resize(256, 0);
    Bytes rodata = desc;
    const std::string banner = "Hello from " + std::string(b.project) + " " + std::string(b.version) + "\n";
    rodata.insert(rodata.end(), banner.begin(), banner.end());
    const Bytes consts = noise(b.seed + 1, 0x5A00);
    rodata.insert(rodata.end(), consts.begin(), consts.end());
    // Rounds the segment up to a multiple of 4. For vyn-demo 1.4.0 the banner has 26 bytes, so 256
    // + 26 + 23040 = 23322 becomes 23324.
    rodata.resize((rodata.size() + 3) & ~size_t(3), 0);
    return espImage(0x400811A8, {{0x3F400020, rodata},
                                 {0x3FFB0000, noise(b.seed + 2, 0x1A40)},
                                 {0x40080000, noise(b.seed + 3, 0x4400)},
                                 {0x400D0020, noise(b.seed + 4, b.codeSize)}});
}

Bytes bootloaderImage() {
    return espImage(0x40080644, {{0x3FFF0030, noise(0xB007, 0x1B40)},
                                 {0x40078000, noise(0xB008, 0x3A20)},
                                 {0x40080400, noise(0xB009, 0x0E80)}});
}

// ---------------------------------------------------------------- tables

struct Entry {
    std::string_view name;
    uint8_t type, subtype;
    uint32_t offset, size;
};

// Each partition starts where the one before it ends, and the last ends at 0x400000, exactly the 4
// MiB of the demo flash. Changing a size therefore means moving every later offset. Type 0 is an
// application, type 1 is data.
constexpr Entry kTable[] = {
    {"nvs", 1, 0x02, 0x9000, 0x4000},         {"otadata", 1, 0x00, 0xD000, 0x2000},
    {"phy_init", 1, 0x01, 0xF000, 0x1000},    {"ota_0", 0, 0x10, 0x10000, 0x180000},
    {"ota_1", 0, 0x11, 0x190000, 0x180000},   {"storage", 1, 0x83, 0x310000, 0xE0000},
    {"coredump", 1, 0x03, 0x3F0000, 0x10000},
};

// The name must be in kTable, because the search result is dereferenced as it is. The full board's
// table is not searched; its offsets are given directly where they are used.
const Entry& entry(std::string_view name) {
    return *std::find_if(std::begin(kTable), std::end(kTable), [&](const Entry& e) { return e.name == name; });
}

// The table's entries and, after them, the MD5 entry over them.
Bytes partitionTable(std::span<const Entry> table = kTable) {
    Bytes out;
    for (const Entry& e : table) {
        putLe(out, 0x50AA, 2);
        out.push_back(e.type);
        out.push_back(e.subtype);
        putLe(out, e.offset, 4);
        putLe(out, e.size, 4);
        putText(out, e.name, 16);
        putLe(out, 0, 4);  // flags
    }
    // Taken before the MD5 entry is appended, since it covers the partition entries alone: 7 * 32
    // = 224 bytes for the demo. The MD5 entry has the same 32 bytes, as 2 + 14 + 16.
    const auto digest = md5(out);
    putLe(out, 0xEBEB, 2);
    out.insert(out.end(), 14, 0xFF);
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

// One OTA selection entry: sequence, an unused label, state "valid", and the
// CRC of the sequence number the bootloader checks.
Bytes otaSelect(uint32_t sequence) {
    Bytes out;
    putLe(out, sequence, 4);
    out.insert(out.end(), kOtaEntryLabelSize, 0xFF);
    putLe(out, uint32_t(OtaImageState::valid), 4);
    putLe(out, otaEntryCrc(sequence), 4);
    return out;
}

Bytes phyInit() {
    // The explicit length of 8 takes in the literal's terminating zero, which a plain conversion
    // would drop.
    Bytes out = bytesOf(std::string_view("PHYINIT", 8));
    const Bytes data = noise(0x0F1, 128);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), out.begin(), out.begin() + 8);
    return out;
}

// Both the ota_1 image and coreDump() use this seed; if they used different ones, the hash prefix
// in the dump would no longer match the application in the slot.
constexpr uint32_t kBootAppSeed = 0x0B22;  // ota_1, the slot that boots

// The dump the panic handler left when the booting application (ota_1) hit a
// null pointer in its main task: a store to address 0 from the application's
// code, the other tasks waiting where FreeRTOS parks them.
Bytes coreDump() {
    CoreDumpContent c;
    // The dump writer treats chip id 0 as Xtensa, and only then writes the exception cause and the
    // fault address set below.
    c.chipId = 0;
    c.chipRevision = 300;
    c.tasks = {{"main", 0x400D2F1C, 0x3FFB4A10},      {"IDLE0", 0x400862A4, 0x3FFB5C2C},
               {"IDLE1", 0x400862A4, 0x3FFB6380},     {"ipc0", 0x40084E1A, 0x3FFAFE94},
               {"esp_timer", 0x40084E1A, 0x3FFB1E30}, {"wifi", 0x40084E1A, 0x3FFB9A0C},
               {"ipc1", 0x40084E1A, 0x3FFB0494}};
    c.crashed = 0;
    c.exceptionCause = 29;  // StoreProhibited
    c.faultAddress = 0;
    c.panicReason = "StoreProhibited in task main";
    // The dump keeps the first nine hex digits of the crashed application's ELF SHA-256.
    c.appElfSha256 = toHexLower(appElfSha(kBootAppSeed)).substr(0, 9);
    // Without padding, since the flash around it is already 0xFF. Seven tasks and this panic text
    // come to 24 + 7188 + 4 = 7216 bytes, well within the 0x10000 of the partition.
    return coreDumpBytes(c);
}

// ---------------------------------------------------------------- NVS

Bytes nvsPartition() {
    // 0x4000 / 4096 = 4 pages.
    NvsWriter nvs(entry("nvs").size / 4096);
    const uint8_t app = nvs.addNamespace("app");
    nvs.putInt(app, "boot_count", NvsWriter::u32, 27);
    nvs.putInt(app, "brightness", NvsWriter::u8, 200);
    // Negative values are widened to 64 bits before they become unsigned, so the sign fills the
    // upper bits: -12 becomes 0xFFFFFFFFFFFFFFF4, whose lowest byte, 0xF4, is -12 as an i8.
    nvs.putInt(app, "volume_db", NvsWriter::i8, uint64_t(int64_t(-12)));
    nvs.putInt(app, "http_port", NvsWriter::u16, 8080);
    nvs.putInt(app, "tz_offset_min", NvsWriter::i16, uint64_t(int64_t(-300)));
    nvs.putInt(app, "temp_offset_uv", NvsWriter::i32, uint64_t(int64_t(-250000)));
    nvs.putInt(app, "uptime_total_ms", NvsWriter::u64, 123456789012ull);
    nvs.putInt(app, "clock_drift_ns", NvsWriter::i64, uint64_t(int64_t(-9876543210)));
    nvs.putString(app, "greeting", "Привет, мир! Grüße aus Köln 👋");
    nvs.putString(app, "device_name", "VYN Demo Board");
    const uint8_t wifi = nvs.addNamespace("wifi");
    nvs.putString(wifi, "ssid", "VYN-Lab");
    nvs.putString(wifi, "password", "correct-horse-battery");
    nvs.putInt(wifi, "channel", NvsWriter::u8, 6);
    nvs.putString(wifi, "country", "DE");
    const uint8_t calib = nvs.addNamespace("calib");
    // 5000 bytes are more than one 4096-byte page can hold, so this blob has to be split; the 48
    // bytes of the next one need no split.
    nvs.putBlob(calib, "adc_curve", noise(0xADC, 5000));
    nvs.putBlob(calib, "mac_salt", noise(0x5A17, 48));
    return nvs.image();
}

// ---------------------------------------------------------------- LittleFS

const char kIndexHtml[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>VYN Demo Board</title>
  <link rel="stylesheet" href="css/style.css">
</head>
<body>
  <header>
    <img src="img/logo.bmp" alt="VYN" width="96" height="64">
    <h1>VYN Demo Board</h1>
    <p class="sub">Firmware 1.4.0 &middot; ESP32 &middot; 4 MB flash</p>
  </header>
  <main>
    <section>
      <h2>Status</h2>
      <table>
        <tr><th>Wi-Fi</th><td id="wifi">connected to VYN-Lab</td></tr>
        <tr><th>Uptime</th><td id="uptime">&ndash;</td></tr>
        <tr><th>Temperature</th><td id="temp">&ndash;</td></tr>
        <tr><th>Free heap</th><td id="heap">&ndash;</td></tr>
      </table>
    </section>
    <section>
      <h2>Settings</h2>
      <form action="/api/settings" method="post">
        <label>Device name <input name="device_name" value="VYN Demo Board"></label>
        <label>Brightness <input name="brightness" type="range" min="0" max="255" value="200"></label>
        <label>Time zone offset (min) <input name="tz" type="number" value="-300"></label>
        <button type="submit">Save</button>
      </form>
    </section>
    <section>
      <h2>Update</h2>
      <p>Upload a new application image; it is written to the other OTA slot and
         started after a restart. The running slot stays as it is until then.</p>
      <form action="/api/update" method="post" enctype="multipart/form-data">
        <input type="file" name="firmware" accept=".bin">
        <button type="submit">Upload</button>
      </form>
    </section>
  </main>
  <footer>Served from LittleFS on the board's flash.</footer>
  <script>
    async function refresh() {
      const s = await (await fetch('/api/status')).json();
      document.getElementById('uptime').textContent = Math.round(s.uptime_ms / 1000) + ' s';
      document.getElementById('temp').textContent = s.temp_c.toFixed(1) + ' \u00b0C';
      document.getElementById('heap').textContent = (s.free_heap / 1024).toFixed(0) + ' KiB';
    }
    refresh();
    setInterval(refresh, 5000);
  </script>
</body>
</html>
)";

const char kStyleCss[] = R"(body{font-family:sans-serif;margin:0;background:#101418;color:#e8eef2}
header,main,footer{max-width:44rem;margin:auto;padding:1rem}
h1{color:#38d9a9}th{text-align:left;padding-right:1rem}
)";

// The network name repeats the one in nvsPartition() and in the web page. The copies are separate
// literals, so a change to one has to be made in the others too.
const char kSettingsJson[] = R"({
  "device": "vyn-demo",
  "wifi": { "ssid": "VYN-Lab", "hostname": "vyn-demo" },
  "mqtt": { "host": "broker.local", "port": 1883, "topic": "lab/demo" },
  "sample_interval_s": 30,
  "units": "metric"
}
)";

const char kReadme[] = "Files served by the demo board's web server.\n";

// A 96 x 64 24-bit bitmap: a teal-to-violet gradient with a lighter band.
Bytes logoBitmap() {
    // A bitmap row must fill a multiple of 4 bytes. 96 * 3 = 288 does, so no row padding is
    // written; a width of 97 would give 291 and need one byte per row. The file has 54 + 288 * 64
    // = 18486 bytes.
    constexpr uint32_t w = 96, h = 64, row = w * 3, pixels = row * h;
    Bytes out;
    out.push_back('B');
    out.push_back('M');
    putLe(out, 54 + pixels, 4);
    putLe(out, 0, 4);
    putLe(out, 54, 4);
    putLe(out, 40, 4);
    putLe(out, w, 4);
    putLe(out, h, 4);
    putLe(out, 1, 2);
    putLe(out, 24, 2);
    putLe(out, 0, 4);
    putLe(out, pixels, 4);
    putLe(out, 2835, 4);
    putLe(out, 2835, 4);
    putLe(out, 0, 4);
    putLe(out, 0, 4);
    // A positive height stores the rows from the bottom up, so y = 0 is the lowest line of the
    // picture. The colour sums stay within a byte: blue reaches 120 + 95 = 215, green falls to 200
    // - 190 = 10, and red reaches 40 + 95 + 63 = 198.
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // Rows 26 to 37, twelve in all, with 26 rows on either side.
            const bool band = y >= 26 && y < 38;
            out.push_back(uint8_t(120 + x));                   // blue
            out.push_back(uint8_t(band ? 230 : 200 - 2 * x));  // green
            out.push_back(uint8_t(band ? 200 : 40 + x + y));   // red
        }
    }
    return out;
}

// Agrees with the rest of the flash: the boots run from 16 to 27, the boot_count stored in NVS,
// and the last three come from ota_1, the slot that boots. Boots 19, 23 and 27 (i = 4, 8, 12) are
// the watchdog resets.
Bytes bootLog() {
    std::string log;
    for (int i = 1; i <= 12; ++i) {
        log += "[" + std::to_string(1000 * i + 37 * i) + "] boot " + std::to_string(15 + i) + ": reset reason " +
               (i % 4 == 0 ? "watchdog" : "power-on") + ", slot ota_" + std::to_string(i > 9 ? 1 : 0) +
               ", wifi up after " + std::to_string(900 + 13 * i) + " ms\n";
    }
    return bytesOf(log);
}

Bytes littleFsPartition() {
    // 0xE0000 / 4096 = 224 blocks.
    LfsWriter fs(entry("storage").size / 4096);
    fs.addDir("/www");
    fs.addDir("/www/css");
    fs.addDir("/www/img");
    fs.addDir("/config");
    fs.addDir("/logs");
    fs.addFile("/readme.txt", bytesOf(kReadme));
    fs.addFile("/www/index.html", bytesOf(kIndexHtml));
    fs.addFile("/www/css/style.css", bytesOf(kStyleCss));
    // At 18486 bytes the bitmap needs at least five blocks of 4096, more than any other file here.
    fs.addFile("/www/img/logo.bmp", logoBitmap());
    fs.addFile("/config/settings.json", bytesOf(kSettingsJson));
    fs.addFile("/logs/boot.log", bootLog());
    return fs.image();
}

}  // namespace

namespace {

// The full board's table: the demo's system partitions, larger slots and a
// 10 MiB file system.
constexpr Entry kFullBoardTable[] = {
    {"nvs", 1, 0x02, 0x9000, 0x5000},
    {"otadata", 1, 0x00, 0xE000, 0x2000},
    {"app0", 0, 0x10, 0x10000, 0x200000},
    {"app1", 0, 0x11, 0x210000, 0x200000},
    {"storage", 1, 0x83, kFullBoardFsOffset, kFullBoardFsSize},
    {"coredump", 1, 0x03, 0xE10000, 0x10000},
};

// Makes 20 * 50 = 1000 small files and 10 large ones. Both variants add the same paths in the same
// order, so the one altered value is the only difference in what goes into the file system.
Bytes fullBoardFileSystem(bool changed) {
    LfsWriter fs(kFullBoardFsSize / 4096);
    for (int d = 0; d < 20; ++d) {
        const std::string dir = "/dev" + std::to_string(d);
        fs.addDir(dir);
        for (int f = 0; f < 50; ++f) {
            // Hits /dev7/s3.json alone: its id is 7 * 50 + 3 = 353, and its value goes from 353 to
            // 1353. That also makes the file one byte longer, 19 instead of 18.
            const int value = d * 50 + f + (changed && d == 7 && f == 3 ? 1000 : 0);
            const std::string json = "{\"id\":" + std::to_string(d * 50 + f) + ",\"v\":" + std::to_string(value) + "}";
            fs.addFile(dir + "/s" + std::to_string(f) + ".json", bytesOf(json));
        }
    }
    fs.addDir("/media");
    // Sizes run from 200000 to 209000 bytes, 2045000 in all, and each clip has a seed of its own,
    // so no two share their content.
    for (int f = 0; f < 10; ++f)
        fs.addFile("/media/clip" + std::to_string(f) + ".bin", noise(0xC11B + uint32_t(f), 200000 + 1000 * f));
    return fs.image();
}

}  // namespace

// The offsets written out here must agree with kFullBoardTable, as nothing is looked up by name.
std::vector<uint8_t> composeFullBoardFlash(bool changed) {
    Bytes flash(kFullBoardFlashSize, 0xFF);
    place(flash, 0x1000, bootloaderImage());
    place(flash, 0x8000, partitionTable(kFullBoardTable));
    // Built with the page count of the demo's 0x4000 partition, which fits into the 0x5000
    // reserved here.
    place(flash, 0x9000, nvsPartition());
    // Only the first OTA entry is written and the second sector stays erased. Sequence 1 selects
    // slot (1 - 1) % 2 = 0, so app0 boots.
    place(flash, 0xE000, otaSelect(1));
    place(flash, 0x10000, appImage({"vyn-full", "2.0.0", "10:00:00", "Dec 1 2026", "v5.2.1", 0x0F01, 0x2C3E0}));
    place(flash, 0x210000, appImage({"vyn-full", "2.0.1", "11:00:00", "Dec 2 2026", "v5.2.1", 0x0F02, 0x2E9A4}));
    // The partition ends at 0x410000 + 0xA00000 = 0xE10000, right where the core dump starts.
    place(flash, kFullBoardFsOffset, fullBoardFileSystem(changed));
    place(flash, 0xE10000, coreDump());
    return flash;
}

// Partition offsets come from kTable by name, so moving a partition there moves its contents too.
// The bootloader at 0x1000 and the table at 0x8000 lie outside any partition and are fixed.
std::vector<uint8_t> composeDemoFlash() {
    Bytes flash(kDemoFlashSize, 0xFF);
    place(flash, 0x1000, bootloaderImage());
    place(flash, 0x8000, partitionTable());
    place(flash, entry("nvs").offset, nvsPartition());
    // The update that installed ota_1 wrote sequence 2 after the first boot's 1.
    place(flash, entry("otadata").offset, otaSelect(1));
    // The second entry sits one 4096-byte sector after the first, so either can be erased alone.
    // The higher valid sequence wins, and (2 - 1) % 2 = 1 selects ota_1.
    place(flash, entry("otadata").offset + 0x1000, otaSelect(2));
    place(flash, entry("phy_init").offset, phyInit());
    place(flash, entry("ota_0").offset,
          appImage({"vyn-demo", "1.3.2", "09:41:27", "Sep 30 2026", "v5.2.1", 0x0A11, 0x2C3E0}));
    place(flash, entry("ota_1").offset,
          appImage({"vyn-demo", "1.4.0", "16:05:52", "Nov 12 2026", "v5.2.1", kBootAppSeed, 0x2E9A4}));
    place(flash, entry("storage").offset, littleFsPartition());
    place(flash, entry("coredump").offset, coreDump());
    return flash;
}

}  // namespace vyn::sim
