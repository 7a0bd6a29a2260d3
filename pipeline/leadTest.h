#pragma once
// The first pass of a scoring frame over one grid column: which rows'
// colours the cells' leading modes explain. Most colours of a settled scene
// are explained here, four rows at a time, and their models are never read.
//
// The answer is exactly pixelModelGS::leadMode::matches for the sample the
// sweep reads: every difference, square, sum and product is formed in
// double precision in the same order, on whatever vector width the
// processor offers.

#include <cstddef>
#include <cstdint>

#include "toolkit/pixelModelGS.h"

// One grid column of the grid's lead copies, one plane per value.
struct leadColumn {
    float* mean[3];   // red, green and blue mean of row j's leading mode
    float* deviation; // its deviation; 0 explains nothing

    pixelModelGS::leadMode at(int j) const {
        return {{mean[0][j], mean[1][j], mean[2][j]}, deviation[j]};
    }
    void store(int j, const pixelModelGS::leadMode& lead) const {
        mean[0][j] = lead.mean[0];
        mean[1][j] = lead.mean[1];
        mean[2][j] = lead.mean[2];
        deviation[j] = lead.deviation;
    }
};

// For the rows j from begin up to end, whose samples are the 4-byte pixels
// (blue, green, red, unused) at firstPixel + rowPairBytes * j: explained[j]
// becomes 1 when the sample lies within matchDeviations deviations of row j's
// leading mean, else 0.
void testLeads(const std::uint8_t* firstPixel, std::ptrdiff_t rowPairBytes, const leadColumn& leads,
               float matchDeviations, int begin, int end, std::uint8_t* explained);

// The same on one chosen code path, for tests: the widest the processor
// runs (what testLeads uses) or the one every processor runs.
enum class leadTestPath { widest, baseline };
void testLeadsOn(leadTestPath path, const std::uint8_t* firstPixel, std::ptrdiff_t rowPairBytes,
                 const leadColumn& leads, float matchDeviations, int begin, int end, std::uint8_t* explained);
