#include "cli/cli_runner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <set>

#include "app/models.h"
#include "app/report_find.h"
#include "app/secrets.h"
#include "cli/cli_text.h"
#include "l10n/l10n.h"
#include "serial/local_file.h"
#include "serial/net_port.h"
#include "worker/scan_cache.h"

namespace vyn::cli {

namespace {

int64_t nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

CliRunner::CliRunner(Options options, Environment env) : o_(std::move(options)), env_(std::move(env)) {
    env_.controller.persistSettings = false;
    env_.controller.portRefreshMs = 0;
    c_ = std::make_unique<AppController>(env_.controller);
    c_->loadSettings();
    if (o_.lang) c_->overrideLanguage(*AppLang::byCode(*o_.lang));
    if (o_.baud) c_->overrideBaud(*o_.baud);
    if (!o_.quiet) QObject::connect(&c_->logStore(), &LogStore::lineLogged, this, &CliRunner::printLog);
    if (!o_.quiet) QObject::connect(c_.get(), &AppController::progressTickChanged, this, &CliRunner::printProgress);
    // The output file named on the command line answers every save question.
    outputPath_ = o_.output;
    QObject::connect(c_.get(), &AppController::saveRequested, this,
                     [this](const QString&) { c_->answerSavePath(outputPath_); });
    QObject::connect(c_.get(), &AppController::operationFinished, this,
                     [this](AppController::Operation op, AppController::Outcome outcome, const QString& message) {
                         if (!waiting_ || waiting_->first != op) return;
                         auto then = std::move(waiting_->second);
                         waiting_.reset();
                         then(outcome, message.toStdString());
                     });
}

CliRunner::~CliRunner() = default;

void CliRunner::await(AppController::Operation op, Then then) { waiting_.emplace(op, std::move(then)); }

void CliRunner::finish(int code) {
    if (done_) return;
    done_ = true;
    clearBar();
    exitCode_ = code;
    using Outcome = Result::Outcome;
    result_.outcome = code == exitOk          ? Outcome::ok
                      : code == exitCancelled ? Outcome::cancelled
                      : warning_              ? Outcome::warning
                                              : Outcome::failed;
    result_.seconds = double(nowMs() - startMs_) / 1000.0;
    emit finished(code);
}

void CliRunner::tell(const std::string& text) {
    clearBar();
    std::fprintf(env_.err, "%s%s\n", env_.prefix.c_str(), printable(text).c_str());
    std::fflush(env_.err);
}

void CliRunner::failWith(const std::string& message, int code) {
    clearBar();
    ending(message);
    if (o_.json) emitJson(Json{{"ok", false}, {"message", message}, {"cancelled", code == exitCancelled}});
    tell(message);
    finish(code);
}

void CliRunner::failConnected(const std::string& message, int code) {
    clearBar();
    ending(message);
    if (o_.json) emitJson(Json{{"ok", false}, {"message", message}, {"cancelled", false}});
    tell(message);
    if (c_->refusedProtected()) tell(vyn::tr("cli.allowProtectedHint"));
    endSession(code);
}

void CliRunner::emitJson(const Json& doc) {
    if (!env_.out) return;
    // Names of files and texts from boards need not be UTF-8; JSON must be, so
    // invalid bytes are written as U+FFFD rather than aborting the dump.
    std::fprintf(env_.out, "%s\n", doc.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    std::fflush(env_.out);
}

void CliRunner::printLog(const QString& text, LogLevel level) {
    clearBar();
    std::fprintf(logStream(), "%s[%s] %s\n", env_.prefix.c_str(), levelTag(level),
                 printable(text.toStdString()).c_str());
    std::fflush(logStream());
}

void CliRunner::clearBar() {
    if (!barShown_) return;
    std::fprintf(env_.err, "\r\033[K");
    std::fflush(env_.err);
    barShown_ = false;
}

void CliRunner::printProgress() {
    const auto& p = c_->progress();
    if (!p) return;
    std::string line = p->label.empty() ? p->title : p->label;
    if (auto f = p->fraction()) {
        const int pct = static_cast<int>(std::lround(*f * 100.0));
        if (env_.errIsTerminal) {
            const int width = 24, filled = static_cast<int>(*f * width);
            line = "[" + std::string(static_cast<size_t>(filled), '#') +
                   std::string(static_cast<size_t>(width - filled), ' ') + "] " + std::to_string(pct) + "%  " + line;
        } else {
            line = std::to_string(pct) + "%  " + line;
        }
        if (p->showSpeed || p->isFlash) {
            if (p->speed >= 1.0)
                line += "  " + vyn::tr("unit.perSec", {{"v", formatSize(static_cast<uint64_t>(p->speed))}});
            if (auto eta = p->eta()) {
                const std::string left = *eta >= 60 ? vyn::tr("unit.min", {{"m", *eta / 60}, {"s", *eta % 60}})
                                                    : vyn::tr("unit.sec", {{"s", *eta}});
                line += "  " + vyn::tr("prog.left") + " " + left;
            }
        }
    }
    if (env_.errIsTerminal) {
        std::fprintf(env_.err, "\r\033[K%s", printable(line).c_str());
        barShown_ = true;
    } else {
        // Not a terminal: a plain line when the stage changes, else at most every 2 s.
        const int64_t t = nowMs();
        if (p->label == lastLabel_ && t - lastPlainProgressMs_ < 2000) return;
        lastLabel_ = p->label;
        lastPlainProgressMs_ = t;
        std::fprintf(env_.err, "%s%s\n", env_.prefix.c_str(), printable(line).c_str());
    }
    std::fflush(env_.err);
}

void CliRunner::interrupt() {
    if (done_) return;
    interrupted_ = true;
    if (c_->busy())
        c_->cancel();
    else
        finish(exitCancelled);
}

void CliRunner::start() {
    startMs_ = nowMs();
    switch (o_.command) {
        case Command::ports:
            return runPorts();
        case Command::info:
            return runInfo();
        case Command::scan:
            return runScan();
        case Command::read:
            return runRead();
        case Command::erase:
            return runErase();
        case Command::fsGet:
            return runFsGet();
        case Command::analyze:
            return runAnalyze();
        case Command::flash:
            return runFlash();
    }
}

void CliRunner::runPorts() {
    c_->refreshPorts();
    // The system's serial ports; the network ports the window remembers are no ports of this machine.
    std::vector<SerialPortInfo> ports;
    for (const SerialPortInfo& p : c_->ports())
        if (!isNetPortName(p.name)) ports.push_back(p);
    if (o_.json) {
        emitJson(portsJson(ports));
    } else if (ports.empty()) {
        std::fprintf(env_.out, "%s\n", vyn::tr("side.noPorts").c_str());
    } else {
        for (const auto& p : ports) {
            const std::string bridge = p.bridge();
            std::fprintf(env_.out, "%s%s%s\n", cell(printable(p.name), 16).c_str(),
                         cell(bridge.empty() ? "-" : bridge, 10).c_str(), printable(p.description).c_str());
        }
    }
    finish(exitOk);
}

void CliRunner::withDevice(std::function<void()> action) {
    c_->init();
    if (!c_->workerReady()) return failWith(c_->result() ? c_->result()->text() : vyn::tr("err.workerNotReady"));
    c_->overridePort(o_.ports.front());
    c_->setAllowProtected(o_.allowProtected);
    // Read of the flash only what the command uses: scan and fs-get need the
    // partitions' contents, flash and the partition-wise read and erase the
    // table, info and the plain ranges nothing.
    std::optional<ScanDepth> depth;
    switch (o_.command) {
        case Command::scan:
        case Command::fsGet:
            depth = ScanDepth::full;
            break;
        case Command::flash:
            depth = ScanDepth::table;
            break;
        case Command::read:
        case Command::erase:
            if (o_.partition) depth = ScanDepth::table;
            break;
        case Command::ports:
        case Command::info:
        case Command::analyze:
            break;
    }
    c_->setConnectScan(depth);
    // Scans are remembered in the user's cache folder across runs, each part
    // confirmed by the device's MD5 before it is used again.
    ScanRecall recall;
    if (o_.noCache) {
        recall.mode = ScanRecall::Mode::off;
    } else if (const std::optional<std::filesystem::path> folder = defaultScanCacheFolder()) {
        recall.mode = ScanRecall::Mode::folder;
        recall.folder = *folder;
    }
    c_->setScanRecall(std::move(recall));
    await(AppController::Operation::connect,
          [this, action = std::move(action)](AppController::Outcome outcome, const std::string& message) {
              if (outcome == AppController::Outcome::ok) {
                  result_.chip = c_->chip();
                  // A ROM in secure download mode tells its identity and security
                  // state and nothing else: every other command stops here.
                  const ChipInfo* chip = c_->chip() ? &*c_->chip() : nullptr;
                  if (o_.command != Command::info && chip && chip->security && chip->security->secureDownloadMode)
                      return failConnected(vyn::tr("sec.sdmRefused"));
                  return action();
              }
              failWith(message.empty() ? vyn::tr("op.notConnected") : message,
                       outcome == AppController::Outcome::cancelled ? exitCancelled : exitFailed);
          });
    c_->connectDevice();
}

void CliRunner::endSession(int code) {
    if (c_->link() != LinkState::connected) return finish(code);
    await(AppController::Operation::disconnect,
          [this, code](AppController::Outcome, const std::string&) { finish(code); });
    c_->disconnectDevice();
}

void CliRunner::runInfo() {
    withDevice([this] {
        if (c_->chip()) ending(c_->chip()->description + " · " + c_->chip()->flashSizeString());
        if (c_->chip() && env_.out) {
            if (o_.json)
                emitJson(chipJson(*c_->chip()));
            else
                printChip(*c_->chip());
        }
        endSession(exitOk);
    });
}

void CliRunner::runScan() {
    withDevice([this] {
        if (!c_->report()) return failConnected(c_->result() ? c_->result()->text() : vyn::tr("scan.noTable"));
        if (o_.json)
            emitJson(reportJson(*c_->report(), o_.showSecrets));
        else
            printReport(*c_->report());
        endSession(exitOk);
    });
}

CliRunner::Then CliRunner::reportResult(Json extra) {
    return [this, extra = std::move(extra)](AppController::Outcome outcome, const std::string& message) {
        const std::string msg = message.empty() ? vyn::tr("op.notConnected") : message;
        if (outcome == AppController::Outcome::failed || outcome == AppController::Outcome::skipped)
            return failConnected(msg);
        ending(msg);
        if (outcome == AppController::Outcome::cancelled) {
            clearBar();
            if (o_.json) emitJson(Json{{"ok", false}, {"message", msg}, {"cancelled", true}});
            tell(msg);
            return endSession(exitCancelled);
        }
        if (o_.json) {
            Json doc{{"ok", true}, {"message", msg}, {"cancelled", false}};
            for (auto it = extra.begin(); it != extra.end(); ++it) doc[it.key()] = it.value();
            emitJson(doc);
        } else if (env_.out) {
            std::fprintf(env_.out, "%s\n", printable(msg).c_str());
        }
        endSession(exitOk);
    };
}

void CliRunner::failNoPartition() {
    // A name the board does not have is a usage error; the message lists the names it has.
    std::string names;
    if (c_->report())
        for (const PartitionReport& p : c_->report()->partitions)
            names += (names.empty() ? "" : ", ") + printable(p.partition.name);
    failConnected(vyn::tr("cli.partitionNames", {{"name", *o_.partition}, {"names", names.empty() ? "-" : names}}),
                  exitUsage);
}

void CliRunner::runRead() {
    // The output must be able to take the file before the board is even opened
    // (a folder for several boards was looked at before any board).
    if (!env_.outputFolder)
        if (const std::optional<std::string> problem = outputPathProblem(*o_.output)) return failWith(*problem);
    withDevice([this] {
        if (env_.outputFolder) {
            // The board's own file in the folder, named after its port and MAC.
            const std::string mac = c_->chip() ? c_->chip()->macString() : std::string();
            outputPath_ = utf8OfPath(pathFromUtf8(*o_.output) / pathFromUtf8(boardFileName(o_.ports.front(), mac)));
            result_.file = *outputPath_;
            if (const std::optional<std::string> problem = outputPathProblem(*outputPath_))
                return failConnected(*problem);
        }
        uint32_t offset = 0;
        std::optional<uint32_t> size;
        if (o_.all) {
            size = c_->chip() ? c_->chip()->flashSize : std::nullopt;
            if (!size) return failConnected(vyn::tr("dev.flashSize") + ": " + vyn::tr("common.unknown"));
        } else if (o_.partition) {
            const PartitionReport* found = c_->report() ? findPartition(*c_->report(), *o_.partition) : nullptr;
            if (!found) return failNoPartition();
            offset = found->partition.offset;
            size = found->partition.size;
        } else {
            offset = *o_.offset;
            size = *o_.size;
        }
        await(AppController::Operation::backup, reportResult(Json{{"bytes", *size}}));
        c_->backup(*o_.output, offset, size);
    });
}

void CliRunner::runErase() {
    withDevice([this] {
        if (!o_.partition && !o_.offset) {
            await(AppController::Operation::erase, reportResult(Json::object()));
            return c_->eraseFlash();
        }
        uint32_t offset = o_.offset.value_or(0), size = o_.size.value_or(0);
        if (o_.partition) {
            const PartitionReport* found = c_->report() ? findPartition(*c_->report(), *o_.partition) : nullptr;
            if (!found) return failNoPartition();
            offset = found->partition.offset;
            size = found->partition.size;
        }
        await(AppController::Operation::erase, reportResult(Json{{"offset", offset}, {"size", size}}));
        c_->eraseRegion(offset, size);
    });
}

void CliRunner::runFsGet() {
    if (const std::optional<std::string> problem = outputPathProblem(*o_.output)) return failWith(*problem);
    withDevice([this] {
        // Any file system a reader of the registry mounted (LittleFS, SPIFFS, FAT);
        // a named partition must exist and hold one.
        const PartitionReport* part =
            c_->report() ? findFsPartition(*c_->report(), o_.partition ? &*o_.partition : nullptr) : nullptr;
        if (!part) {
            if (!o_.partition) return failConnected(vyn::tr("cli.noFs"));
            if (!c_->report() || !findPartition(*c_->report(), *o_.partition)) return failNoPartition();
            return failConnected(vyn::tr("cli.notFs", {{"name", *o_.partition}}));
        }
        const FsEntry* entry = findFsEntry(part->fs->root, *o_.fsPath);
        if (!entry) return failConnected(vyn::tr("cli.noFile", {{"path", *o_.fsPath}}));
        if (entry->isDir) {
            // A folder cannot be saved as one file: say so and name what it holds.
            std::string names;
            for (const FsEntry& child : entry->children)
                names += (names.empty() ? "" : ", ") + printable(child.name) + (child.isDir ? "/" : "");
            return failConnected(
                vyn::tr("cli.fsFolder", {{"path", printable(entry->path)}, {"names", names.empty() ? "-" : names}}));
        }
        await(AppController::Operation::downloadFile, reportResult(Json{{"bytes", entry->size}}));
        const PartitionReport report = *part;
        const FsEntry e = *entry;
        c_->downloadFsFile(report, e);
    });
}

std::optional<std::string> CliRunner::addItems() {
    if (env_.items) {
        c_->files().add(*env_.items);
        return std::nullopt;
    }
    std::vector<FlashList::FileRequest> requests;
    for (const Item& i : o_.items) requests.push_back({i.path, i.address});
    std::optional<std::string> failure;
    const auto watch =
        QObject::connect(&c_->logStore(), &LogStore::lineLogged, this, [&failure](const QString& text, LogLevel level) {
            if (level == LogLevel::error && !failure) failure = text.toStdString();
        });
    c_->files().add(requests);
    QObject::disconnect(watch);
    return failure;
}

Json CliRunner::planJson() const {
    Json items = Json::array();
    for (const FlashItem& f : c_->files().items()) {
        Json warnings = Json::array();
        for (const std::string& w : c_->files().warnings(f)) warnings.push_back(w);
        items.push_back(Json{{"name", f.name},
                             {"path", f.path},
                             {"kind", kindName(f)},
                             {"kindLabel", f.kindLabel()},
                             {"info", f.info()},
                             {"address", f.address},
                             {"manualAddress", f.manualAddress},
                             {"enabled", f.enabled},
                             {"warnings", warnings},
                             // The build folder the file came from and the layout that recognised it.
                             {"folder", f.layout ? Json(f.folder) : Json(nullptr)},
                             {"layout", f.layout ? Json(layoutName(*f.layout)) : Json(nullptr)}});
    }
    return items;
}

void CliRunner::printPlan() {
    for (const FlashItem& f : c_->files().items()) {
        // A file that is switched off (the separate files beside a merged image) is marked as skipped.
        const std::string marks = (f.manualAddress ? "" : "  (" + vyn::tr("file.auto") + ")") +
                                  (f.enabled ? "" : "  [" + vyn::tr("file.skip") + "]");
        std::fprintf(env_.out, "%s  %s%s%s%s\n", hex6(f.address).c_str(), cell(printable(f.name), 22).c_str(),
                     cell(f.kindLabel(), 16).c_str(), f.info().c_str(), marks.c_str());
        for (const std::string& w : c_->files().warnings(f))
            std::fprintf(env_.out, "          ! %s\n", printable(w).c_str());
    }
    // The application the write makes boot, when the switch changes the board's choice.
    if (const std::string note = c_->files().bootNoteText(); !note.empty())
        std::fprintf(env_.out, "          %s\n", printable(note).c_str());
    std::fflush(env_.out);
}

void CliRunner::runAnalyze() {
    const std::optional<std::string> failure = addItems();
    if (o_.json)
        emitJson(planJson());
    else
        printPlan();
    if (failure) tell(*failure);
    // Images built for different chips cannot all be meant for one board.
    std::set<std::string> chips;
    for (const FlashItem& f : c_->files().items())
        if (f.enabled && f.app) chips.insert(f.app->chipName());
    if (chips.size() > 1) {
        std::string names;
        for (const std::string& c : chips) names += (names.empty() ? "" : ", ") + c;
        tell(vyn::tr("cli.mixedChips", {{"chips", names}}));
    }
    finish(c_->files().items().empty() || failure ? exitFailed : exitOk);
}

void CliRunner::runFlash() {
    o_.verify ? c_->setVerify(true) : c_->setVerify(false);
    c_->setResetAfter(o_.reset);
    c_->setEraseAll(o_.eraseAll);
    c_->setWriteChangedOnly(!o_.force);
    c_->setBootSwitch(o_.bootSwitch);
    // Every named file must be readable before the device is touched: flashing
    // only some of them must not end as a success. The device's report then
    // recomputes the automatic addresses when connected.
    if (const std::optional<std::string> failure = addItems()) return failWith(*failure);
    // Folders that hold no build, or only files that are switched off: said before any port is opened.
    if (c_->files().enabledCount() == 0) return failWith(vyn::tr("cli.nothingToWrite"));
    withDevice([this] {
        if (!o_.json && env_.out) printPlan();
        const Json plan = planJson();
        const int64_t start = nowMs();
        await(AppController::Operation::flash,
              [this, plan, start](AppController::Outcome outcome, const std::string& message) {
                  // Amber: written and verified, but another application boots: exit 1.
                  const bool warning = outcome == AppController::Outcome::warning;
                  warning_ = warning;
                  const std::string msg = message.empty() ? vyn::tr("op.notConnected") : message;
                  ending(msg);
                  if (outcome == AppController::Outcome::ok || warning) {
                      if (o_.json)
                          emitJson(Json{{"plan", plan},
                                        {"ok", true},
                                        {"outcome", warning ? "warning" : "ok"},
                                        {"message", message},
                                        {"cancelled", false},
                                        {"elapsedMs", c_->lastFlash() ? c_->lastFlash()->elapsedMs : nowMs() - start}});
                      else if (warning)
                          tell(message);
                      else if (env_.out)
                          std::fprintf(env_.out, "%s\n", printable(message).c_str());
                      return endSession(warning ? exitFailed : exitOk);
                  }
                  const bool cancelled = outcome == AppController::Outcome::cancelled;
                  clearBar();
                  if (o_.json)
                      emitJson(Json{{"plan", plan},
                                    {"ok", false},
                                    {"outcome", cancelled ? "cancelled" : "failed"},
                                    {"message", msg},
                                    {"cancelled", cancelled},
                                    {"elapsedMs", nowMs() - start}});
                  tell(msg);
                  if (c_->refusedProtected()) tell(vyn::tr("cli.allowProtectedHint"));
                  endSession(cancelled ? exitCancelled : exitFailed);
              });
        c_->flash();
    });
}

void CliRunner::printChip(const ChipInfo& chip) {
    auto row = [this](const std::string& label, const std::string& value) {
        std::fprintf(env_.out, "%s%s\n", cell(label + ":", 14).c_str(), printable(value).c_str());
    };
    row(vyn::tr("dev.chip"), chip.description);
    std::string features;
    for (const auto& f : chip.features) features += (features.empty() ? "" : ", ") + f;
    if (!features.empty()) row(vyn::tr("dev.features"), features);
    row(vyn::tr("dev.crystal"), chip.crystalMhz ? vyn::formatMhz(*chip.crystalMhz) : vyn::tr("common.unknown"));
    row(vyn::tr("dev.mac"), chip.mac.empty() ? vyn::tr("common.unknown") : chip.macString());
    row(vyn::tr("dev.flashSize"), chip.flashSizeString());
    if (chip.security) row(vyn::tr("sec.title"), securitySummary(*chip.security));
    if (chip.flashId) {
        char id[16];
        std::snprintf(id, sizeof id, "%06X", *chip.flashId);
        row(vyn::tr("dev.flashChip"),
            vyn::tr("dev.flashChipValue",
                    {{"vendor", chip.flashVendor.value_or(vyn::tr("common.unknownVendor"))}, {"id", std::string(id)}}));
    }
}

void CliRunner::printReport(const DeviceReport& r) {
    printChip(r.chip);
    if (r.encrypted) {
        std::fprintf(env_.out, "\n%s\n", vyn::tr("sec.encryptedScan").c_str());
        return;
    }
    std::fprintf(env_.out, "\n%s: %s\n", vyn::tr("dev.bootloader").c_str(),
                 r.bootloader ? vyn::tr("file.bootloaderInfo", {{"chip", r.bootloader->chipName()},
                                                                {"mode", r.bootloader->flashMode},
                                                                {"freq", r.bootloader->flashFreq},
                                                                {"size", r.bootloader->flashSize}})
                                    .c_str()
                              : vyn::tr("dev.notFound").c_str());
    std::fprintf(env_.out, "\n%s\n", (r.isEsp8266 ? vyn::tr("st.layoutTitle") : vyn::tr("st.tableTitle")).c_str());
    if (r.partitions.empty()) std::fprintf(env_.out, "  %s\n", vyn::tr("st.notFound").c_str());
    std::fprintf(env_.out, "  %s%s%s%s%s%s\n", cell(vyn::tr("st.colName"), 12).c_str(),
                 cell(vyn::tr("st.type"), 18).c_str(), cell(vyn::tr("st.colOffset"), 10).c_str(),
                 cell(vyn::tr("st.colSize"), 9).c_str(), cell(vyn::tr("st.colUsed"), 9).c_str(),
                 vyn::tr("st.colState").c_str());
    for (const PartitionReport& p : r.partitions) {
        const std::string kind = p.partition.typeName() + "/" + p.partition.subtypeName();
        const std::string used = p.used ? formatSize(*p.used) : "-";
        std::string status = p.status();
        if (p.boot) status += "  [" + vyn::tr("st.boot") + "]";
        if (p.error) status += "  (" + *p.error + ")";
        std::fprintf(env_.out, "  %s%s%s%s%s%s\n", cell(printable(p.partition.name), 12).c_str(),
                     cell(kind, 18).c_str(), cell(hex6(p.partition.offset), 10).c_str(),
                     cell(formatSize(p.partition.size), 9).c_str(), cell(used, 9).c_str(), printable(status).c_str());
    }
    for (const PartitionReport& p : r.partitions) {
        if (p.app && p.app->projectName) {
            const std::string idf = p.app->idfVersion ? "ESP-IDF " + *p.app->idfVersion : std::string();
            const std::string when = p.app->date.value_or("") + " " + p.app->time.value_or("");
            std::fprintf(env_.out, "\n%s %s: %s %s, %s %s\n", vyn::tr("dev.partition").c_str(),
                         printable(p.partition.name).c_str(), printable(*p.app->projectName).c_str(),
                         printable(p.app->version.value_or("")).c_str(), printable(idf).c_str(),
                         printable(when).c_str());
        }
        if (p.nvs && !p.nvs->entries.empty()) {
            std::fprintf(env_.out, "\n%s (NVS)\n",
                         printable(vyn::tr("st.partition", {{"name", p.partition.name}})).c_str());
            for (const NvsEntry& e : p.nvs->entries)
                std::fprintf(env_.out, "  %s%s%s%s\n", cell(printable(e.ns), 16).c_str(),
                             cell(printable(e.key), 16).c_str(), cell(e.type, 8).c_str(),
                             printable(shownValue(e, o_.showSecrets)).c_str());
        }
        if (p.fs) {
            std::fprintf(env_.out, "\n%s (%s)\n",
                         printable(vyn::tr("st.partition", {{"name", p.partition.name}})).c_str(),
                         printable(p.fs->formatName()).c_str());
            for (const FsEntry& f : p.fs->root.allFiles())
                std::fprintf(env_.out, "  %s%s\n", cell(printable(f.path), 40).c_str(), formatSize(f.size).c_str());
        }
        if (p.summary) {
            // Contents summed up rather than listed (a core dump): its facts, then its items.
            std::fprintf(env_.out, "\n%s (%s)\n",
                         printable(vyn::tr("st.partition", {{"name", p.partition.name}})).c_str(),
                         printable(p.summary->typeName).c_str());
            for (const ContentFact& f : p.summary->facts)
                std::fprintf(env_.out, "  %s%s\n", cell(vyn::tr(f.labelKey), 26).c_str(), printable(f.value).c_str());
            if (!p.summary->items.empty() && p.coredump)
                std::fprintf(env_.out, "  %s\n", vyn::tr("cd.tasks", {{"n", p.summary->items.size()}}).c_str());
            for (const std::string& item : p.summary->items)
                std::fprintf(env_.out, "    %s\n", printable(item).c_str());
        }
    }
}

}  // namespace vyn::cli
