#include "toolkit/pixelModelBatch.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VORN_MODEL_VECTORS 1
#endif

// Every lane does what the model's own code does, in the same order: IEEE
// arithmetic on doubles gives the same bits at any vector width, and
// contraction into fused multiply-adds is off for the whole build.

namespace {

inline void sampleOf(const pixelModelBatch::samplePlanes& samples, int cell, float* rgb) {
    rgb[0] = samples.channel[0][cell];
    rgb[1] = samples.channel[1][cell];
    rgb[2] = samples.channel[2][cell];
}

} // namespace

void pixelModelBatch::classifyOneByOne(pixelModelGS* models, const std::int16_t* cells, int count,
                                       const samplePlanes& samples, float* scores) {
    for (int n = 0; n < count; ++n) {
        float sample[3];
        sampleOf(samples, cells[n], sample);
        scores[n] = models[cells[n]].classifyFully(sample);
    }
}

#ifdef VORN_MODEL_VECTORS

namespace {

#define VECTOR_CODE [[gnu::target("avx2")]] inline

constexpr int modelShift = 8; // a model is 2^8 bytes
constexpr int modeRecordSize = 28;
static_assert(sizeof(pixelModelGS) == 1 << modelShift, "a model is four cache lines");

// Lane masks are kept as four bits (lane l is bit l), as the movemask
// instructions give them; this turns them back into vector masks.
struct laneMasks {
    alignas(16) std::int32_t lanes[16][4];
    constexpr laneMasks() : lanes() {
        for (int bits = 0; bits < 16; ++bits)
            for (int l = 0; l < 4; ++l)
                lanes[bits][l] = (bits >> l & 1) ? -1 : 0;
    }
};
constexpr laneMasks masks;

VECTOR_CODE __m128i pickInts(int bits, __m128i yes, __m128i no) {
    return _mm_blendv_epi8(no, yes, _mm_load_si128(reinterpret_cast<const __m128i*>(masks.lanes[bits])));
}
VECTOR_CODE int bitsOf(__m128i mask) { return _mm_movemask_ps(_mm_castsi128_ps(mask)); }
VECTOR_CODE int bitsOf(__m256d mask) { return _mm256_movemask_pd(mask); }

VECTOR_CODE __m256d wide(__m128 f) { return _mm256_cvtps_pd(f); }
VECTOR_CODE __m128 narrow(__m256d d) { return _mm256_cvtpd_ps(d); }

// Loads members of four models: the models at base + offsets[l]. Plain
// loads rather than gather instructions, which on the AMD development
// machine made a scoring frame about 11 % slower.
struct fourModels {
    const char* base;
    __m128i offsets;
    VECTOR_CODE __m128 floats(std::size_t member) const {
        alignas(16) std::int32_t offset[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(offset), offsets);
        float v[4];
        for (int l = 0; l < 4; ++l)
            std::memcpy(&v[l], base + member + offset[l], sizeof(float));
        return _mm_setr_ps(v[0], v[1], v[2], v[3]);
    }
    // The four words from member on of every model, turned so that word w
    // of the four models is words[w] (one 16-byte load per model).
    VECTOR_CODE void words(std::size_t member, __m128 (&words)[4]) const {
        alignas(16) std::int32_t offset[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(offset), offsets);
        for (int l = 0; l < 4; ++l)
            words[l] = _mm_loadu_ps(reinterpret_cast<const float*>(base + member + offset[l]));
        _MM_TRANSPOSE4_PS(words[0], words[1], words[2], words[3]);
    }
};

// The four samples of the listed cells.
struct fourSamples {
    __m128 value[3];
    VECTOR_CODE fourSamples(const pixelModelBatch::samplePlanes& samples, __m128i cells) {
        alignas(16) std::int32_t cell[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(cell), cells);
        for (int c = 0; c < 3; ++c) {
            const float* plane = samples.channel[c];
            value[c] = _mm_setr_ps(plane[cell[0]], plane[cell[1]], plane[cell[2]], plane[cell[3]]);
        }
    }
};

// The mode at position r of four models: orderLow holds order_[0] and [1]
// in its upper half, orderHigh order_[2] to [4].
VECTOR_CODE fourModels modeAtPosition(const fourModels& at, __m128i orderLow, __m128i orderHigh, int r) {
    const __m128i word = r < 2 ? orderLow : orderHigh;
    const int shift = r < 2 ? 16 + 8 * r : 8 * (r - 2);
    const __m128i k = _mm_and_si128(_mm_srl_epi32(word, _mm_cvtsi32_si128(shift)), _mm_set1_epi32(0xff));
    return fourModels{at.base, _mm_add_epi32(at.offsets, _mm_mullo_epi32(k, _mm_set1_epi32(modeRecordSize)))};
}

} // namespace

// classifyFully, four models at a time: the first matching mode in rank
// order, then the shadow test against the background modes for the colours
// that no background mode explains. Models whose arrays are not inside the
// object go one by one.
[[gnu::target("avx2")]] void pixelModelBatch::classifyFourAtATime(pixelModelGS* models, const std::int16_t* cells,
                                                                  int count, const samplePlanes& samples,
                                                                  float* scores) {
    using model = pixelModelGS;
    constexpr std::size_t record = offsetof(model, modes_);
    static_assert(offsetof(model::modeRecord, deviation) == offsetof(model::modeRecord, mean) + 12,
                  "a mode's mean and deviation are read as four words");
    const __m256d oneD = _mm256_set1_pd(1.0);
    int n = 0;
    for (; n + 4 <= count; n += 4) {
        const __m128i cell = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cells + n)));
        const fourModels at{reinterpret_cast<const char*>(models), _mm_slli_epi32(cell, modelShift)};
        // The first 48 bytes of each model: the counters, the ranking,
        // matchDeviations and the heap pointer, in three turned loads.
        static_assert(offsetof(model, modeCount_) == 0 && offsetof(model, backgroundModes_) == 4 &&
                          offsetof(model, lastShadow_) == 12 && offsetof(model, order_) + 2 == 16 &&
                          offsetof(model, matchDeviations_) == 20 && offsetof(model, heap_) == 40,
                      "the words read below");
        __m128 line0[3][4];
        for (int part = 0; part < 3; ++part)
            at.words(16 * part, line0[part]);
        const __m128i heapLow = _mm_castps_si128(line0[2][2]);
        const __m128i heapHigh = _mm_castps_si128(line0[2][3]);
        const int inside = bitsOf(_mm_cmpeq_epi32(_mm_or_si128(heapLow, heapHigh), _mm_setzero_si128()));
        if (inside) {
            const __m128i modeCount = _mm_castps_si128(line0[0][0]);
            const __m128i backgroundModes = _mm_castps_si128(line0[0][1]);
            // order_[0] and [1] in the upper half of the first word, [2] to [4] in the second
            const __m128i orderLow = _mm_castps_si128(line0[0][3]);
            const __m128i orderHigh = _mm_castps_si128(line0[1][0]);
            const __m256d lambda = wide(line0[1][1]);
            const fourSamples sample(samples, cell);
            __m256d s[3];
            for (int c = 0; c < 3; ++c)
                s[c] = wide(sample.value[c]);

            // The mean and deviation of the mode at each position, read once
            // for both passes below (the shadow test's positions are ones
            // the match has read already).
            __m128 modeWords[pixelModelGS::inlineModes][4];
            int positionsRead = 0;
            const auto readPosition = [&](int r) {
                for (; positionsRead <= r; ++positionsRead)
                    modeAtPosition(at, orderLow, orderHigh, positionsRead)
                        .words(record + offsetof(model::modeRecord, mean), modeWords[positionsRead]);
                return modeWords[r];
            };

            // The first position whose mode lies within lambda deviations.
            __m128i matched = _mm_set1_epi32(-1);
            int pending = 0xf;
            for (int r = 0; r < pixelModelGS::inlineModes; ++r) {
                const int active = pending & bitsOf(_mm_cmpgt_epi32(modeCount, _mm_set1_epi32(r)));
                if (!active)
                    break;
                const __m128* meanAndDeviation = readPosition(r);
                __m256d squared = _mm256_setzero_pd();
                for (int c = 0; c < 3; ++c) {
                    const __m256d d = _mm256_sub_pd(s[c], wide(meanAndDeviation[c]));
                    squared = c == 0 ? _mm256_mul_pd(d, d) : _mm256_add_pd(squared, _mm256_mul_pd(d, d));
                }
                const __m256d limit = _mm256_mul_pd(lambda, wide(meanAndDeviation[3]));
                const int hit = active & bitsOf(_mm256_cmp_pd(squared, _mm256_mul_pd(limit, limit), _CMP_LT_OQ));
                matched = pickInts(hit, _mm_set1_epi32(r), matched);
                pending &= ~hit;
            }
            const int found = bitsOf(_mm_cmpgt_epi32(matched, _mm_set1_epi32(-1)));
            const int background = found & bitsOf(_mm_cmpgt_epi32(backgroundModes, matched));

            // The shadow test for the others: a darker colour along a
            // background mean. minBrightness lies in the model's last line,
            // so it is read only when a shadow test runs.
            int shadow = 0;
            int testing = 0xf & ~background & bitsOf(_mm_cmpgt_epi32(backgroundModes, _mm_setzero_si128()));
            const __m256d lowest = testing ? wide(at.floats(offsetof(model, minBrightness_))) : _mm256_setzero_pd();
            for (int r = 0; r < pixelModelGS::inlineModes && testing; ++r) {
                const int active = testing & bitsOf(_mm_cmpgt_epi32(backgroundModes, _mm_set1_epi32(r)));
                if (!active)
                    break;
                const __m128* meanAndDeviation = readPosition(r);
                __m256d meanSquare = _mm256_setzero_pd();
                __m256d dot = _mm256_setzero_pd();
                __m256d sampleSquare = _mm256_setzero_pd();
                for (int c = 0; c < 3; ++c) {
                    const __m256d m = wide(meanAndDeviation[c]);
                    meanSquare = _mm256_add_pd(meanSquare, _mm256_mul_pd(m, m));
                    dot = _mm256_add_pd(dot, _mm256_mul_pd(s[c], m));
                    sampleSquare = _mm256_add_pd(sampleSquare, _mm256_mul_pd(s[c], s[c]));
                }
                const __m256d length = wide(narrow(_mm256_sqrt_pd(meanSquare)));
                const __m256d along = wide(narrow(_mm256_div_pd(dot, length)));
                const __m256d across2 = _mm256_sub_pd(sampleSquare, _mm256_mul_pd(along, along));
                const __m256d brightness = _mm256_div_pd(along, length);
                const __m256d limit = _mm256_mul_pd(lambda, wide(meanAndDeviation[3]));
                const __m256d verdict = _mm256_and_pd(
                    _mm256_cmp_pd(across2, _mm256_mul_pd(limit, limit), _CMP_LT_OQ),
                    _mm256_and_pd(_mm256_cmp_pd(lowest, brightness, _CMP_LT_OQ),
                                  _mm256_cmp_pd(brightness, oneD, _CMP_LT_OQ)));
                const int hit = active & bitsOf(verdict);
                shadow |= hit;
                testing &= ~hit;
            }

            alignas(16) std::int32_t position[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(position), matched);
            alignas(16) float colour[3][4];
            for (int c = 0; c < 3; ++c)
                _mm_store_ps(colour[c], sample.value[c]);
            for (int l = 0; l < 4; ++l) {
                if (!(inside >> l & 1))
                    continue;
                model& m = models[cells[n + l]];
                m.sample_[0] = colour[0][l];
                m.sample_[1] = colour[1][l];
                m.sample_[2] = colour[2][l];
                m.matchedPosition_ = position[l];
                const bool isShadow = shadow >> l & 1;
                m.lastShadow_ = isShadow ? 1 : 0;
                scores[n + l] = background >> l & 1 ? 1.0f
                    : isShadow                      ? 0.8f
                    : position[l] >= 0              ? 0.5f
                                                    : 0.0f;
            }
        }
        if (inside != 0xf)
            for (int l = 0; l < 4; ++l)
                if (!(inside >> l & 1))
                    classifyOneByOne(models, cells + n + l, 1, samples, scores + n + l);
    }
    classifyOneByOne(models, cells + n, count - n, samples, scores + n);
}

bool pixelModelBatch::vectorsAvailable() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

#else

void pixelModelBatch::classifyFourAtATime(pixelModelGS* models, const std::int16_t* cells, int count,
                                          const samplePlanes& samples, float* scores) {
    classifyOneByOne(models, cells, count, samples, scores);
}

bool pixelModelBatch::vectorsAvailable() { return false; }

#endif

void pixelModelBatch::classify(pixelModelGS* models, const std::int16_t* cells, int count,
                               const samplePlanes& samples, float* scores) {
    classifyOn(path::widest, models, cells, count, samples, scores);
}

void pixelModelBatch::classifyOn(path p, pixelModelGS* models, const std::int16_t* cells, int count,
                                 const samplePlanes& samples, float* scores) {
    if (p == path::widest && vectorsAvailable())
        classifyFourAtATime(models, cells, count, samples, scores);
    else
        classifyOneByOne(models, cells, count, samples, scores);
}
