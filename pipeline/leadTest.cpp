/*
 * Decides for a line of grid cells whether each cell's leading mode explains its sample. Three
 * code paths do this: an AVX2 kernel for four cells at a time, an SSE2 kernel for two, and a
 * scalar loop. Each vector kernel handles whole groups and hands the leftover cells to the scalar
 * loop, so every path writes explained[begin] up to explained[end-1]. testLeads picks the widest
 * path once per process; testLeadsOn picks one per call so tests can compare paths.
 */
#include "pipeline/leadTest.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
// Only x86-64 builds get vector kernels; elsewhere the baseline is the scalar loop itself.
#define VORN_X86_VECTORS 1
#endif

// Every lane does what the scalar test does, in the same order: IEEE
// arithmetic on doubles gives the same bits at any vector width, and
// contraction into fused multiply-adds is off for the whole build.

namespace {

// Byte 2 (red) is compared with mean[0] and byte 0 (blue) with mean[2]. Comparing squares avoids a
// square root, and a deviation of 0 gives a limit of 0, which no squared distance is below.
inline bool matchesOne(const std::uint8_t* p, const leadLine& leads, double lambda, int j) {
    const double d0 = static_cast<double>(p[2]) - static_cast<double>(leads.mean[0][j]);
    const double d1 = static_cast<double>(p[1]) - static_cast<double>(leads.mean[1][j]);
    const double d2 = static_cast<double>(p[0]) - static_cast<double>(leads.mean[2][j]);
    const double squared = d0 * d0 + d1 * d1 + d2 * d2;
    const double limit = lambda * static_cast<double>(leads.deviation[j]);
    // Strictly below. For example, lambda 2.5 and deviation 4 give a limit of 10 and a bound of
    // 100: a difference of (5,5,5) sums to 75 and is explained, while (6,6,6) sums to 108 and is
    // not.
    return squared < limit * limit;
}

void testLeadsScalar(const std::uint8_t* firstPixel, std::ptrdiff_t pixelStep, const leadLine& leads,
                     double lambda, int begin, int end, std::uint8_t* explained) {
    for (int j = begin; j < end; ++j)
        explained[j] = matchesOne(firstPixel + pixelStep * j, leads, lambda, j) ? 1 : 0;
}

#ifdef VORN_X86_VECTORS

// The pixel's bytes blue, green, red, unused as one word (x86 is little-endian).
inline std::int32_t pixelWord(const std::uint8_t* p) {
    // memcpy reads the four bytes whatever the pointer's alignment, including the unused byte,
    // which the masks below discard.
    std::int32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Lane bits of a comparison spread to one byte per cell.
constexpr std::uint32_t spreadBits(unsigned bits) {
    // Moves lane n's bit to the low bit of byte n. For example, bits 5 (lanes 0 and 2) become
    // 0x10001, which stores the bytes 1, 0, 1, 0.
    return (bits & 1u) | (bits & 2u) << 7 | (bits & 4u) << 14 | (bits & 8u) << 21;
}
// Indexed by the 4-bit movemask result, so one lookup yields all four explained bytes.
constexpr std::uint32_t spread[16] = {
    spreadBits(0), spreadBits(1), spreadBits(2),  spreadBits(3),  spreadBits(4),  spreadBits(5),
    spreadBits(6), spreadBits(7), spreadBits(8),  spreadBits(9),  spreadBits(10), spreadBits(11),
    spreadBits(12), spreadBits(13), spreadBits(14), spreadBits(15)};

// Four cells at a time.
[[gnu::target("avx2")]] void testLeadsWide(const std::uint8_t* firstPixel, std::ptrdiff_t pixelStep,
                                           const leadLine& leads, double lambda, int begin, int end,
                                           std::uint8_t* explained) {
    const float* mean0 = leads.mean[0];
    const float* mean1 = leads.mean[1];
    const float* mean2 = leads.mean[2];
    const float* deviation = leads.deviation;
    const __m256d lambdas = _mm256_set1_pd(lambda);
    const __m128i low = _mm_set1_epi32(0xff);
    int j = begin;
    for (; j + 4 <= end; j += 4) {
        const std::uint8_t* p = firstPixel + pixelStep * j;
        // _mm_setr_epi32 puts its first argument in lane 0, so lane n holds cell j+n.
        const __m128i pixels = _mm_setr_epi32(pixelWord(p), pixelWord(p + pixelStep),
                                              pixelWord(p + 2 * pixelStep), pixelWord(p + 3 * pixelStep));
        // Shifting by 16, 8 and 0 then masking with 0xff picks out red, green and blue.
        const __m256d red = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(pixels, 16), low));
        const __m256d green = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(pixels, 8), low));
        const __m256d blue = _mm256_cvtepi32_pd(_mm_and_si128(pixels, low));
        // Means are loaded as floats and widened to double, as the scalar cast does; the loads
        // need no alignment.
        const __m256d d0 = _mm256_sub_pd(red, _mm256_cvtps_pd(_mm_loadu_ps(mean0 + j)));
        const __m256d d1 = _mm256_sub_pd(green, _mm256_cvtps_pd(_mm_loadu_ps(mean1 + j)));
        const __m256d d2 = _mm256_sub_pd(blue, _mm256_cvtps_pd(_mm_loadu_ps(mean2 + j)));
        const __m256d squared =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d0, d0), _mm256_mul_pd(d1, d1)), _mm256_mul_pd(d2, d2));
        const __m256d limit = _mm256_mul_pd(lambdas, _mm256_cvtps_pd(_mm_loadu_ps(deviation + j)));
        // The ordered, non-signalling less-than is false on NaN, like the scalar <; lane n's
        // result lands in bit n.
        const int bits = _mm256_movemask_pd(_mm256_cmp_pd(squared, _mm256_mul_pd(limit, limit), _CMP_LT_OQ));
        std::memcpy(explained + j, &spread[bits], 4);
    }
    // Finishes the zero to three cells left over after the groups of four.
    testLeadsScalar(firstPixel, pixelStep, leads, lambda, j, end, explained);
}

// Two cells at a time, on any x86-64 processor.
void testLeadsBaseline(const std::uint8_t* firstPixel, std::ptrdiff_t pixelStep, const leadLine& leads,
                       double lambda, int begin, int end, std::uint8_t* explained) {
    const float* mean0 = leads.mean[0];
    const float* mean1 = leads.mean[1];
    const float* mean2 = leads.mean[2];
    const float* deviation = leads.deviation;
    const __m128d lambdas = _mm_set1_pd(lambda);
    const __m128i low = _mm_set1_epi32(0xff);
    // Reads exactly two floats (64 bits), so nothing past cell j+1 is touched.
    const auto twoFloats = [](const float* from) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from))));
    };
    int j = begin;
    for (; j + 2 <= end; j += 2) {
        const std::uint8_t* p = firstPixel + pixelStep * j;
        // Only the low two lanes are converted below; the zero lanes play no part.
        const __m128i pixels = _mm_setr_epi32(pixelWord(p), pixelWord(p + pixelStep), 0, 0);
        const __m128d red = _mm_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(pixels, 16), low));
        const __m128d green = _mm_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(pixels, 8), low));
        const __m128d blue = _mm_cvtepi32_pd(_mm_and_si128(pixels, low));
        const __m128d d0 = _mm_sub_pd(red, twoFloats(mean0 + j));
        const __m128d d1 = _mm_sub_pd(green, twoFloats(mean1 + j));
        const __m128d d2 = _mm_sub_pd(blue, twoFloats(mean2 + j));
        const __m128d squared = _mm_add_pd(_mm_add_pd(_mm_mul_pd(d0, d0), _mm_mul_pd(d1, d1)), _mm_mul_pd(d2, d2));
        const __m128d limit = _mm_mul_pd(lambdas, twoFloats(deviation + j));
        const int bits = _mm_movemask_pd(_mm_cmplt_pd(squared, _mm_mul_pd(limit, limit)));
        explained[j] = static_cast<std::uint8_t>(bits & 1);
        // Bit 1 holds the second cell; bits & 1 holds the first.
        explained[j + 1] = static_cast<std::uint8_t>(bits >> 1);
    }
    testLeadsScalar(firstPixel, pixelStep, leads, lambda, j, end, explained);
}

#else

void testLeadsBaseline(const std::uint8_t* firstPixel, std::ptrdiff_t pixelStep, const leadLine& leads,
                       double lambda, int begin, int end, std::uint8_t* explained) {
    testLeadsScalar(firstPixel, pixelStep, leads, lambda, begin, end, explained);
}

#endif

using leadKernel = void (*)(const std::uint8_t*, std::ptrdiff_t, const leadLine&, double, int, int,
                            std::uint8_t*);

leadKernel widestKernel() {
#ifdef VORN_X86_VECTORS
    // testLeadsWide is compiled for AVX2 through its target attribute, so it is returned only when
    // the processor reports support.
    if (__builtin_cpu_supports("avx2"))
        return testLeadsWide;
#endif
    return testLeadsBaseline;
}

} // namespace

void testLeads(const std::uint8_t* firstPixel, std::ptrdiff_t pixelStep, const leadLine& leads,
               float matchDeviations, int begin, int end, std::uint8_t* explained) {
    // A static local is initialised once, even with concurrent first calls, so the processor is
    // queried only once.
    static const leadKernel kernel = widestKernel();
    kernel(firstPixel, pixelStep, leads, matchDeviations, begin, end, explained);
}

void testLeadsOn(leadTestPath path, const std::uint8_t* firstPixel, std::ptrdiff_t pixelStep,
                 const leadLine& leads, float matchDeviations, int begin, int end, std::uint8_t* explained) {
    // Queries the processor on every call, unlike testLeads.
    const leadKernel kernel = path == leadTestPath::widest ? widestKernel() : testLeadsBaseline;
    kernel(firstPixel, pixelStep, leads, matchDeviations, begin, end, explained);
}
