// The vector path: 32 pixels of a row pair per step, in 16-bit lanes, with
// 15-bit coefficients and a truncation after each product (pmulhuw of the
// sample shifted into the high byte). Each value stays within one level of
// the exact arithmetic; the columns past the last full step use the exact one.
#include "capture/BGRToYCbCr420.h"

#include <immintrin.h>

namespace ycbcr
{
void convertBlocks(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], const int dstStep[3], IppiSize roi,
                   int firstPair);

namespace
{
struct Planes
{
    __m256i b, g, r; // 32 samples each, in pixel order
};

__attribute__((target("avx2"))) inline Planes load32(const Ipp8u* src)
{
    // Per 128-bit lane: B0-3, G0-3, R0-3, A0-3.
    const __m256i split = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1,
                                           5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i v[4];
    for (int k = 0; k < 4; ++k) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32 * k));
        // [B0-7 G0-7 | R0-7 A0-7] for the 8 pixels of this load.
        v[k] = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(x, split), order);
    }
    const __m256i br01 = _mm256_unpacklo_epi64(v[0], v[1]); // [B0-15 | R0-15]
    const __m256i ga01 = _mm256_unpackhi_epi64(v[0], v[1]); // [G0-15 | A0-15]
    const __m256i br23 = _mm256_unpacklo_epi64(v[2], v[3]);
    const __m256i ga23 = _mm256_unpackhi_epi64(v[2], v[3]);
    Planes p;
    p.b = _mm256_permute2x128_si256(br01, br23, 0x20);
    p.r = _mm256_permute2x128_si256(br01, br23, 0x31);
    p.g = _mm256_permute2x128_si256(ga01, ga23, 0x20);
    return p;
}

// Y of 16 samples given as value << 8 per 16-bit lane.
__attribute__((target("avx2"))) inline __m256i luma16(__m256i b, __m256i g, __m256i r)
{
    const __m256i y = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mulhi_epu16(r, _mm256_set1_epi16(8422)),
                         _mm256_mulhi_epu16(g, _mm256_set1_epi16(16515))),
        _mm256_add_epi16(_mm256_mulhi_epu16(b, _mm256_set1_epi16(3212)), _mm256_set1_epi16(2112)));
    return _mm256_srli_epi16(y, 7);
}

// Luma of 32 pixels; unpacking and packing back within lanes keeps the order.
__attribute__((target("avx2"))) inline __m256i luma32(const Planes& p)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = luma16(_mm256_unpacklo_epi8(zero, p.b), _mm256_unpacklo_epi8(zero, p.g),
                              _mm256_unpacklo_epi8(zero, p.r));
    const __m256i hi = luma16(_mm256_unpackhi_epi8(zero, p.b), _mm256_unpackhi_epi8(zero, p.g),
                              _mm256_unpackhi_epi8(zero, p.r));
    return _mm256_packus_epi16(lo, hi);
}

// Sums of horizontal pixel pairs of both rows, shifted left by 5 (at most
// 1020 << 5, which fits an unsigned 16-bit lane).
__attribute__((target("avx2"))) inline __m256i blockSums(__m256i row0, __m256i row1)
{
    const __m256i ones = _mm256_set1_epi8(1);
    return _mm256_slli_epi16(
        _mm256_add_epi16(_mm256_maddubs_epi16(row0, ones), _mm256_maddubs_epi16(row1, ones)), 5);
}
} // namespace

__attribute__((target("avx2"))) int convertAvx2Checked(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3],
                                                      const int dstStep[3], IppiSize roi)
{
    const int vectorPixels = (roi.width & ~1) / 32 * 32;
    const __m256i offset = _mm256_set1_epi16(16400); // 128.125 * 128
    for (int i = 0; i < roi.height / 2; ++i) {
        const Ipp8u* s0 = pSrc + 2 * i * static_cast<long>(srcStep);
        const Ipp8u* s1 = s0 + srcStep;
        Ipp8u* y0 = pDst[0] + 2 * i * static_cast<long>(dstStep[0]);
        Ipp8u* y1 = y0 + dstStep[0];
        Ipp8u* cb = pDst[1] + i * static_cast<long>(dstStep[1]);
        Ipp8u* cr = pDst[2] + i * static_cast<long>(dstStep[2]);
        for (int x = 0; x < vectorPixels; x += 32) {
            const Planes p0 = load32(s0 + 4 * x);
            const Planes p1 = load32(s1 + 4 * x);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x), luma32(p0));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + x), luma32(p1));

            const __m256i sb = blockSums(p0.b, p1.b);
            const __m256i sg = blockSums(p0.g, p1.g);
            const __m256i sr = blockSums(p0.r, p1.r);
            const __m256i u = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_sub_epi16(_mm256_mulhi_epu16(sb, _mm256_set1_epi16(28770)),
                                                  _mm256_add_epi16(_mm256_mulhi_epu16(sr, _mm256_set1_epi16(9699)),
                                                                   _mm256_mulhi_epu16(sg, _mm256_set1_epi16(19071)))),
                                 offset),
                7);
            const __m256i v = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_sub_epi16(_mm256_mulhi_epu16(sr, _mm256_set1_epi16(28770)),
                                                  _mm256_add_epi16(_mm256_mulhi_epu16(sg, _mm256_set1_epi16(24117)),
                                                                   _mm256_mulhi_epu16(sb, _mm256_set1_epi16(4653)))),
                                 offset),
                7);
            // [U0-7 V0-7 | U8-15 V8-15] -> [U0-15 | V0-15]
            const __m256i uv = _mm256_permute4x64_epi64(_mm256_packus_epi16(u, v), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2), _mm256_castsi256_si128(uv));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2), _mm256_extracti128_si256(uv, 1));
        }
    }
    convertBlocks(pSrc, srcStep, pDst, dstStep, roi, vectorPixels / 2);
    return 0;
}
} // namespace ycbcr
