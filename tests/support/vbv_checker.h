// The video buffering verifier of ISO/IEC 13818-2 and 11172-2, Annex C of each.
//
// It reads only the stream. Rate, buffer size and frame rate are those of the first sequence
// header.
#pragma once

#include "support/stream_parser.h"

#include <gtest/gtest.h>

#include <iosfwd>

namespace tarvex::test {

// Pictures are named by their index in coding order, and amounts are in bits.
struct vbv_report {
    // The pictures carry a vbv_delay: bits arrive at one rate, and decoding starts when the first
    // picture says. With 0xFFFF they arrive at the peak rate whenever there is room, and decoding
    // starts on a full buffer, which therefore cannot overflow.
    bool constant_rate = false;
    double buffer_size = 0;

    std::vector<size_t> underflows; // not all there when they were due
    std::vector<size_t> overflows;  // due only after the buffer had run over

    std::vector<double> fullness; // just before each picture is removed
    double least_fullness = 0;    // just after a removal; negative for an underflow
    double greatest_fullness = 0; // just before one

    // At constant rate, how far a picture's vbv_delay is at worst from the time that its start code
    // spends in the buffer, in 90 kHz ticks.
    double worst_delay_error = 0;

    double duration = 0;     // for which the pictures are shown, in seconds
    double average_rate = 0; // over that time, in bit/s

    bool conforms() const { return underflows.empty() && overflows.empty(); }
};

std::ostream& operator<<(std::ostream& out, const vbv_report& report);

// A `bit_rate` above 0 replaces the header's, which is rounded up to 400 bit/s and names no rate at
// all for MPEG-1 at variable rate.
vbv_report check_vbv(const parsed_stream& stream, double bit_rate = 0);

// Whether the stream has pictures, and neither underflow nor overflow.
testing::AssertionResult obeys_vbv(std::span<const uint8_t> stream, double bit_rate = 0);

} // namespace tarvex::test
