/*
 * Finds where two pictures with the same layout differ and reduces the changes to a few
 * rectangles. gfFindDifferences marks 32 x 32 pixel tiles by comparing one sampled row per tile,
 * then groups the marks into 5 x 5 superblocks. gfFindClusters splits the set superblocks into
 * disjoint rectangles, using gfGetBestCluster, gfIsCluster and gpSetCluster. Each rectangle is
 * then shrunk to the marked tiles at its edges and converted back to pixels. The sampled row comes
 * from a poll index shared by all callers, so successive calls compare different rows.
 */
#include "capture/EDSCluster.h"

#include "capture/CaptureLog.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// Side of a tile in pixels; a superblock is 5 tiles, so 160 pixels, and 128 below is 4 tiles.
constexpr int kTile = 32;
constexpr int kSuperBlock = 5;
// A permutation of the rows 0 to 31: consecutive passes sample rows 4 apart, so the first passes
// spread over the whole tile before neighbouring rows are tried.
constexpr int svRowPollOrder[32] = {0, 4, 8,  12, 16, 20, 24, 28, 1, 5, 9,  13, 17, 21, 25, 29,
                                    2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31};
// Which poll row the next pass samples; shared by every caller.
std::atomic<int> svPollIndex{0};

// qFatal ends the program, so a broken precondition never returns to the caller.
void require(bool condition, const char* text)
{
    if (!condition)
        qFatal("%s", text);
}
} // namespace

// Stops at the first unset cell; a rectangle with zero width or height counts as set. Only the
// column start is checked, and the callers here pass rectangles inside the grid.
bool gfIsCluster(const char* apData, int aNrOfColumns, int aRow, int aFromColumn, int aWidth, int aHeight)
{
    require((apData != 0) && (aNrOfColumns != 0), "(apData != 0) && (aNrOfColumns != 0)");
    require(aNrOfColumns > aFromColumn, "aNrOfColumns > aFromColumn");
    for (int r = aRow; r < aRow + aHeight; ++r)
        for (int c = aFromColumn; c < aFromColumn + aWidth; ++c)
            if (!apData[r * aNrOfColumns + c])
                return false;
    return true;
}

void gpSetCluster(char* apData, int aNrOfColumns, int aRow, int aFromColumn, int aWidth, int aHeight, int aValue)
{
    require((apData != 0) && (aNrOfColumns != 0), "(apData != 0) && (aNrOfColumns != 0)");
    require(aNrOfColumns > aFromColumn, "aNrOfColumns > aFromColumn");
    for (int r = aRow; r < aRow + aHeight; ++r)
        for (int c = aFromColumn; c < aFromColumn + aWidth; ++c)
            apData[r * aNrOfColumns + c] = char(aValue);
}

void gpSetCluster(char* apData, int aNrOfColumns, const EDSCluster& aCluster, int aValue)
{
    gpSetCluster(apData, aNrOfColumns, aCluster.mvRow, aCluster.mvColumn, aCluster.mvWidth, aCluster.mvHeight, aValue);
}

// For each height, the width grows until the rectangle meets an unset cell, because any wider
// rectangle contains that cell too. The largest area wins, and ties keep the one found first.
// Example: four set cells in the anchor's row and two below them give 4 x 1 at height 1; height 2
// reaches area 4 at width 2, which does not beat it, so the result is 4 x 1.
bool gfGetBestCluster(const char* apData, int aNrOfRows, int aNrOfColumns, int aFromRow, int aFromColumn,
                      EDSCluster& aResult)
{
    require((apData != 0) && (aNrOfRows != 0) && (aNrOfColumns != 0),
            "(apData != 0) && (aNrOfRows != 0) && (aNrOfColumns != 0)");
    require((aNrOfRows > aFromRow) && (aNrOfColumns > aFromColumn),
            "(aNrOfRows > aFromRow) && (aNrOfColumns > aFromColumn)");
    aResult = EDSCluster();
    int bestArea = 0;
    for (int h = 1; h <= aNrOfRows - aFromRow; ++h)
        for (int w = 1; w <= aNrOfColumns - aFromColumn; ++w) {
            if (!gfIsCluster(apData, aNrOfColumns, aFromRow, aFromColumn, w, h))
                break;
            if (w * h > bestArea) {
                bestArea = w * h;
                aResult = {aFromColumn, aFromRow, w, h};
            }
        }
    return bestArea > 0;
}

// Works in rounds. Each round takes the best anchored rectangle of every set cell, sorts them
// largest first, and accepts each one that is still fully set, clearing its cells so later
// rectangles cannot overlap it. A candidate that lost cells to an earlier one is dropped and
// starts another round for what remains. A round with any set cell accepts at least its first
// candidate, so the loop ends with the grid all zero.
void gfFindClusters(char* apData, int aNrOfRows, int aNrOfColumns, QList<EDSCluster>& aResult)
{
    require((apData != 0) && (aNrOfRows != 0) && (aNrOfColumns != 0),
            "(apData != 0) && (aNrOfRows != 0) && (aNrOfColumns != 0)");
    bool skipped = true;
    while (skipped) {
        skipped = false;
        std::vector<EDSCluster> candidates;
        for (int r = 0; r < aNrOfRows; ++r)
            for (int c = 0; c < aNrOfColumns; ++c) {
                EDSCluster cluster;
                if (apData[r * aNrOfColumns + c] && gfGetBestCluster(apData, aNrOfRows, aNrOfColumns, r, c, cluster))
                    candidates.push_back(cluster);
            }
        // A stable sort keeps equal areas in row-major scan order, so the result is repeatable.
        std::stable_sort(candidates.begin(), candidates.end(), [](const EDSCluster& a, const EDSCluster& b) {
            return a.mvWidth * a.mvHeight > b.mvWidth * b.mvHeight;
        });
        for (const EDSCluster& c : candidates) {
            if (gfIsCluster(apData, aNrOfColumns, c.mvRow, c.mvColumn, c.mvWidth, c.mvHeight)) {
                aResult.append(c);
                gpSetCluster(apData, aNrOfColumns, c, 0);
            } else {
                skipped = true;
            }
        }
    }
}

void gfPrintGrid(const char* apData, int aNrOfRows, int aNrOfColumns)
{
    for (int r = 0; r < aNrOfRows; ++r) {
        QString row;
        for (int c = 0; c < aNrOfColumns; ++c)
            row += QStringLiteral("%1 ").arg(int(static_cast<signed char>(apData[r * aNrOfColumns + c])), 3);
        CAPTURE_LOG(LogDebug) << row;
    }
}

// Bounds are relative to aColumn and aRow. The minimums start at the far edge and the maximums at
// 0, so any set cell moves them; with no set cell they keep those start values.
bool gfFindBoundingBox(const char* apData, int aNrOfColumns, int aColumn, int aRow, int aWidth, int aHeight,
                       SuperBlockBounds* apResult)
{
    SuperBlockBounds b{aWidth - 1, 0, aHeight - 1, 0};
    for (int r = 0; r < aHeight; ++r)
        for (int c = 0; c < aWidth; ++c)
            if (apData[(aRow + r) * aNrOfColumns + aColumn + c]) {
                b.mvMinColumn = std::min(b.mvMinColumn, c);
                b.mvMaxColumn = std::max(b.mvMaxColumn, c);
                b.mvMinRow = std::min(b.mvMinRow, r);
                b.mvMaxRow = std::max(b.mvMaxRow, r);
            }
    const bool any = b.mvMaxColumn >= b.mvMinColumn;
    if (apResult)
        *apResult = b;
    return any;
}

QRegion gfFindDifferences(int aPasses, const unsigned char* apA, const unsigned char* apB, int aWidth, int aHeight,
                          int aBytesPerPixel)
{
    QRegion region;
    if (!apA || !apB || aWidth <= 0 || aHeight <= 0 || aBytesPerPixel <= 0)
        return region;
    // Tile counts round up so that partial tiles cover the right and bottom edges: 1920 x 1080
    // gives 60 x 34 tiles.
    const int tilesX = (aWidth + kTile - 1) / kTile, tilesY = (aHeight + kTile - 1) / kTile;
    const size_t rowLength = size_t(aWidth) * aBytesPerPixel;
    // Rows with other pixel sizes are padded to a multiple of 4 bytes: width 1001 at 3 bytes per
    // pixel is 3003 bytes, so the stride is 3004.
    const size_t stride = aBytesPerPixel == 4 ? rowLength : (rowLength + 3) / 4 * 4;
    std::vector<char> tiles(size_t(tilesX) * tilesY, 0);
    for (int pass = 0; pass < aPasses; ++pass) {
        int index = svPollIndex.load();
        const int p = svRowPollOrder[index];
        for (int ty = 0; ty < tilesY; ++ty) {
            const int tileRows = std::min(kTile, aHeight - ty * kTile);
            // The bottom tile row may be shorter, so p wraps inside it: at height 1080 the last
            // tile row has 24 rows, and p = 28 samples row 1056 + 4.
            const int row = ty * kTile + p % tileRows;
            for (int tx = 0; tx < tilesX; ++tx) {
                char& mark = tiles[size_t(ty) * tilesX + tx];
                if (mark)
                    continue;
                const int pixels = std::min(kTile, aWidth - tx * kTile);
                const size_t offset = size_t(row) * stride + size_t(tx) * kTile * aBytesPerPixel;
                if (std::memcmp(apA + offset, apB + offset, size_t(pixels) * aBytesPerPixel) != 0)
                    mark = 1;
            }
        }
        // Advancing after every pass makes the next pass, in this call or the next, sample another
        // row.
        svPollIndex.store((index + 1) % 32);
    }

    const int blocksX = (tilesX + kSuperBlock - 1) / kSuperBlock, blocksY = (tilesY + kSuperBlock - 1) / kSuperBlock;
    std::vector<char> blocks(size_t(blocksX) * blocksY, 0);
    std::vector<SuperBlockBounds> bounds(blocks.size());
    for (int by = 0; by < blocksY; ++by)
        for (int bx = 0; bx < blocksX; ++bx) {
            const int w = std::min(kSuperBlock, tilesX - bx * kSuperBlock);
            const int h = std::min(kSuperBlock, tilesY - by * kSuperBlock);
            const size_t i = size_t(by) * blocksX + bx;
            blocks[i] =
                gfFindBoundingBox(tiles.data(), tilesX, bx * kSuperBlock, by * kSuperBlock, w, h, &bounds[i]) ? 1 : 0;
        }
    QList<EDSCluster> clusters;
    gfFindClusters(blocks.data(), blocksY, blocksX, clusters);
    for (const EDSCluster& c : clusters) {
        // Left and right come from the cluster's first and last block columns, top and bottom from
        // its first and last block rows; the starting values 5 and 0 are replaced by the first
        // bound.
        int left = kSuperBlock, right = 0, top = kSuperBlock, bottom = 0;
        for (int r = c.mvRow; r < c.mvRow + c.mvHeight; ++r) {
            left = std::min(left, bounds[size_t(r) * blocksX + c.mvColumn].mvMinColumn);
            right = std::max(right, bounds[size_t(r) * blocksX + c.mvColumn + c.mvWidth - 1].mvMaxColumn);
        }
        for (int col = c.mvColumn; col < c.mvColumn + c.mvWidth; ++col) {
            top = std::min(top, bounds[size_t(c.mvRow) * blocksX + col].mvMinRow);
            bottom = std::max(bottom, bounds[size_t(c.mvRow + c.mvHeight - 1) * blocksX + col].mvMaxRow);
        }
        const int x = (c.mvColumn * kSuperBlock + left) * kTile;
        // Spans (W - 1) * 5 + right - left + 1 tiles, times 32. Example: one superblock with
        // marked tiles in columns 1 to 3 gives x = 32 and width 160 + 96 - 32 - 128 = 96. The
        // minimum clips a partial edge tile to the picture.
        const int width = std::min(c.mvWidth * 160 + right * kTile - left * kTile - 128, aWidth - x);
        const int y = (c.mvRow * kSuperBlock + top) * kTile;
        const int height = std::min(c.mvHeight * 160 + bottom * kTile - top * kTile - 128, aHeight - y);
        if (width > 0 && height > 0)
            region += QRect(x, y, width, height);
    }
    return region;
}
