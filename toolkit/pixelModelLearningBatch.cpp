/*
 * Performs, for eight adjacent in-object background models at once, the update that
 * learnLeadOfOneOrTwo performs when the leading mode matched. That covers the rate step, averaging
 * the sample into the matched mode, decaying the other mode, exchanging the two and recounting the
 * background. learnEight loads the first two 64-byte lines of each model and transposes them so
 * that each vector holds one word of all eight models. It then picks the lanes the step can
 * handle, computes in double like the scalar code, and transposes back only those lanes.
 * learnLeadMatches is the entry point and returns the mask of lanes it updated; models outside
 * that mask are not written.
 */
#include "toolkit/pixelModelLearningBatch.h"

#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Selects the vector version below; otherwise learnEight is a stub that takes no lane.
#define VORN_LEARNING_VECTORS 1
#endif

#ifdef VORN_LEARNING_VECTORS

namespace {

// The target attribute lets these functions use AVX-512 instructions without building the whole
// file for them; learnLeadMatches asks available() before calling learnEight.
#define VECTOR_CODE [[gnu::target("avx512f,avx512vl")]] inline

using model = pixelModelGS;

// The words of a model's first two lines, numbered as the vectors below hold
// them: line 0 is words 0 to 15, line 1 words 16 to 31.
enum word : int {
    modeCountWord = 0,
    backgroundModesWord = 1,
    matchedPositionWord = 2,
    flagsWord = 3, // lastShadow, learning, order[0], order[1], one byte each
    // The three sample floats occupy words 6 to 8.
    sampleWord = 6,
    // The heap pointer spans two words; a model is on its in-object arrays when both words are
    // zero.
    heapLowWord = 10,
    heapHighWord = 11,
    rateWord = 12,
    minRateWord = 13,
    learnCountWord = 14,
    updateCountWord = 15,
    newDeviationWord = 16,
    backgroundWeightWord = 17,
    mode0Word = 18, // then mode 1 at 25: mean (3 words), deviation, weight, ratio, matchCount
};
constexpr int modeWords = 7;
enum modeMember : int { meanMember = 0, deviationMember = 3, weightMember = 4, ratioMember = 5, matchCountMember = 6 };

// Byte offset of a word in the model; for example, learnCountWord 14 is byte 56.
constexpr std::size_t wordAt(word w) { return 4 * static_cast<std::size_t>(w); }

// An 8 x 8 transpose of 32-bit words, its own inverse: v[w] word n becomes
// v[n] word w.
VECTOR_CODE void transpose(__m256 (&v)[8]) {
    __m256 t[8], u[8];
    // unpacklo and unpackhi interleave pairs of rows within each 128-bit half. The shuffles then
    // gather four words of four rows per half, and permute2f128 joins matching halves: 0x20 takes
    // the low halves of both sources, 0x31 the high ones.
    for (int p = 0; p < 4; ++p) {
        t[2 * p] = _mm256_unpacklo_ps(v[2 * p], v[2 * p + 1]);
        t[2 * p + 1] = _mm256_unpackhi_ps(v[2 * p], v[2 * p + 1]);
    }
    for (int h = 0; h < 8; h += 4) {
        u[h] = _mm256_shuffle_ps(t[h], t[h + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[h + 1] = _mm256_shuffle_ps(t[h], t[h + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[h + 2] = _mm256_shuffle_ps(t[h + 1], t[h + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[h + 3] = _mm256_shuffle_ps(t[h + 1], t[h + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int q = 0; q < 4; ++q) {
        v[q] = _mm256_permute2f128_ps(u[q], u[q + 4], 0x20);
        v[q + 4] = _mm256_permute2f128_ps(u[q], u[q + 4], 0x31);
    }
}

// The first two lines of eight adjacent models, turned: word w of model n
// is lane n of words[w]. Only 256-bit vectors: 512-bit ones lower the clock
// of some processors for a while, which cost the rest of the frame more
// than they saved here.
struct eightModels {
    // Indexed by the word enum; for example, words[learnCountWord] holds learnCount of models 0 to
    // 7 in lanes 0 to 7.
    __m256 words[32];

    // Line 0 or 1 of the models at first, 256 bytes apart, in four 32-byte
    // quarters (each eight words of eight models).
    VECTOR_CODE void load(const char* first, int line) {
        for (int quarter = 2 * line; quarter < 2 * line + 2; ++quarter) {
            __m256 v[8];
            for (int n = 0; n < 8; ++n)
                v[n] = _mm256_load_ps(reinterpret_cast<const float*>(first + sizeof(model) * n + 32 * quarter));
            transpose(v);
            for (int w = 0; w < 8; ++w)
                words[8 * quarter + w] = v[w];
        }
    }
    // Writes line 0 or 1 back to the models whose bit is set in rows.
    VECTOR_CODE void store(char* first, int line, unsigned rows) const {
        for (int quarter = 2 * line; quarter < 2 * line + 2; ++quarter) {
            __m256 v[8];
            for (int w = 0; w < 8; ++w)
                v[w] = words[8 * quarter + w];
            transpose(v);
            // Models whose bit is clear are not written at all. Each selected model gets both
            // whole quarters back, including words the step left as loaded.
            for (int n = 0; n < 8; ++n)
                if (rows >> n & 1)
                    _mm256_store_ps(reinterpret_cast<float*>(first + sizeof(model) * n + 32 * quarter), v[n]);
        }
    }

    // These only reinterpret the lane bits; no conversion between integer and float takes place.
    VECTOR_CODE __m256i ints(int w) const { return _mm256_castps_si256(words[w]); }
    VECTOR_CODE __m256 floats(int w) const { return words[w]; }
    VECTOR_CODE void setInts(int w, __m256i v) { words[w] = _mm256_castsi256_ps(v); }
    VECTOR_CODE void setFloats(int w, __m256 v) { words[w] = v; }

    // A member of the mode in slot 0 or 1.
    static constexpr int slotWord(int slot, int member) { return mode0Word + modeWords * slot + member; }
    // The member of the matched mode (slot 1 in the lanes of second, else
    // slot 0), or of the other slot.
    VECTOR_CODE __m256 matched(__mmask8 second, int member) const {
        // mask_blend takes its second source where the mask bit is set, so lanes in second read
        // slot 1 here.
        return _mm256_mask_blend_ps(second, words[slotWord(0, member)], words[slotWord(1, member)]);
    }
    VECTOR_CODE __m256 other(__mmask8 second, int member) const {
        return _mm256_mask_blend_ps(second, words[slotWord(1, member)], words[slotWord(0, member)]);
    }
    VECTOR_CODE __m256i matchedInts(__mmask8 second, int member) const {
        return _mm256_castps_si256(matched(second, member));
    }
    VECTOR_CODE __m256i otherInts(__mmask8 second, int member) const {
        return _mm256_castps_si256(other(second, member));
    }
    // Puts a member of both modes back into their slots.
    VECTOR_CODE void setModes(__mmask8 second, int member, __m256 matchedValue, __m256 otherValue) {
        // Slot 0 gets the matched value except in second lanes, where the matched mode lives in
        // slot 1 and slot 0 gets the other value.
        words[slotWord(0, member)] = _mm256_mask_blend_ps(second, matchedValue, otherValue);
        words[slotWord(1, member)] = _mm256_mask_blend_ps(second, otherValue, matchedValue);
    }
    VECTOR_CODE void setModes(__mmask8 second, int member, __m256i matchedValue, __m256i otherValue) {
        setModes(second, member, _mm256_castsi256_ps(matchedValue), _mm256_castsi256_ps(otherValue));
    }
};

// Eight doubles as two 256-bit halves.
struct eightDoubles {
    // low holds lanes 0 to 3 and high holds lanes 4 to 7, the same split that wide uses. Doing the
    // arithmetic in double makes each result round to float as the scalar casts do.
    __m256d low, high;
};
VECTOR_CODE eightDoubles operator+(eightDoubles a, eightDoubles b) {
    return {_mm256_add_pd(a.low, b.low), _mm256_add_pd(a.high, b.high)};
}
VECTOR_CODE eightDoubles operator-(eightDoubles a, eightDoubles b) {
    return {_mm256_sub_pd(a.low, b.low), _mm256_sub_pd(a.high, b.high)};
}
VECTOR_CODE eightDoubles operator*(eightDoubles a, eightDoubles b) {
    return {_mm256_mul_pd(a.low, b.low), _mm256_mul_pd(a.high, b.high)};
}
VECTOR_CODE eightDoubles operator/(eightDoubles a, eightDoubles b) {
    return {_mm256_div_pd(a.low, b.low), _mm256_div_pd(a.high, b.high)};
}
VECTOR_CODE eightDoubles squareRoot(eightDoubles a) { return {_mm256_sqrt_pd(a.low), _mm256_sqrt_pd(a.high)}; }
VECTOR_CODE eightDoubles allOf(double v) { return {_mm256_set1_pd(v), _mm256_set1_pd(v)}; }
template <int predicate> VECTOR_CODE __mmask8 compare(eightDoubles a, eightDoubles b) {
    // Each half gives four mask bits; the high half's bits move to 4 to 7 so that bit n is lane n.
    return static_cast<__mmask8>(_mm256_cmp_pd_mask(a.low, b.low, predicate) |
                                 _mm256_cmp_pd_mask(a.high, b.high, predicate) << 4);
}
VECTOR_CODE eightDoubles wide(__m256 f) {
    return {_mm256_cvtps_pd(_mm256_castps256_ps128(f)), _mm256_cvtps_pd(_mm256_extractf128_ps(f, 1))};
}
// _mm256_set_m128 takes the upper half as its first argument.
VECTOR_CODE __m256 narrow(eightDoubles d) { return _mm256_set_m128(_mm256_cvtpd_ps(d.high), _mm256_cvtpd_ps(d.low)); }
VECTOR_CODE eightDoubles wideCount(__m256i n) {
    // The conversion is unsigned, so counts of 2^31 or more stay positive, as with the scalar cast
    // from uint32_t.
    return {_mm256_cvtepu32_pd(_mm256_castsi256_si128(n)), _mm256_cvtepu32_pd(_mm256_extracti128_si256(n, 1))};
}
VECTOR_CODE __m256i byteOf(__m256i word, int byte) {
    // For example, byte 1 of 0x00030201 is 2: shift right by 8, then keep the low eight bits.
    return _mm256_and_si256(_mm256_srli_epi32(word, 8 * byte), _mm256_set1_epi32(0xff));
}

} // namespace

[[gnu::target("avx512f,avx512vl")]] unsigned pixelModelLearningBatch::learnEight(pixelModelGS* models, unsigned lanes,
                                                                                const std::uint32_t* colours,
                                                                                const leadPlanes& leads) {
    // Model n starts 256 bytes after model 0, which the loads and stores rely on.
    static_assert(sizeof(model) == 256 && alignof(model) == 64, "a model is four whole cache lines");
    // Ties the word numbering to the model's fields, so moving a field stops the build rather than
    // reading the wrong word.
    static_assert(offsetof(model, modeCount_) == wordAt(modeCountWord) &&
                      offsetof(model, backgroundModes_) == wordAt(backgroundModesWord) &&
                      offsetof(model, matchedPosition_) == wordAt(matchedPositionWord) &&
                      offsetof(model, lastShadow_) == wordAt(flagsWord) &&
                      offsetof(model, learning_) == wordAt(flagsWord) + 1 &&
                      offsetof(model, order_) == wordAt(flagsWord) + 2 &&
                      offsetof(model, sample_) == wordAt(sampleWord) && offsetof(model, heap_) == wordAt(heapLowWord) &&
                      offsetof(model, rate_) == wordAt(rateWord) && offsetof(model, minRate_) == wordAt(minRateWord) &&
                      offsetof(model, learnCount_) == wordAt(learnCountWord) &&
                      offsetof(model, updateCount_) == wordAt(updateCountWord) &&
                      offsetof(model, newDeviation_) == wordAt(newDeviationWord) &&
                      offsetof(model, backgroundWeight_) == wordAt(backgroundWeightWord) &&
                      offsetof(model, modes_) == wordAt(mode0Word) && sizeof(model::modeRecord) == 4 * modeWords &&
                      offsetof(model::modeRecord, deviation) == 4 * deviationMember &&
                      offsetof(model::modeRecord, weight) == 4 * weightMember &&
                      offsetof(model::modeRecord, ratio) == 4 * ratioMember &&
                      offsetof(model::modeRecord, matchCount) == 4 * matchCountMember,
                  "the words the step reads and writes");
    char* first = reinterpret_cast<char*>(models);
    eightModels m;
    m.load(first, 0);

    // Which of the eight take the step: inline arrays, one or two modes,
    // kept in slots 0 and 1, no renormalisation at this update.
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i modeCount = m.ints(modeCountWord);
    const __m256i flags = m.ints(flagsWord);
    // The order bytes come out as 0 to 255, so the unsigned compare against 2 accepts only slots 0
    // and 1.
    const __m256i order0 = byteOf(flags, 2);
    const __m256i order1 = byteOf(flags, 3);
    const __m256i learningByte = byteOf(flags, 1);
    const __mmask8 single = _mm256_cmpeq_epi32_mask(modeCount, one);
    const __mmask8 two = _mm256_cmpeq_epi32_mask(modeCount, _mm256_set1_epi32(2));
    const __m256i slots = _mm256_set1_epi32(2);
    const __mmask8 slotsFit =
        _mm256_cmplt_epu32_mask(order0, slots) & (single | (two & _mm256_cmplt_epu32_mask(order1, slots)));
    const __mmask8 inside = _mm256_cmpeq_epi32_mask(
        _mm256_or_si256(m.ints(heapLowWord), m.ints(heapHighWord)), _mm256_setzero_si256());
    // Mirrors ++updateCount_ in learn: a lane whose count would reach renormalisePeriod must
    // renormalise, so it is left out.
    const __m256i updateCount = _mm256_add_epi32(m.ints(updateCountWord), one);
    const __mmask8 noRenormalisation =
        _mm256_cmplt_epi32_mask(updateCount, _mm256_set1_epi32(model::renormalisePeriod));
    const __mmask8 taught = static_cast<__mmask8>(lanes) & slotsFit & inside & noRenormalisation;
    // Nothing is written when no lane qualifies.
    if (!taught)
        return 0;
    m.load(first, 1);

    // takeLeadMatch: the sample, no shadow, the leading mode matched.
    const __m256i colour = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours));
    __m256 sample[3];
    for (int c = 0; c < 3; ++c)
        sample[c] = _mm256_cvtepi32_ps(byteOf(colour, c));

    // advanceRate: while learning, rate 1 / learnCount until it falls below
    // the minimum rate.
    const __mmask8 wasLearning = _mm256_cmpneq_epi32_mask(learningByte, _mm256_setzero_si256());
    // learnCount grows only in learning lanes, as in advanceRate. exact is computed in every lane
    // but only chosen where the lane was learning.
    const __m256i learnCount = _mm256_mask_add_epi32(m.ints(learnCountWord), wasLearning, m.ints(learnCountWord), one);
    const eightDoubles oneD = allOf(1.0);
    const eightDoubles exact = (oneD / wideCount(learnCount));
    const __m256 minRate = m.floats(minRateWord);
    // For example, minRate 0.01 with learnCount reaching 101 gives exact of about 0.0099. The
    // phase ends, learning is cleared, and the rate becomes minRate.
    const __mmask8 phaseEnds = wasLearning & compare<_CMP_LT_OQ>(exact, wide(minRate));
    const __mmask8 learning = wasLearning & ~phaseEnds;
    __m256 rate = _mm256_mask_blend_ps(wasLearning, m.floats(rateWord), narrow(exact));
    rate = _mm256_mask_blend_ps(phaseEnds, rate, minRate);

    // The matched mode k is in slot 0, or in slot 1 in the lanes of second.
    const __mmask8 second = _mm256_cmpeq_epi32_mask(order0, one);

    const eightDoubles alpha = wide(rate);
    const eightDoubles keep = oneD - alpha;
    // keep * w + alpha; for example, rate 0.25 and weight 0.5 give 0.75 * 0.5 + 0.25 = 0.625.
    const __m256 weightK = narrow(keep * wide(m.matched(second, weightMember)) + alpha);
    const __m256 otherWeightKept = narrow(keep * wide(m.other(second, weightMember)));
    const __m256 otherRatioKept = narrow(keep * wide(m.other(second, ratioMember)));
    const __m256 zero = _mm256_setzero_ps();
    // Single-mode lanes get zero as the other weight and ratio, like learnLeadOfOneOrTwo.
    const __m256 otherWeight = _mm256_mask_blend_ps(two, zero, otherWeightKept);
    const __m256 otherRatio = _mm256_mask_blend_ps(two, zero, otherRatioKept);
    const __m256 otherDeviation = m.other(second, deviationMember);
    const __m256 othersLargest =
        _mm256_mask_blend_ps(two & _mm256_cmp_ps_mask(otherDeviation, zero, _CMP_GT_OQ), zero, otherDeviation);
    __m256 newDeviation = m.floats(newDeviationWord);
    const __m256 deviationBefore = m.matched(second, deviationMember);
    // If the matched mode held the largest deviation it may shrink below, so newDeviation falls
    // back to the other mode's.
    newDeviation = _mm256_mask_blend_ps(_mm256_cmp_ps_mask(deviationBefore, newDeviation, _CMP_GE_OQ), newDeviation,
                                        othersLargest);

    // averageSampleIntoMode, in the lanes still learning.
    const __m256i countBefore = m.matchedInts(second, matchCountMember);
    // Lanes that are not learning keep their count, mean and deviation. rho is 1 / count, the same
    // bits the scalar code gets from exact when the counts agree.
    const __m256i countK = _mm256_mask_add_epi32(countBefore, learning, countBefore, one);
    const eightDoubles rho = oneD / wideCount(countK);
    const eightDoubles rest = oneD - rho;
    __m256 meanK[3];
    eightDoubles squared = allOf(0.0);
    for (int c = 0; c < 3; ++c) {
        const __m256 before = m.matched(second, meanMember + c);
        const __m256 averaged =
            narrow(rho * wide(sample[c]) + rest * wide(before));
        meanK[c] = _mm256_mask_blend_ps(learning, before, averaged);
        // The spread is measured against the updated mean, as averageSampleIntoMode does.
        const eightDoubles d = wide(sample[c]) - wide(meanK[c]);
        squared = squared + d * d;
    }
    const eightDoubles deviationWide = wide(deviationBefore);
    const __m256 deviationAveraged = narrow(squareRoot(rest * (deviationWide * deviationWide) + rho * squared));
    const __m256 deviationK = _mm256_mask_blend_ps(learning, deviationBefore, deviationAveraged);
    newDeviation = _mm256_mask_blend_ps(_mm256_cmp_ps_mask(deviationK, newDeviation, _CMP_GT_OQ), newDeviation,
                                        deviationK);
    const __m256 ratioK = narrow(wide(weightK) / wide(deviationK));

    // The other mode moves ahead only with the larger ratio; the background
    // is one mode, or two when the first one's weight falls short.
    const __mmask8 exchange = two & _mm256_cmp_ps_mask(ratioK, otherRatio, _CMP_LT_OQ);
    const __m256 firstWeight = _mm256_mask_blend_ps(exchange, weightK, otherWeight);
    const __m256 backgroundWeight = m.floats(backgroundWeightWord);
    const __mmask8 anyBackground = _mm256_cmp_ps_mask(backgroundWeight, zero, _CMP_GT_OQ);
    // NGE_UQ is also true when a value is NaN, which reproduces the scalar !(firstWeight >=
    // backgroundWeight).
    const __mmask8 twoInBackground = two & _mm256_cmp_ps_mask(firstWeight, backgroundWeight, _CMP_NGE_UQ);
    // 0 without a positive background weight; otherwise 1, or 2 when there are two modes and the
    // first one's weight falls short.
    const __m256i backgroundModes = _mm256_maskz_mov_epi32(
        anyBackground, _mm256_mask_blend_epi32(twoInBackground, one, _mm256_set1_epi32(2)));

    // Line 0 back: the ranking, the flags (no shadow), the counters.
    const __m256i newOrder0 = _mm256_mask_blend_epi32(exchange, order0, order1);
    const __m256i newOrder1 = _mm256_mask_blend_epi32(exchange, order1, order0);
    // Byte 0, the shadow flag, comes out zero; byte 1 is learning, and bytes 2 and 3 hold the
    // possibly exchanged order.
    const __m256i newFlags = _mm256_or_si256(
        _mm256_maskz_mov_epi32(learning, _mm256_set1_epi32(1 << 8)),
        _mm256_or_si256(_mm256_slli_epi32(newOrder0, 16), _mm256_slli_epi32(newOrder1, 24)));
    m.setInts(flagsWord, newFlags);
    m.setInts(backgroundModesWord, backgroundModes);
    m.setInts(matchedPositionWord, _mm256_setzero_si256());
    // The converted colour is stored as the model's sample in words 6 to 8.
    for (int c = 0; c < 3; ++c)
        m.setFloats(sampleWord + c, sample[c]);
    m.setFloats(rateWord, rate);
    m.setInts(learnCountWord, learnCount);
    m.setInts(updateCountWord, updateCount);

    // Line 1 back: the matched mode into its slot, the other one decayed
    // when there are two.
    m.setFloats(newDeviationWord, newDeviation);
    for (int c = 0; c < 3; ++c)
        m.setModes(second, meanMember + c, meanK[c], m.other(second, meanMember + c));
    m.setModes(second, deviationMember, deviationK, otherDeviation);
    // In single-mode lanes the unused slot gets back what it held.
    m.setModes(second, weightMember, weightK, _mm256_mask_blend_ps(two, m.other(second, weightMember), otherWeightKept));
    m.setModes(second, ratioMember, ratioK, _mm256_mask_blend_ps(two, m.other(second, ratioMember), otherRatioKept));
    m.setModes(second, matchCountMember, countK, m.otherInts(second, matchCountMember));

    // The lead copies: the mode now in first place while there is a
    // background, else nothing.
    for (int c = 0; c < 3; ++c)
        _mm256_mask_storeu_ps(leads.mean[c], taught,
                              _mm256_maskz_mov_ps(anyBackground, _mm256_mask_blend_ps(exchange, meanK[c],
                                                                                     m.other(second, meanMember + c))));
    // Lanes outside taught keep their lead entries. Taught lanes without a positive background
    // weight get zero; the others get the mean and deviation of the mode now ranked first.
    _mm256_mask_storeu_ps(leads.deviation, taught,
                          _mm256_maskz_mov_ps(anyBackground, _mm256_mask_blend_ps(exchange, deviationK, otherDeviation)));

    // Both lines go back only to the taught models.
    m.store(first, 0, taught);
    m.store(first, 1, taught);
    return taught;
}

bool pixelModelLearningBatch::available() {
    // As a function-local static, the processor is queried on the first call only, and the answer
    // is reused after that.
    static const bool vectors = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    return vectors;
}

#else

// Without the vector build, no lane is ever taken.
unsigned pixelModelLearningBatch::learnEight(pixelModelGS*, unsigned, const std::uint32_t*, const leadPlanes&) {
    return 0;
}

bool pixelModelLearningBatch::available() { return false; }

#endif

unsigned pixelModelLearningBatch::learnLeadMatches(pixelModelGS* models, unsigned lanes,
                                                   const std::uint32_t* colours, const leadPlanes& leads) {
    static_assert(groupSize == 8, "eight models fill the vectors");
    // One call covers eight models, so higher bits are dropped.
    lanes &= 0xff;
    // Returns 0 without touching memory when no lane is requested or the processor lacks the
    // instructions.
    return lanes != 0 && available() ? learnEight(models, lanes, colours, leads) : 0;
}
