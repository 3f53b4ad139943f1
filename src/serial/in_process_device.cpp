/*
 * Plays a serial device inside the process: writes are recorded and handed to a peer object, and
 * what the peer produces is queued until it is read. Time is real or simulated; in simulated mode
 * sleeps and read waits advance a counter instead of blocking. Error codes and limits held as
 * members make calls fail or fall short on demand.
 */
#include "serial/in_process_device.h"

#include <algorithm>
#include <cerrno>

namespace vyn {

namespace {
constexpr int kDeviceGone = EIO;  // what a vanished USB adapter reports
constexpr unsigned kFirstByteWaitMs = 20;
}  // namespace

InProcessDevice::InProcessDevice(std::shared_ptr<InProcessPeer> peer) : InProcessDevice(std::move(peer), Options{}) {}

InProcessDevice::InProcessDevice(std::shared_ptr<InProcessPeer> peer, Options options)
    : peer_(std::move(peer)), options_(options) {}

uint64_t InProcessDevice::nowMs() { return options_.simulatedTime ? virtualNow_ : SerialDevice::nowMs(); }

void InProcessDevice::sleepMs(unsigned ms) {
    if (options_.simulatedTime)
        virtualNow_ += ms;
    else
        SerialDevice::sleepMs(ms);
}

DeviceOpenResult InProcessDevice::open(const std::string&) {
    // A preset failure is returned before the peer hears of the attempt.
    if (openResult_.kind != DeviceOpenResult::ok) {
        lastError_ = openResult_.code;
        return openResult_;
    }
    open_ = true;
    pending_.clear();
    if (peer_) peer_->opened(nowMs());
    return openResult_;
}

bool InProcessDevice::setLine(uint32_t baud) {
    // An empty list accepts every rate. A refused rate leaves the current one in place and the
    // peer uninformed.
    if (!supportedBauds_.empty() &&
        std::find(supportedBauds_.begin(), supportedBauds_.end(), baud) == supportedBauds_.end())
        return false;
    baud_ = baud;
    if (peer_) peer_->baudChanged(baud, nowMs());
    return true;
}

// Appends what the peer has to send by now, behind bytes not yet read, so their order is kept.
void InProcessDevice::pull() {
    if (!peer_) return;
    scratch_.clear();
    peer_->poll(nowMs(), scratch_);
    pending_.insert(pending_.end(), scratch_.begin(), scratch_.end());
}

long InProcessDevice::readOnce(uint8_t* buf, size_t cap) {
    ++readCalls_;
    // Checked before the queue, so bytes still waiting are not delivered once the device has
    // failed.
    if (readError_ || (peer_ && !peer_->present())) {
        lastError_ = readError_ ? readError_ : kDeviceGone;
        return -1;
    }
    pull();
    if (pending_.empty()) {
        // Wait for the first byte, at most 20 ms.
        if (options_.simulatedTime) {
            uint64_t deadline = virtualNow_ + kFirstByteWaitMs;
            std::optional<uint64_t> next = peer_ ? peer_->nextOutputMs(virtualNow_) : std::nullopt;
            // Jumps to the peer's next output or to the deadline, whichever is earlier: at 1000,
            // output due at 1005 moves the clock to 1005, output due at 1030 moves it to 1020. max
            // keeps time from running backwards.
            virtualNow_ = (next && *next < deadline) ? std::max(*next, virtualNow_) : deadline;
            pull();
        } else {
            for (unsigned waited = 0; waited < kFirstByteWaitMs && pending_.empty(); ++waited) {
                SerialDevice::sleepMs(1);
                pull();
            }
        }
    }
    // Zero means that nothing came in time, not an error; bytes beyond cap stay queued.
    size_t n = std::min(cap, pending_.size());
    std::copy_n(pending_.begin(), n, buf);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<long>(n);
}

long InProcessDevice::writeOnce(const uint8_t* data, size_t n) {
    if (writeError_ || (peer_ && !peer_->present())) {
        lastError_ = writeError_ ? writeError_ : kDeviceGone;
        return -1;
    }
    if (stallWrites_) {
        sleepMs(5000);
        return 0;
    }
    // A chunk size of 0 sets no limit. With 64, a write of 100 bytes takes 64 and the caller has
    // to send the other 36.
    size_t take = writeChunk_ ? std::min(n, writeChunk_) : n;
    written_.insert(written_.end(), data, data + take);
    if (peer_) peer_->received(data, take, nowMs());
    return static_cast<long>(take);
}

void InProcessDevice::purge() {
    ++purges_;
    // Collects output already due first, so that it is dropped too and does not turn up in the
    // next read.
    pull();
    pending_.clear();
    if (peer_) peer_->purged();
}

void InProcessDevice::escape(LineRequest req) {
    lines_.push_back(req);
    switch (req) {
        case LineRequest::setDtr: dtr_ = true; break;
        case LineRequest::clrDtr: dtr_ = false; break;
        case LineRequest::setRts: rts_ = true; break;
        case LineRequest::clrRts: rts_ = false; break;
    }
    // The peer gets both levels after each request, even one that changes nothing.
    if (peer_) peer_->linesChanged(dtr_, rts_, nowMs());
}

void InProcessDevice::close() {
    // A repeated close does nothing, so the peer is told once per open.
    if (!open_) return;
    open_ = false;
    pending_.clear();
    if (peer_) peer_->closed();
}

}  // namespace vyn
