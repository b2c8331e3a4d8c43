#pragma once

#include <cstdint>

// BGRA (alpha ignored) to planar YCbCr 4:2:0 with the BT.601 studio-range
// coefficients in fixed point. Luma is written per pixel of every complete
// row pair and column pair; chroma once per 2 x 2 block. With an odd width or
// height the last column or row is left untouched.

using Ipp8u = uint8_t;

struct IppiSize
{
    int width;
    int height;
};

enum : int {
    ippStsNoErr = 0,
    ippStsDoubleSize = 35, // success, but the odd last row or column was skipped
    ippStsSizeErr = -6,
    ippStsNullPtrErr = -8,
};

// Source step and destination steps in bytes. Returns 0, 35, -6 (a side below
// 2) or -8 (a null pointer); nothing is written on an error. Uses the
// processor's vector unit when it has one, staying within one level of the
// exact formulas.
int ippiBGRToYCbCr420_8u_AC4P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], const int dstStep[3], IppiSize roiSize);

namespace ycbcr
{
// The exact fixed-point arithmetic for every block; the reference the vector
// path is measured against. Same arguments and results as above.
int convertExact(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], const int dstStep[3], IppiSize roiSize);

// Whether this processor runs the AVX2 path.
bool haveAvx2();

// The AVX2 path (exact arithmetic for the columns it leaves); only valid when
// haveAvx2(). Same arguments and results as above.
int convertAvx2(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], const int dstStep[3], IppiSize roiSize);
} // namespace ycbcr
