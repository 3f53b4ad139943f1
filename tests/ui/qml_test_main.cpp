// Qt Quick Test runner for the window: each tst_*.qml file gets a fresh
// engine with a real controller (`ctl`) whose ports are injected, whose
// settings live in a temporary file and whose only device is the simulated
// ESP32 (in process, serving the 4 MiB fixture image), the window helpers
// (`ui`) and `testSupport` (ports, log lines, the settings file, holding the
// link so that "connecting" can be seen).

#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <QClipboard>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QMutex>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include "app/controller.h"
#include "app/update_info.h"
#include "l10n/l10n.h"
#include "serial/in_process_device.h"
#include "sim/sim_esp.h"
#include "support/holding_device.h"
#include "support/stubs.h"
#include "ui/ui_support.h"
#include "worker/esp_device.h"

Q_IMPORT_QML_PLUGIN(VynPlugin)

namespace {

using namespace vyn;

using Gate = testing_support::Hold;
using GatedDevice = testing_support::HoldingDevice;

// The simulated board behind the port; a test may pull its cable or plug in another one.
struct BoardBox {
    QMutex mutex;
    std::shared_ptr<sim::SimEsp> board;
    std::shared_ptr<sim::SimEsp> current() {
        QMutexLocker lock(&mutex);
        return board;
    }
};

// The update endpoint as a test scripts it: every check gets the answer set
// last (an answer object as JSON text, or a failure text), a held check waits
// until released, and pages that would open in the browser are only recorded.
class ScriptedUpdateChecker : public UpdateChecker {
public:
    QString answerJson = QStringLiteral(R"({"updateAvailable":false})");
    QString failure;
    bool hold = false;
    std::vector<Done> held;
    QStringList opened;
    QObject context;

    void fetch(const QString&, Done done) override {
        if (hold) {
            held.push_back(std::move(done));
            return;
        }
        answerLater(std::move(done));
    }
    void answerLater(Done done) {
        Result result;
        if (!failure.isEmpty()) {
            result.error = failure;
        } else {
            QString badKey;
            result.info =
                UpdateInfo::fromJson(QJsonDocument::fromJson(answerJson.toUtf8()).object(), defaultPage(), &badKey);
            if (!result.info) result.error = QStringLiteral("bad answer: ") + badKey;
        }
        QTimer::singleShot(0, &context, [done = std::move(done), result] { done(result); });
    }
    void release() {
        hold = false;
        for (Done& done : std::exchange(held, {})) answerLater(std::move(done));
    }
    void openInBrowser(const QUrl& url) override { opened << url.toString(); }
    QString defaultPage() const override { return QStringLiteral("https://vyn.tools/esp-programmer"); }
};

// The injected port list; shared with the controller's lister, which may
// outlive the test support object.
struct PortBox {
    QMutex mutex;
    std::vector<SerialPortInfo> ports;
};

class TestSupport : public QObject {
    Q_OBJECT
public:
    explicit TestSupport(QObject* parent) : QObject(parent) {}

    // Ports as names or maps {name, description, hardwareId}; the controller re-reads the list at once.
    Q_INVOKABLE void setPorts(const QVariantList& ports) {
        std::vector<SerialPortInfo> list;
        for (const QVariant& p : ports) {
            SerialPortInfo info;
            if (p.typeId() == QMetaType::QString) {
                info.name = p.toString().toStdString();
                info.description = "Serial port";
            } else {
                const QVariantMap m = p.toMap();
                info.name = m.value("name").toString().toStdString();
                info.description = m.value("description", "Serial port").toString().toStdString();
                info.hardwareId = m.value("hardwareId").toString().toStdString();
            }
            list.push_back(info);
        }
        {
            QMutexLocker lock(&box->mutex);
            box->ports = std::move(list);
        }
        if (ctl) ctl->refreshPorts();
    }

    // One log line at a level (0 info, 1 success, 2 warn, 3 error).
    Q_INVOKABLE void log(const QString& text, int level) {
        if (ctl) ctl->log(text.toStdString(), static_cast<LogLevel>(std::clamp(level, 0, 3)));
    }
    Q_INVOKABLE QString settingsText() const {
        QFile f(settingsPath);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll());
    }
    // The catalogue text of a key in a given language.
    Q_INVOKABLE QString textIn(const QString& code, const QString& key) const {
        const auto lang = AppLang::byCode(code.toStdString()).value_or(AppLang::en);
        return QString::fromStdString(trIn(lang, key.toStdString()));
    }
    // The next read of the port waits until releaseLink.
    Q_INVOKABLE void holdLink() {
        gate->released = false;
        gate->armed = true;
    }
    Q_INVOKABLE void releaseLink() {
        gate->armed = false;
        gate->released = true;
    }
    Q_INVOKABLE bool linkHeld() const { return gate->holding; }
    // Fixture files (absolute paths) for the flash list.
    Q_INVOKABLE QString fixture(const QString& relative) const {
        return QString::fromStdString((std::filesystem::path(VYN_FIXTURES_DIR) / relative.toStdString()).string());
    }
    Q_INVOKABLE QVariantList fileIds() const {
        QVariantList ids;
        if (ctl)
            for (const auto& item : ctl->files().items()) ids << item.id;
        return ids;
    }
    Q_INVOKABLE QString clipboardText() const {
        auto* cb = QGuiApplication::clipboard();
        return cb ? cb->text() : QString();
    }
    Q_INVOKABLE QStringList fontFamilies() const { return ui ? ui->font().families() : QStringList(); }
    Q_INVOKABLE QStringList monoFontFamilies() const { return ui ? ui->monoFont().families() : QStringList(); }

    // ---- the simulated board ----
    // The board goes away now (a pulled cable).
    Q_INVOKABLE void simPullCable() {
        if (auto b = boards->current()) b->pullCable();
    }
    // A new board of a chip family ("esp32s3", "ESP8266", ...) replaces the old one; an ESP32 gets the
    // fixture image, others an erased flash. False for an unknown family.
    // `macLast`, when 0..255, replaces the last byte of the default MAC address (another board of the same kind).
    Q_INVOKABLE bool simPlugBoard(const QString& family, int macLast = -1) {
        const auto chip = sim::chipFamilyByName(family.toStdString());
        if (!chip) return false;
        sim::SimConfig cfg;
        cfg.chip = *chip;
        if (macLast >= 0 && macLast <= 255) cfg.mac[5] = static_cast<uint8_t>(macLast);
        if (*chip == sim::ChipFamily::esp32)
            cfg.flashImagePath =
                (std::filesystem::path(VYN_FIXTURES_DIR) / "flash_images" / "flash_esp32_4mb.bin").string();
        auto board = std::make_shared<sim::SimEsp>(cfg);
        QMutexLocker lock(&boards->mutex);
        boards->board = board;
        return true;
    }
    // A new ESP32 with the fixture image whose eFuse words 0 and 6 carry these security bits
    // (FLASH_CRYPT_CNT in word 0 bits 20..26; ABS_DONE_0/1 and JTAG_DISABLE in word 6 bits 4, 5, 6).
    Q_INVOKABLE void simPlugProtectedEsp32(int efuseWord0, int efuseWord6) {
        sim::SimConfig cfg;
        cfg.chip = sim::ChipFamily::esp32;
        cfg.flashImagePath =
            (std::filesystem::path(VYN_FIXTURES_DIR) / "flash_images" / "flash_esp32_4mb.bin").string();
        cfg.security.esp32Word0 = static_cast<uint32_t>(efuseWord0);
        cfg.security.esp32Word6 = static_cast<uint32_t>(efuseWord6);
        auto board = std::make_shared<sim::SimEsp>(cfg);
        QMutexLocker lock(&boards->mutex);
        boards->board = board;
    }
    // A new board of a chip family whose flash is a fixture image (path below the fixtures folder).
    Q_INVOKABLE bool simPlugBoardImage(const QString& family, const QString& image) {
        const auto chip = sim::chipFamilyByName(family.toStdString());
        if (!chip) return false;
        sim::SimConfig cfg;
        cfg.chip = *chip;
        cfg.flashImagePath = (std::filesystem::path(VYN_FIXTURES_DIR) / image.toStdString()).string();
        if (!std::filesystem::exists(cfg.flashImagePath)) return false;
        auto board = std::make_shared<sim::SimEsp>(cfg);
        QMutexLocker lock(&boards->mutex);
        boards->board = board;
        return true;
    }
    // A new ESP32 with the fixture image whose NVS partition (0x9000) holds one hand-made page: the
    // namespace `ns` and the given string entries ([[key, value], ...]) in order. For keys the fixture
    // does not have, such as password-like ones.
    Q_INVOKABLE bool simPlugEsp32WithNvs(const QString& ns, const QVariantList& pairs) {
        const auto path = std::filesystem::path(VYN_FIXTURES_DIR) / "flash_images" / "flash_esp32_4mb.bin";
        QFile f(QString::fromStdString(path.string()));
        if (!f.open(QIODevice::ReadOnly)) return false;
        const QByteArray image = f.readAll();
        std::vector<uint8_t> flash(image.begin(), image.end());
        constexpr size_t kNvsOffset = 0x9000, kNvsSize = 0x5000;
        if (flash.size() < kNvsOffset + kNvsSize) return false;
        std::fill(flash.begin() + kNvsOffset, flash.begin() + kNvsOffset + kNvsSize, uint8_t{0xFF});
        uint8_t* page = flash.data() + kNvsOffset;
        const uint32_t active = 0xFFFFFFFE;
        std::memcpy(page, &active, 4);
        int slot = 0;
        // Marks a slot written in the entry state bitmap and returns its 32 bytes.
        auto take = [&](int n) {
            uint8_t& bits = page[32 + n / 4];
            bits = static_cast<uint8_t>((bits & ~(3u << (2 * (n % 4)))) | (2u << (2 * (n % 4))));
            return page + 64 + 32 * n;
        };
        auto head = [&](uint8_t nsIndex, uint8_t type, uint8_t span, const QByteArray& key) {
            uint8_t* e = take(slot);
            std::memset(e, 0, 32);
            e[0] = nsIndex;
            e[1] = type;
            e[2] = span;
            e[3] = 0xFF;
            std::memcpy(e + 8, key.constData(), std::min<size_t>(static_cast<size_t>(key.size()), 15));
            return e;
        };
        uint8_t* def = head(0, 0x01, 1, ns.toUtf8());  // namespace definition: index 1
        def[24] = 1;
        ++slot;
        for (const QVariant& pair : pairs) {
            const QVariantList kv = pair.toList();
            if (kv.size() != 2) return false;
            const QByteArray value = kv[1].toString().toUtf8() + '\0';
            const int dataSlots = static_cast<int>((value.size() + 31) / 32);
            if (slot + 1 + dataSlots > 126) return false;
            uint8_t* e = head(1, 0x21, static_cast<uint8_t>(1 + dataSlots), kv[0].toString().toUtf8());
            e[24] = static_cast<uint8_t>(value.size());
            e[25] = static_cast<uint8_t>(value.size() >> 8);
            for (int i = 1; i <= dataSlots; ++i) std::memset(take(slot + i), 0, 32);
            std::memcpy(page + 64 + 32 * (slot + 1), value.constData(), static_cast<size_t>(value.size()));
            slot += 1 + dataSlots;
        }
        sim::SimConfig cfg;
        cfg.chip = sim::ChipFamily::esp32;
        cfg.flashImage = std::move(flash);
        auto board = std::make_shared<sim::SimEsp>(cfg);
        QMutexLocker lock(&boards->mutex);
        boards->board = board;
        return true;
    }
    // MD5 (hex) of the simulated board's whole flash.
    Q_INVOKABLE QString simFlashMd5() const {
        auto b = boards->current();
        if (!b) return {};
        const std::vector<uint8_t> bytes = b->flashContents();
        return QString::fromLatin1(
            QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                     QCryptographicHash::Md5)
                .toHex());
    }
    // Hex text of `length` bytes of the simulated board's flash at `address` ("" beyond its end).
    Q_INVOKABLE QString simFlashHex(double address, int length) const {
        auto b = boards->current();
        if (!b || address < 0 || length < 0) return {};
        const std::vector<uint8_t> bytes = b->flashContents();
        const auto at = static_cast<size_t>(address);
        if (at + static_cast<size_t>(length) > bytes.size()) return {};
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data() + at), length).toHex());
    }
    // The byte every one of `length` bytes at `address` holds, or -1 when they differ or lie beyond the flash.
    Q_INVOKABLE int simFlashFilled(double address, double length) const {
        auto b = boards->current();
        if (!b || address < 0 || length <= 0) return -1;
        const std::vector<uint8_t> bytes = b->flashContents();
        const auto at = static_cast<size_t>(address);
        const auto n = static_cast<size_t>(length);
        if (at + n > bytes.size()) return -1;
        const uint8_t first = bytes[at];
        for (size_t i = at; i < at + n; ++i)
            if (bytes[i] != first) return -1;
        return first;
    }
    // Hex text of the first `length` bytes of a file ("" when it cannot be read).
    Q_INVOKABLE QString fileHeadHex(const QString& path, int length) const {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromLatin1(f.read(length).toHex());
    }
    // How many requests of one opcode ("ERASE_FLASH") the board has seen.
    Q_INVOKABLE int simRequests(const QString& opName) const {
        auto b = boards->current();
        return b ? static_cast<int>(b->requests(opName.toStdString()).size()) : 0;
    }

    // ---- files in the test's temporary folder ----
    Q_INVOKABLE QString tempPath(const QString& name) const {
        return QFileInfo(settingsPath).absolutePath() + QLatin1Char('/') + name;
    }
    Q_INVOKABLE bool writeTextFile(const QString& path, const QString& text) const {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) >= 0;
    }
    Q_INVOKABLE QString readTextFile(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    Q_INVOKABLE bool fileExists(const QString& path) const { return QFileInfo::exists(path); }
    // MD5 (hex) of a file; "" when it cannot be read.
    Q_INVOKABLE QString fileMd5(const QString& path) const {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QCryptographicHash h(QCryptographicHash::Md5);
        h.addData(&f);
        return QString::fromLatin1(h.result().toHex());
    }

    AppController* ctl = nullptr;
    ui::UiSupport* ui = nullptr;
    QString settingsPath;
    std::shared_ptr<BoardBox> boards = std::make_shared<BoardBox>();
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<PortBox> box = std::make_shared<PortBox>();

    // ---- the update endpoint (ScriptedUpdateChecker) ----
    // The answer of the next checks: an object as JSON text.
    Q_INVOKABLE void setUpdateAnswer(const QString& json) {
        updates->answerJson = json;
        updates->failure.clear();
    }
    // The next checks fail with this text.
    Q_INVOKABLE void setUpdateFailure(const QString& text) { updates->failure = text; }
    // Checks wait for releaseUpdate, so a running check can be seen.
    Q_INVOKABLE void holdUpdate() { updates->hold = true; }
    Q_INVOKABLE void releaseUpdate() { updates->release(); }
    Q_INVOKABLE int heldUpdateChecks() const { return static_cast<int>(updates->held.size()); }
    // Pages that would have opened in the browser, oldest first.
    Q_INVOKABLE QStringList openedPages() const { return updates->opened; }
    std::shared_ptr<ScriptedUpdateChecker> updates = std::make_shared<ScriptedUpdateChecker>();
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        ui::registerQmlTypes();
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        // Everything below belongs to this engine (one per test file) and goes with it.
        auto* dir = new QTemporaryDir();
        auto* support = new TestSupport(engine);
        support->settingsPath = dir->filePath(QStringLiteral("settings.json"));
        connect(support, &QObject::destroyed, [dir] { delete dir; });

        sim::SimConfig cfg;
        cfg.chip = sim::ChipFamily::esp32;
        cfg.flashImagePath =
            (std::filesystem::path(VYN_FIXTURES_DIR) / "flash_images" / "flash_esp32_4mb.bin").string();
        support->boards->board = std::make_shared<sim::SimEsp>(cfg);
        auto stubs = std::make_shared<std::map<std::string, std::string>>(testing_support::loadStubs());

        AppController::Options o;
        o.listPorts = [box = support->box] {
            QMutexLocker lock(&box->mutex);
            return box->ports;
        };
        o.readStub = [stubs](const std::string& name) -> std::optional<std::string> {
            auto it = stubs->find(name);
            if (it == stubs->end()) return std::nullopt;
            return it->second;
        };
        auto gate = support->gate;
        o.makeDevice =
            espDeviceFactory([boards = support->boards, gate](const std::string&) -> std::unique_ptr<SerialDevice> {
                return std::make_unique<GatedDevice>(std::make_unique<InProcessDevice>(boards->current()), gate);
            });
        o.settingsFile = support->settingsPath.toStdString();
        o.localeName = "en_US";
        o.portRefreshMs = 0;
        o.persistSettings = true;
        // Checks only when a test asks (no automatic check to disturb the other pages' tests).
        o.updateChecker = support->updates;
        o.autoUpdateCheck = false;
        o.setClipboard = [](const QString& text) {
            if (auto* cb = QGuiApplication::clipboard()) cb->setText(text);
        };
        auto* ctl = new AppController(o, engine);
        auto* ui = new ui::UiSupport(ctl, engine);
        support->ctl = ctl;
        support->ui = ui;
        ctl->loadSettings();
        ctl->init();

        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("ctl"), ctl);
        engine->rootContext()->setContextProperty(QStringLiteral("ui"), ui);
        engine->rootContext()->setContextProperty(QStringLiteral("testSupport"), support);
    }

    void cleanupTestCase() {}
};

}  // namespace

int main(int argc, char** argv) {
    // The window's scene graph on desktop OpenGL, as in the program.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    vyn::L.lang = vyn::AppLang::en;
    QTEST_SET_MAIN_SOURCE_PATH
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "vyn_window", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "qml_test_main.moc"
