#pragma once
// What the Device page shows about the connected (or last) board, as plain
// texts in the current language, so the page only draws.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>
#include <string>

#include "esp/chip_info.h"
#include "esp/device_scan.h"

namespace vyn {

// The chip glyph's label: the catalogue name without its first "ESP32-"
// (ESP32-S3 gives S3; ESP32 and ESP8266 stay as they are).
std::string chipGlyphLabel(const std::string& chipName);

// The crystal ("40 MHz"), in the header's figure and in the table alike; "—" when unknown.
std::string crystalFigure(const std::optional<int>& mhz);

// "{vendor} · ID 0x00ABCD" (the id in upper-case hex, at least six digits), "—" without an id.
std::string flashChipText(const ChipInfo& chip);

// The dash shown for a value that is missing.
inline constexpr const char* kDash = "\u2014";
// The text, or the dash when it is missing or empty.
std::string orDash(const std::optional<std::string>& text);
// An application image's build date and time joined by a blank ("" when both are missing).
std::string appBuildText(const AppImageInfo& app);

// The application the device starts: the first partition in table order
// flagged as the boot partition that holds a valid image; none otherwise.
const PartitionReport* bootApplication(const DeviceReport& report);

// Everything the Device page shows; empty texts, empty lists and false while
// there is nothing to show.
struct DeviceView {
    bool present = false;    // a chip is known (connected now or last)
    bool connected = false;  // ... and connected now
    QString chip, description, glyph;
    QStringList features;
    QString featuresText, flashFigure, crystalFigure, mac;
    QVariantList chipRows;  // {id, label, value, mono, copyable}
    bool hasReport = false;
    bool hasApp = false;
    // The booting partition's contents were not read: noAppText says so instead of "no application".
    bool appNotRead = false;
    QString noAppText;
    QVariantList appRows;  // {id, label, value, mono, copyable}
    QString bootloaderLabel, bootloaderText;
    bool bootloaderFound = false;
    // The security card: one row per protection {id, label, on, text} (text:
    // what it means for this program), and the key blocks' purposes.
    bool hasSecurity = false;
    QVariantList securityRows;
    QString keyPurposesText;
    // The chip's ROM is in secure download mode: nothing but identity and security can be read.
    bool secureDownload = false;
    // The flash is encrypted: its contents are not read or shown.
    bool encrypted = false;
};

DeviceView deviceView(const std::optional<ChipInfo>& chip, const std::optional<DeviceReport>& report, bool connected);

// The Device page's view of the connected (or last) board for QML (ctl.device):
// DeviceView's fields as typed properties, all changing together.
class DeviceDetails : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool present READ present NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(QString chip READ chip NOTIFY changed)
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(QString glyph READ glyph NOTIFY changed)
    Q_PROPERTY(QStringList features READ features NOTIFY changed)
    Q_PROPERTY(QString featuresText READ featuresText NOTIFY changed)
    Q_PROPERTY(QString flashFigure READ flashFigure NOTIFY changed)
    Q_PROPERTY(QString crystalFigure READ crystalFigure NOTIFY changed)
    Q_PROPERTY(QString mac READ mac NOTIFY changed)
    Q_PROPERTY(QVariantList chipRows READ chipRows NOTIFY changed)
    Q_PROPERTY(bool hasReport READ hasReport NOTIFY changed)
    Q_PROPERTY(bool hasApp READ hasApp NOTIFY changed)
    Q_PROPERTY(bool appNotRead READ appNotRead NOTIFY changed)
    Q_PROPERTY(QString noAppText READ noAppText NOTIFY changed)
    Q_PROPERTY(QVariantList appRows READ appRows NOTIFY changed)
    Q_PROPERTY(QString bootloaderLabel READ bootloaderLabel NOTIFY changed)
    Q_PROPERTY(QString bootloaderText READ bootloaderText NOTIFY changed)
    Q_PROPERTY(bool bootloaderFound READ bootloaderFound NOTIFY changed)
    Q_PROPERTY(bool hasSecurity READ hasSecurity NOTIFY changed)
    Q_PROPERTY(QVariantList securityRows READ securityRows NOTIFY changed)
    Q_PROPERTY(QString keyPurposesText READ keyPurposesText NOTIFY changed)
    Q_PROPERTY(bool secureDownload READ secureDownload NOTIFY changed)
    Q_PROPERTY(bool encrypted READ encrypted NOTIFY changed)

public:
    using QObject::QObject;
    void set(DeviceView view) {
        view_ = std::move(view);
        emit changed();
    }
    const DeviceView& view() const { return view_; }

    bool present() const { return view_.present; }
    bool connected() const { return view_.connected; }
    QString chip() const { return view_.chip; }
    QString description() const { return view_.description; }
    QString glyph() const { return view_.glyph; }
    QStringList features() const { return view_.features; }
    QString featuresText() const { return view_.featuresText; }
    QString flashFigure() const { return view_.flashFigure; }
    QString crystalFigure() const { return view_.crystalFigure; }
    QString mac() const { return view_.mac; }
    QVariantList chipRows() const { return view_.chipRows; }
    bool hasReport() const { return view_.hasReport; }
    bool hasApp() const { return view_.hasApp; }
    bool appNotRead() const { return view_.appNotRead; }
    QString noAppText() const { return view_.noAppText; }
    QVariantList appRows() const { return view_.appRows; }
    QString bootloaderLabel() const { return view_.bootloaderLabel; }
    QString bootloaderText() const { return view_.bootloaderText; }
    bool bootloaderFound() const { return view_.bootloaderFound; }
    bool hasSecurity() const { return view_.hasSecurity; }
    QVariantList securityRows() const { return view_.securityRows; }
    QString keyPurposesText() const { return view_.keyPurposesText; }
    bool secureDownload() const { return view_.secureDownload; }
    bool encrypted() const { return view_.encrypted; }

signals:
    void changed();

private:
    DeviceView view_;
};

}  // namespace vyn
