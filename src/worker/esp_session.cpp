#include "worker/esp_session.h"

#include "l10n/l10n.h"

namespace vyn {

std::unique_ptr<EspSession> EspSession::open(const std::string& portName, uint32_t baud,
                                             const EspLoader::StubMap& stubs, EspLoader::CancelFn isCancelled,
                                             LogFn log, const SerialDeviceFactory& makeDevice) {
    std::unique_ptr<EspSession> s(new EspSession());
    s->port_ = makeDevice ? std::make_unique<WinSerialPort>(portName, makeDevice(portName))
                          : std::make_unique<WinSerialPort>(portName);
    try {
        s->port_->open();
    } catch (...) {
        s->port_->close();  // a failure while configuring leaves the handle to release
        throw;
    }
    // A raw network link cannot reset the chip: it must be in download mode already.
    if (!s->port_->device().hasModemLines()) log(tr("serial.noModemLines", {{"port", portName}}));
    try {
        s->loader_ = std::make_unique<EspLoader>(*s->port_, std::move(isCancelled), log, stubs);
        EspLoader& ld = *s->loader_;
        // The controller has logged the connection with its port and rate; the
        // progress names it too, so no second "Connecting" line here.
        ld.connect();
        const ChipDef& def = ld.detectChip();
        log(tr("scan.detected", {{"chip", std::string(def.name)}}));
        if (ld.secureDownloadMode()) {
            // The ROM answers nothing more than its identity and security
            // state: the session holds just that, and no stub runs.
            s->chip_.chip = std::string(def.name);
            s->chip_.description = s->chip_.chip;
            s->chip_.features.assign(def.features.begin(), def.features.end());
            s->chip_.bootOffset = def.bootOffset;
            s->chip_.security = securityFromReply(*ld.security, def.family);
            s->secureDownload_ = true;
            return s;
        }
        s->chip_ = ld.readChipInfo();
        ld.runStub();
        log(tr("scan.stubRunning"));
        if (baud != 115200 && !s->port_->device().canUseRate(baud)) {
            // The link itself cannot carry the rate (a network server refused or
            // granted another, or a raw link): the chip is never asked to change.
            log(tr("scan.linkKeepsRate",
                   {{"baud", static_cast<long long>(baud)}, {"inUse", static_cast<long long>(s->port_->baud())}}));
        } else if (baud != 115200) {
            // The rate really in use is the one logged: a board that did not take the
            // new rate goes on at the old one.
            const uint32_t inUse = ld.changeBaud(baud);
            log(inUse == baud ? tr("scan.baud", {{"baud", static_cast<long long>(baud)}})
                              : tr("scan.baudKept",
                                   {{"baud", static_cast<long long>(baud)}, {"inUse", static_cast<long long>(inUse)}}));
        }
        ld.spiAttach();
        ld.detectFlash(s->chip_);
        log(tr("scan.flash", {{"vendor", s->chip_.flashVendor.value_or(tr("common.unknownVendor"))},
                              {"size", s->chip_.flashSizeString()}}));
    } catch (...) {
        s->loader_.reset();
        s->port_->close();
        throw;
    }
    return s;
}

EspSession::~EspSession() { close(); }

void EspSession::close() {
    if (!port_) return;
    if (port_->isOpen() && loader_) {
        try {
            loader_->hardReset();
        } catch (...) {
            // The chip may be gone; the port is closed anyway.
        }
    }
    port_->close();
}

}  // namespace vyn
