// Flash read (the stub's streamed read with acknowledgements), MD5 of a flash
// region, compressed write with per-block retry and verification, erase.
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "esp/loader.h"
#include "esp/md5.h"
#include "l10n/l10n.h"

namespace vyn {

namespace {
constexpr int kReadFrameTimeoutMs = 5000;
constexpr int kEraseTimeoutMs = 180000;
constexpr int kBlockAttempts = 3;
constexpr uint64_t kMiB = 1048576;

// ceil(num / den) for positive values, at least `floor` (the timeouts scale with size).
int scaledTimeout(uint64_t num, uint64_t den, int floor) {
    uint64_t t = (num + den - 1) / den;
    return t < static_cast<uint64_t>(floor) ? floor : static_cast<int>(std::min<uint64_t>(t, INT32_MAX));
}

std::vector<uint8_t> deflateLevel9(std::span<const uint8_t> raw) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib: deflateInit2 failed");
    std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(raw.size())));
    zs.next_in = const_cast<Bytef*>(raw.data());
    zs.avail_in = static_cast<uInt>(raw.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("zlib: deflate did not finish");
    return out;
}
// How many raw bytes the first `prefix` bytes of a zlib stream inflate to:
// what the stub can have written once the blocks up to there have arrived.
uint64_t inflatedSize(std::span<const uint8_t> comp, uint64_t prefix) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) throw std::runtime_error("zlib: inflateInit failed");
    std::vector<uint8_t> scratch(65536);
    zs.next_in = const_cast<Bytef*>(comp.data());
    zs.avail_in = static_cast<uInt>(std::min<uint64_t>(prefix, comp.size()));
    for (;;) {
        zs.next_out = scratch.data();
        zs.avail_out = static_cast<uInt>(scratch.size());
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK || zs.avail_out != 0) break;  // the end, an error, or all input used
    }
    const uint64_t out = zs.total_out;
    inflateEnd(&zs);
    return out;
}
}  // namespace

std::vector<uint8_t> EspLoader::readFlash(uint32_t offset, uint32_t length, const ProgressFn& progress) {
    std::vector<uint8_t> result;
    result.reserve(length);
    readFlashInto(offset, length, result, progress);
    return result;
}

void EspLoader::readFlashInto(uint32_t offset, uint32_t length, std::vector<uint8_t>& result,
                              const ProgressFn& progress) {
    check(tr("esp.readFlash"), espOp::readFlash, _u32s({offset, length, kReadPacket, kReadInFlight}));
    const size_t base = result.size();
    uint64_t received = 0;
    while (received < length) {
        std::vector<uint8_t> frame = _readPacket(kReadFrameTimeoutMs);
        received += frame.size();
        // Only the last frame may be short.
        if (received < length && frame.size() < kReadPacket) throw EspException(tr("esp.readCorrupt"));
        result.insert(result.end(), frame.begin(), frame.end());
        // The acknowledgement is a bare frame holding the running byte count.
        port_.write(slipEncode(_u32s({static_cast<uint32_t>(received)})));
        if (progress) progress(std::min<uint64_t>(received, length), length);
    }
    if (received > length) throw EspException(tr("esp.readTooMuch"));
    std::vector<uint8_t> digest = _readPacket(kReadFrameTimeoutMs);
    if (digest.size() != 16) throw EspException(tr("esp.readNoDigest"));
    const auto actual = md5(std::span<const uint8_t>(result.data() + base, length));
    if (!std::equal(digest.begin(), digest.end(), actual.begin())) throw EspException(tr("esp.readMd5"));
}

std::string EspLoader::flashMd5(uint32_t offset, uint32_t size) {
    const int timeout = scaledTimeout(uint64_t(size) * 8000, kMiB, kDefaultTimeoutMs);
    Reply r = check(tr("esp.md5"), espOp::spiFlashMd5, _u32s({offset, size, 0, 0}), 0, 16, timeout);
    return toHexLower(r.data);
}

std::vector<uint8_t> EspLoader::_beginWords(uint32_t size, uint32_t blocks, uint32_t blockSize, uint32_t offset) const {
    // The stubs and the older ROMs take exactly four words; the ROMs of later
    // families also take a fifth, the encryption flag (0: written as it is).
    if (inStub || (chip && !chip->romBeginEncryptWord)) return _u32s({size, blocks, blockSize, offset});
    return _u32s({size, blocks, blockSize, offset, 0});
}

void EspLoader::writeFlash(uint32_t offset, std::span<const uint8_t> data, const ProgressFn& progress, bool verify) {
    std::vector<uint8_t> raw(data.begin(), data.end());
    raw.resize((raw.size() + 3) / 4 * 4, 0xFF);
    const uint64_t rawLen = raw.size();
    const std::vector<uint8_t> comp = deflateLevel9(raw);
    const uint64_t compLen = comp.size();
    logLine(
        tr("esp.compressed", {{"raw", formatSize(rawLen)}, {"comp", formatSize(compLen)}, {"addr", hexText(offset)}}));

    const uint32_t blocks = static_cast<uint32_t>((compLen + kFlashBlock - 1) / kFlashBlock);
    const int beginTimeout = scaledTimeout(rawLen * 40000, kMiB, kDefaultTimeoutMs);
    check(tr("esp.writeBegin"), espOp::flashDeflBegin, _beginWords(uint32_t(rawLen), blocks, kFlashBlock, offset), 0, 0,
          beginTimeout);

    // The stub acknowledges a block before writing it and does not check
    // sequence numbers: a block sent again after a lost reply is inflated twice,
    // and a failure may be reported with a later block. After any retry only
    // the flash digest can tell whether the data arrived intact.
    bool retried = false;
    for (uint32_t seq = 0; seq < blocks; ++seq) {
        checkCancel();
        const uint64_t start = uint64_t(seq) * kFlashBlock;
        const uint64_t blockLen = std::min<uint64_t>(kFlashBlock, compLen - start);
        std::span<const uint8_t> block(comp.data() + start, blockLen);
        const int timeout = scaledTimeout(rawLen * blockLen * 40000, compLen * kMiB, kDefaultTimeoutMs);
        const auto packet = _concat(_u32s({uint32_t(blockLen), seq, 0, 0}), block);
        const std::string what = tr("esp.writeBlock", {{"seq", static_cast<long long>(seq)}});
        for (int attempt = 1;; ++attempt) {
            try {
                check(what, espOp::flashDeflData, packet, _checksum(block), 0, timeout);
                break;
            } catch (const EspException& e) {
                if (attempt == kBlockAttempts) throw;
                logLine(tr("esp.retryBlock", {{"seq", static_cast<long long>(seq)}, {"err", e.message}}));
                retried = true;
            }
        }
        if (progress) {
            const uint64_t sent = std::min(start + blockLen, compLen);
            progress((2 * rawLen * sent + compLen) / (2 * compLen), rawLen);
        }
    }
    // A command after the last block: its reply means the stub has taken every
    // block. The stub answers a block before inflating and writing it, so this
    // reply waits for the last block's flash work, which depends on the raw
    // bytes that block stands for (a long erased tail compresses to almost
    // nothing); the wait scales with them as the block time-outs do.
    const uint64_t lastRaw = blocks ? rawLen - inflatedSize(comp, uint64_t(blocks - 1) * kFlashBlock) : 0;
    readReg(kChipDetectMagicReg, scaledTimeout(lastRaw * 40000, kMiB, kDefaultTimeoutMs));

    if (verify || retried) {
        const std::string expected = md5Hex(raw);
        const std::string actual = flashMd5(offset, static_cast<uint32_t>(rawLen));
        if (actual != expected)
            throw EspException(tr("esp.verifyFailed", {{"actual", actual}, {"expected", expected}}));
    }
}

void EspLoader::finishFlash() {
    const std::string what = tr("esp.writeEnd");
    check(what, espOp::flashBegin, _beginWords(0, 0, kFlashBlock, 0));
    check(what, espOp::flashDeflEnd, _u32s({1}));
}

void EspLoader::eraseRegion(uint32_t offset, uint32_t size) {
    if (offset % kSector != 0 || size % kSector != 0 || size == 0)
        throw std::invalid_argument(tr("op.eraseRangeBad", {{"addr", hexText(offset)}, {"size", hexText(size)}}));
    // The stub erases 64 KiB blocks where it can and 4 KiB sectors elsewhere;
    // the time allowed is that of writing the same range.
    const int timeout = scaledTimeout(uint64_t(size) * 40000, kMiB, kDefaultTimeoutMs);
    check(tr("esp.eraseRegion"), espOp::eraseRegion, _u32s({offset, size}), 0, 0, timeout);
}

uint32_t EspLoader::eraseFlash() { return check(tr("esp.erase"), espOp::eraseFlash, {}, 0, 0, kEraseTimeoutMs).value; }

}  // namespace vyn
