#pragma once
// The common learning step taught to eight adjacent models at once. On a
// learning frame nearly nine updates in ten take it: the colour matched the
// leading mode of a model with one or two modes. One model at a time that
// step is a long chain of conversions, divisions and a square root, bound
// by its instruction count; here the first two cache lines of eight models
// (all the step reads or writes) are turned so that each member of the
// eight lies in one vector, taught with the doubles of the eight side by
// side in the model's own order of operations (so every rounding is the
// same), and turned back.
//
// 256-bit vectors with AVX-512's lane masks (AVX-512 F and VL); on other
// processors it teaches nothing and the caller goes one by one.

#include <cstdint>

#include "toolkit/pixelModelGS.h"

struct pixelModelLearningBatch {
    // The models taught at once.
    static constexpr int groupSize = 8;

    // Where lead copies go: entry n of each plane for model n.
    struct leadPlanes {
        float* mean[3];
        float* deviation;
    };

    // For each n from 0 to groupSize - 1 whose bit is set in lanes: what
    // models[n].takeLeadMatch(colour) followed by models[n].update() does,
    // with colour n as red | green << 8 | blue << 16 (whole numbers), where
    // model n takes the common step: arrays inside the object, one or two
    // modes kept in the first two slots, no renormalisation due; its lead()
    // goes to entry n of leads. Returns the bits of the models it taught;
    // the others and their entries are left as they are, for the caller.
    static unsigned learnLeadMatches(pixelModelGS* models, unsigned lanes, const std::uint32_t* colours,
                                     const leadPlanes& leads);

    // Whether this processor runs the eight-wide step (else learnLeadMatches
    // returns 0).
    static bool available();

private:
    static unsigned learnEight(pixelModelGS* models, unsigned lanes, const std::uint32_t* colours,
                               const leadPlanes& leads);
};
