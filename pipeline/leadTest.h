#pragma once
// The first pass of a scoring frame over a line of grid cells: which cells'
// colours their leading modes explain. Most colours of a settled scene are
// explained here, four cells at a time, and their models are never read.
//
// The answer is exactly pixelModelGS::leadMode::matches for the sample the
// sweep reads: every difference, square, sum and product is formed in
// double precision in the same order, on whatever vector width the
// processor offers.

#include <cstddef>
#include <cstdint>

#include "toolkit/pixelModelGS.h"

// The lead copies of a line of cells, one plane per value: cell k's values
// are mean[c][k] and deviation[k].
struct leadLine {
    float* mean[3];   // red, green and blue mean of the leading mode
    float* deviation; // its deviation; 0 explains nothing

    pixelModelGS::leadMode at(int k) const { return {{mean[0][k], mean[1][k], mean[2][k]}, deviation[k]}; }
    void store(int k, const pixelModelGS::leadMode& lead) const {
        mean[0][k] = lead.mean[0];
        mean[1][k] = lead.mean[1];
        mean[2][k] = lead.mean[2];
        deviation[k] = lead.deviation;
    }
};

// For the cells k from begin up to end, whose samples are the 4-byte pixels
// (blue, green, red, unused) at firstPixel + pixelStep * k: explained[k]
// becomes 1 when the sample lies within matchDeviations deviations of cell
// k's leading mean, else 0.
void testLeads(const std::uint8_t* firstPixel, std::ptrdiff_t pixelStep, const leadLine& leads,
               float matchDeviations, int begin, int end, std::uint8_t* explained);

// The same on one chosen code path, for tests: the widest the processor
// runs (what testLeads uses) or the one every processor runs.
enum class leadTestPath { widest, baseline };
void testLeadsOn(leadTestPath path, const std::uint8_t* firstPixel, std::ptrdiff_t pixelStep,
                 const leadLine& leads, float matchDeviations, int begin, int end, std::uint8_t* explained);
