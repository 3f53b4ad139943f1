/*
 * Turns an optional chip record and an optional device report into a DeviceView of finished texts
 * in the current language. deviceView works in stages, chip, then security, then application and
 * bootloader; it returns early without a chip and again without a report, so the later fields keep
 * their empty defaults. The helpers make single texts, and row packs them into the maps the page
 * draws. AppController::_updateDevice feeds in the controller's state and hands the result to
 * DeviceDetails, which replaces the old view whole. Texts are translated while the view is built,
 * so a language change needs a new view.
 */
#include "app/device_info.h"

#include <QStringList>
#include <QVariantList>

#include "app/controller.h"
#include "app/models.h"
#include "l10n/l10n.h"

namespace vyn {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QVariantMap row(const char* id, const std::string& labelKey, const std::string& value, bool mono = false,
                bool copyable = false) {
    return QVariantMap{{"id", QString::fromLatin1(id)},
                       {"label", q(tr(labelKey))},
                       {"value", shownText(value)},
                       {"mono", mono},
                       {"copyable", copyable}};
}

}  // namespace

std::string orDash(const std::optional<std::string>& text) {
    return text && !text->empty() ? *text : std::string(kDash);
}

std::string appBuildText(const AppImageInfo& app) {
    const std::string text = app.date.value_or("") + " " + app.time.value_or("");
    // Trims the blank left by a missing half: with only the time "12:00" the joined text is "
    // 12:00", first is 1 and five characters are kept. With both missing, first is npos, and
    // substr would throw on it without the early return.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string chipGlyphLabel(const std::string& chipName) {
    static const std::string prefix = "ESP32-";
    std::string label = chipName;
    const auto at = label.find(prefix);
    if (at != std::string::npos) label.erase(at, prefix.size());
    // A name that is nothing but the prefix would leave an empty label, so it is returned whole.
    return label.empty() ? chipName : label;
}

std::string crystalFigure(const std::optional<int>& mhz) { return mhz ? formatMhz(*mhz) : std::string(kDash); }

std::string flashChipText(const ChipInfo& chip) {
    if (!chip.flashId) return kDash;
    char id[16];
    // The width pads but does not cut: 0xABCD gives 0x00ABCD, while a full 32-bit value takes
    // eight digits, 11 bytes with the 0x and the ending zero, which fits the buffer.
    std::snprintf(id, sizeof id, "0x%06X", static_cast<unsigned>(*chip.flashId));
    return tr("dev.flashChipValue", {{"vendor", chip.flashVendor.value_or(tr("common.unknownVendor"))}, {"id", id}});
}

const PartitionReport* bootApplication(const DeviceReport& report) {
    // Iterates by reference because the address of p is returned: it points into report.partitions
    // and holds only while that vector lives unchanged.
    for (const PartitionReport& p : report.partitions)
        if (p.boot && p.app) return &p;
    return nullptr;
}

DeviceView deviceView(const std::optional<ChipInfo>& chip, const std::optional<DeviceReport>& report, bool connected) {
    DeviceView out;
    out.present = chip.has_value();
    // A link that is up before a chip is known still counts as not connected.
    out.connected = connected && chip.has_value();
    out.hasReport = false;
    out.hasApp = false;
    if (!chip) return out;

    const ChipInfo& c = *chip;
    QStringList features;
    for (const std::string& f : c.features) features << q(f);
    out.chip = q(c.chip);
    out.description = shownText(c.description);
    out.glyph = q(chipGlyphLabel(c.chip));
    out.features = features;
    out.featuresText = features.join(QStringLiteral(", "));
    out.flashFigure = q(c.flashSize ? formatSize(*c.flashSize) : std::string(kDash));
    out.crystalFigure = q(crystalFigure(c.crystalMhz));
    out.mac = q(c.macString());
    out.chipRows = QVariantList{
        row("chipType", "dev.chipType", c.chip),
        row("chip", "dev.chip", c.description),
        row("features", "dev.features", features.join(QStringLiteral(", ")).toStdString()),
        row("crystal", "dev.crystal", crystalFigure(c.crystalMhz)),
        row("mac", "dev.mac", c.macString().empty() ? std::string(kDash) : c.macString(), true, !c.mac.empty()),
        row("flashSize", "dev.flashSize", c.flashSizeString()),
        row("flashChip", "dev.flashChip", flashChipText(c)),
    };

    // Without security data the flags below stay false, so a false secureDownload or encrypted can
    // also mean unknown; hasSecurity tells the two apart.
    if (c.security) {
        const SecurityState& sec = *c.security;
        out.hasSecurity = true;
        out.secureDownload = sec.secureDownloadMode;
        out.encrypted = sec.flashEncryption;
        auto securityRow = [](const char* id, const char* labelKey, bool on, const std::string& explainKey) {
            // Each explainKey needs two translations: "sec.explainCrypt" is looked up as
            // "sec.explainCryptOn" or "sec.explainCryptOff".
            return QVariantMap{{"id", QString::fromLatin1(id)},
                               {"label", q(tr(labelKey))},
                               {"on", on},
                               {"text", q(tr(explainKey + (on ? "On" : "Off")))}};
        };
        out.securityRows = QVariantList{
            securityRow("flashEncryption", "sec.flashEncryption", sec.flashEncryption, "sec.explainCrypt"),
            securityRow("secureBoot", "sec.secureBoot", sec.secureBoot, "sec.explainBoot"),
            securityRow("secureDownload", "sec.secureDownload", sec.secureDownloadMode, "sec.explainSdm"),
            securityRow("jtag", "sec.jtagDisabled", sec.jtagDisabled, "sec.explainJtag"),
        };
        std::string purposes;
        for (const std::string& p : sec.keyPurposes) purposes += (purposes.empty() ? "" : ", ") + p;
        if (!purposes.empty()) out.keyPurposesText = q(tr("sec.keyPurposes", {{"list", purposes}}));
    }

    if (!report) return out;
    out.hasReport = true;
    // The default, which the loop below may replace. It is filled even when an application is
    // found, so hasApp decides whether it applies.
    out.noAppText = q(tr("dev.noApp"));
    // The booting partition's contents were not read (a table-only connection,
    // a scan that stopped, a write since): that is not "no application".
    for (const PartitionReport& p : report->partitions) {
        if (p.boot && !p.examined) {
            out.noAppText = q(tr("dev.bootNotRead", {{"name", p.partition.name}, {"state", p.status()}}));
            out.appNotRead = true;
        }
    }
    if (const PartitionReport* boot = bootApplication(*report)) {
        const AppImageInfo& app = *boot->app;
        out.hasApp = true;
        out.appRows = QVariantList{
            row("project", "dev.project", orDash(app.projectName)),
            row("version", "dev.version", orDash(app.version), true),
            row("idf", "dev.idf", orDash(app.idfVersion), true),
            row("build", "dev.build", appBuildText(app)),
            row("partition", "dev.partition",
                tr("dev.partitionValue", {{"name", boot->partition.name},
                                          {"size", formatSize(app.imageSize)},
                                          {"total", formatSize(boot->partition.size)}})),
            row("flashMode", "dev.flashMode", app.flashMode + " \u00b7 " + app.flashFreq + " \u00b7 " + app.flashSize),
        };
    }
    out.bootloaderLabel = q(tr("dev.bootloader"));
    out.bootloaderFound = report->bootloader.has_value();
    if (const auto& bl = report->bootloader)
        out.bootloaderText = shownText(formatSize(bl->imageSize) + " \u00b7 " + bl->flashMode + " " + bl->flashFreq +
                                       " " + bl->flashSize);
    else
        out.bootloaderText = q(tr("dev.notFound"));
    return out;
}

// set emits changed on each call, even for an equal view. This has to run after chip_, report_ or
// link_ changes, or the page keeps the old texts.
void AppController::_updateDevice() { device_->set(deviceView(chip_, report_, link_ == LinkState::connected)); }

}  // namespace vyn
