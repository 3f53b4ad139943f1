/*
 * Wraps a payload as one SLIP frame and takes frames out of a byte stream again. The reader keeps
 * its state between calls, so a frame or an escape pair may be split across any two feeds.
 */
#include "sim/sim_slip.h"

namespace vyn::sim {

std::vector<uint8_t> simSlipEncode(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    out.reserve(data.size() + data.size() / 16 + 2);
    out.push_back(0xC0);
    for (uint8_t b : data) {
        if (b == 0xC0) {
            out.push_back(0xDB);
            out.push_back(0xDC);
        } else if (b == 0xDB) {
            out.push_back(0xDB);
            out.push_back(0xDD);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0xC0);
    return out;
}

std::vector<std::vector<uint8_t>> SimSlipReader::feed(const uint8_t* data, size_t n) {
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = data[i];
        if (!inFrame_) {
            if (b == 0xC0) {
                inFrame_ = true;
                frame_.clear();
            }
            continue;
        }
        if (escaped_) {
            escaped_ = false;
            if (b == 0xDC) {
                frame_.push_back(0xC0);
            } else if (b == 0xDD) {
                frame_.push_back(0xDB);
            } else {
                // A bad escape drops the whole frame. Reading resumes at the next 0xC0, which may
                // be the dropped frame's own end.
                frame_.clear();
                inFrame_ = false;
            }
            continue;
        }
        if (b == 0xDB) {
            escaped_ = true;
        } else if (b == 0xC0) {
            // An empty frame means two delimiters in a row: the second becomes the start, so C0 C0
            // 41 C0 yields one frame holding 41.
            if (frame_.empty()) continue;
            frames.push_back(std::move(frame_));
            frame_.clear();
            inFrame_ = false;
        } else {
            frame_.push_back(b);
        }
    }
    return frames;
}

void SimSlipReader::reset() {
    frame_.clear();
    inFrame_ = false;
    escaped_ = false;
}

}  // namespace vyn::sim
