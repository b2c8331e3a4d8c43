// The vector path: 32 columns of a row pair per step.
// Luma: per pixel 25 B + 129 G + 66 R at 1/256 scale (pmaddubsw with the
// pixel bytes offset by -128, so the coefficients may exceed 127); it stays
// within one level of the exact arithmetic (the largest gap is 0.21 levels
// before rounding down). Chroma: the exact arithmetic, on block sums made by
// pmaddubsw and multiplied in 32 bits by pmaddwd. The columns past the last
// full step use the exact scalar code.
#include "capture/BGRToYCbCr420.h"

#include <immintrin.h>

namespace ycbcr
{
void convertBlocks(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], const int dstStep[3], IppiSize roi, int firstPair);

namespace
{
// Luma of the 32 pixels x[0..3] (8 each) into dst.
__attribute__((target("avx2"), always_inline)) inline void luma32(__m256i x0, __m256i x1, __m256i x2, __m256i x3,
                                                                  Ipp8u* dst)
{
    const __m256i coefficients = _mm256_set1_epi32(0x00428119); // B 25, G 129, R 66, A 0
    const __m256i bias = _mm256_set1_epi8(char(0x80));
    // 128 * (25 + 129 + 66) undoes the offset; 16.5 * 256 is offset 16 with rounding.
    const __m256i offset = _mm256_set1_epi16(short(28160 + 4224));
    const __m256i t0 = _mm256_maddubs_epi16(coefficients, _mm256_xor_si256(x0, bias));
    const __m256i t1 = _mm256_maddubs_epi16(coefficients, _mm256_xor_si256(x1, bias));
    const __m256i t2 = _mm256_maddubs_epi16(coefficients, _mm256_xor_si256(x2, bias));
    const __m256i t3 = _mm256_maddubs_epi16(coefficients, _mm256_xor_si256(x3, bias));
    // Per lane: pixels 0-3 of two loads each; sums of the three channels.
    const __m256i y01 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(t0, t1), offset), 8);
    const __m256i y23 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(t2, t3), offset), 8);
    // Dwords hold pixels 0-3, 8-11, 16-19, 24-27 | 4-7, 12-15, 20-23, 28-31.
    const __m256i packed = _mm256_packus_epi16(y01, y23);
    const __m256i ordered = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), ordered);
}

// Cb and Cr of one 2 x 8 pixel strip (a: upper row, b: lower row) as the
// dwords [Cb, Cr] of blocks 0, 1 | 2, 3 before the final shift.
__attribute__((target("avx2"), always_inline)) inline __m256i chroma4(__m256i a, __m256i b)
{
    // Same channel of neighbouring pixels side by side: B0 B1 G0 G1 R0 R1 A0 A1 ...
    const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7,
                                           8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i sums = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(a, pairs), ones),
                                          _mm256_maddubs_epi16(_mm256_shuffle_epi8(b, pairs), ones));
    const __m256i cbc = _mm256_setr_epi16(28770, -19071, -9699, 0, 28770, -19071, -9699, 0, 28770, -19071, -9699, 0,
                                          28770, -19071, -9699, 0);
    const __m256i crc = _mm256_setr_epi16(-4653, -24117, 28770, 0, -4653, -24117, 28770, 0, -4653, -24117, 28770, 0,
                                          -4653, -24117, 28770, 0);
    const __m256i cb = _mm256_madd_epi16(sums, cbc);
    const __m256i cr = _mm256_madd_epi16(sums, crc);
    // Cb summed into the low dword of each block's qword, Cr into the high one.
    const __m256i cbq = _mm256_add_epi32(cb, _mm256_srli_epi64(cb, 32));
    const __m256i crq = _mm256_add_epi32(cr, _mm256_slli_epi64(cr, 32));
    const __m256i k = _mm256_set1_epi32(33685504); // 128.5 * 2^18: offset and rounding
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_blend_epi32(cbq, crq, 0xAA), k), 18);
}
} // namespace

__attribute__((target("avx2"))) int convertAvx2Checked(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3],
                                                       const int dstStep[3], IppiSize roi)
{
    const int vectorPixels = (roi.width & ~1) / 32 * 32;
    const __m256i split = _mm256_setr_epi8(0, 2, 8, 10, 4, 6, 12, 14, 1, 3, 9, 11, 5, 7, 13, 15, 0, 2, 8, 10, 4, 6, 12,
                                           14, 1, 3, 9, 11, 5, 7, 13, 15);
    for (int i = 0; i < roi.height / 2; ++i) {
        const Ipp8u* s0 = pSrc + 2 * i * static_cast<long>(srcStep);
        const Ipp8u* s1 = s0 + srcStep;
        Ipp8u* y0 = pDst[0] + 2 * i * static_cast<long>(dstStep[0]);
        Ipp8u* y1 = y0 + dstStep[0];
        Ipp8u* cb = pDst[1] + i * static_cast<long>(dstStep[1]);
        Ipp8u* cr = pDst[2] + i * static_cast<long>(dstStep[2]);
        for (int x = 0; x < vectorPixels; x += 32) {
            const __m256i* r0 = reinterpret_cast<const __m256i*>(s0 + 4 * x);
            const __m256i* r1 = reinterpret_cast<const __m256i*>(s1 + 4 * x);
            const __m256i a0 = _mm256_loadu_si256(r0), a1 = _mm256_loadu_si256(r0 + 1);
            const __m256i a2 = _mm256_loadu_si256(r0 + 2), a3 = _mm256_loadu_si256(r0 + 3);
            const __m256i b0 = _mm256_loadu_si256(r1), b1 = _mm256_loadu_si256(r1 + 1);
            const __m256i b2 = _mm256_loadu_si256(r1 + 2), b3 = _mm256_loadu_si256(r1 + 3);
            luma32(a0, a1, a2, a3, y0 + x);
            luma32(b0, b1, b2, b3, y1 + x);

            // Blocks per lane after packing: 0,1,4,5,8,9,12,13 | 2,3,6,7,10,11,14,15,
            // each as the bytes Cb, Cr.
            const __m256i c01 = _mm256_packus_epi32(chroma4(a0, b0), chroma4(a1, b1));
            const __m256i c23 = _mm256_packus_epi32(chroma4(a2, b2), chroma4(a3, b3));
            const __m256i bytes = _mm256_packus_epi16(c01, c23);
            // [blocks 0,1,4,5 | 2,3,6,7] in lane 0, [8,9,12,13 | 10,11,14,15] in lane 1.
            const __m256i halves = _mm256_permute4x64_epi64(bytes, 0xD8);
            // Lane 0: Cb 0-7, Cr 0-7; lane 1: Cb 8-15, Cr 8-15.
            const __m256i grouped = _mm256_shuffle_epi8(halves, split);
            const __m256i planes = _mm256_permute4x64_epi64(grouped, 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2), _mm256_castsi256_si128(planes));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2), _mm256_extracti128_si256(planes, 1));
        }
    }
    convertBlocks(pSrc, srcStep, pDst, dstStep, roi, vectorPixels / 2);
    return 0;
}
} // namespace ycbcr
