#include "esp/slip.h"

namespace vyn {

std::vector<uint8_t> slipEncode(std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    out.reserve(data.size() + data.size() / 16 + 2);
    out.push_back(kSlipEnd);
    for (uint8_t b : data) {
        if (b == kSlipEnd) {
            out.push_back(kSlipEsc);
            out.push_back(kSlipEscEnd);
        } else if (b == kSlipEsc) {
            out.push_back(kSlipEsc);
            out.push_back(kSlipEscEsc);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(kSlipEnd);
    return out;
}

std::vector<std::vector<uint8_t>> SlipDecoder::feed(std::span<const uint8_t> chunk) {
    std::vector<std::vector<uint8_t>> frames;
    for (uint8_t b : chunk) {
        if (!inFrame_) {
            // Out-of-frame bytes (the ROM's boot banner, line noise) belong to no frame.
            if (b == kSlipEnd) {
                inFrame_ = true;
                frame_.clear();
            }
            continue;
        }
        if (escaped_) {
            escaped_ = false;
            if (b == kSlipEscEnd) {
                frame_.push_back(kSlipEnd);
            } else if (b == kSlipEscEsc) {
                frame_.push_back(kSlipEsc);
            } else {
                // A corrupt escape: drop the frame; this byte does not open a new one.
                frame_.clear();
                inFrame_ = false;
            }
            continue;
        }
        if (b == kSlipEsc) {
            escaped_ = true;
        } else if (b == kSlipEnd) {
            // Runs of END never give empty frames: an END on an empty frame just keeps it open.
            if (!frame_.empty()) {
                frames.push_back(std::move(frame_));
                frame_ = {};
                inFrame_ = false;
            }
        } else {
            frame_.push_back(b);
        }
    }
    return frames;
}

void SlipDecoder::reset() {
    frame_.clear();
    inFrame_ = false;
    escaped_ = false;
}

}  // namespace vyn
