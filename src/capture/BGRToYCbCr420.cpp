/*
 * Converts BGRA pixels to planar 4:2:0 YCbCr in 2 x 2 blocks. The public entry picks the AVX2 path
 * or the exact scalar path, and the CPU test behind that choice runs once per process. Both paths
 * validate their arguments with check before writing anything and report an odd side through
 * statusFor. convertBlocks holds the scalar arithmetic and also finishes the columns the vector
 * path leaves.
 */
#include "capture/BGRToYCbCr420.h"

namespace
{
inline uint8_t lumaOf(const Ipp8u* p)
{
    // The weights for B, G and R are 16-bit fixed point, and 1081344 is 16.5 * 2^16, giving offset
    // 16 plus rounding. White (255, 255, 255) gives 235 and black gives 16.
    return uint8_t((6423u * p[0] + 33030u * p[1] + 16843u * p[2] + 1081344u) >> 16);
}

// K = 128.5 * 2^18: offset 128, and a half so the shift rounds to nearest.
constexpr int kChromaOffset = 33685504;

int check(const Ipp8u* pSrc, Ipp8u* pDst[3], const int dstStep[3], IppiSize roi)
{
    if (!pSrc || !pDst || !dstStep || !pDst[0] || !pDst[1] || !pDst[2])
        return ippStsNullPtrErr;
    if (roi.width < 2 || roi.height < 2)
        return ippStsSizeErr;
    return ippStsNoErr;
}

int statusFor(IppiSize roi)
{
    return (roi.width % 2 || roi.height % 2) ? ippStsDoubleSize : ippStsNoErr;
}
} // namespace

namespace ycbcr
{
// Converts the column pairs from firstPair up to the last complete one, for
// every row pair; shared by the exact path and the vector path's tail.
void convertBlocks(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], const int dstStep[3], IppiSize roi, int firstPair)
{
    const int pairs = roi.width / 2;
    for (int i = 0; i < roi.height / 2; ++i) {
        const Ipp8u* s0 = pSrc + 2 * i * static_cast<long>(srcStep);
        const Ipp8u* s1 = s0 + srcStep;
        Ipp8u* y0 = pDst[0] + 2 * i * static_cast<long>(dstStep[0]);
        Ipp8u* y1 = y0 + dstStep[0];
        Ipp8u* cb = pDst[1] + i * static_cast<long>(dstStep[1]);
        Ipp8u* cr = pDst[2] + i * static_cast<long>(dstStep[2]);
        for (int j = firstPair; j < pairs; ++j) {
            // Pair j covers pixels 2j and 2j+1, four bytes each, so its left pixel starts at byte
            // 8j of the row.
            const Ipp8u* a = s0 + 8 * j;
            const Ipp8u* b = a + 4;
            const Ipp8u* c = s1 + 8 * j;
            const Ipp8u* d = c + 4;
            y0[2 * j] = lumaOf(a);
            y0[2 * j + 1] = lumaOf(b);
            y1[2 * j] = lumaOf(c);
            y1[2 * j + 1] = lumaOf(d);
            const int sb = a[0] + b[0] + c[0] + d[0];
            const int sg = a[1] + b[1] + c[1] + d[1];
            const int sr = a[2] + b[2] + c[2] + d[2];
            // The sums cover four pixels, so the shift by 18 combines the 2^16 fixed point with
            // the divide by 4 for the average. A grey block of 128s makes each weighted sum 0,
            // which leaves kChromaOffset and gives 128 for both Cb and Cr.
            cb[j] = uint8_t((28770 * sb - 19071 * sg - 9699 * sr + kChromaOffset) >> 18);
            cr[j] = uint8_t((28770 * sr - 24117 * sg - 4653 * sb + kChromaOffset) >> 18);
        }
    }
}

int convertExact(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], const int dstStep[3], IppiSize roi)
{
    const int status = check(pSrc, pDst, dstStep, roi);
    if (status != ippStsNoErr)
        return status;
    convertBlocks(pSrc, srcStep, pDst, dstStep, roi, 0);
    return statusFor(roi);
}

bool haveAvx2()
{
    // The static is initialised once, on the first call, so the CPU query is not repeated for
    // every frame.
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

int convertAvx2Checked(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], const int dstStep[3], IppiSize roi);

int convertAvx2(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], const int dstStep[3], IppiSize roi)
{
    const int status = check(pSrc, pDst, dstStep, roi);
    if (status != ippStsNoErr)
        return status;
    // Its own result is not used; the status comes from the same statusFor as the exact path.
    convertAvx2Checked(pSrc, srcStep, pDst, dstStep, roi);
    return statusFor(roi);
}
} // namespace ycbcr

int ippiBGRToYCbCr420_8u_AC4P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], const int dstStep[3], IppiSize roiSize)
{
    return ycbcr::haveAvx2() ? ycbcr::convertAvx2(pSrc, srcStep, pDst, dstStep, roiSize)
                             : ycbcr::convertExact(pSrc, srcStep, pDst, dstStep, roiSize);
}
