// The capture library's grid, change-detection and image helpers.
#include "capture/EDSCluster.h"
#include "capture/EDSUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

TEST(EDSClusterTest, BestClusterAndClustersCoverTheSetCellsExactly)
{
    std::vector<char> full(6, 1);
    EDSCluster best;
    // With 2 rows and 3 columns all set, the best cluster from (0, 0) is the whole 3 x 2 grid.
    ASSERT_TRUE(gfGetBestCluster(full.data(), 2, 3, 0, 0, best));
    EXPECT_EQ(best.mvWidth, 3);
    EXPECT_EQ(best.mvHeight, 2);

    // An L: a column of three and a foot of two to its right.
    std::vector<char> grid = {1, 0, 0, //
                              1, 0, 0, //
                              1, 1, 1};
    const std::vector<char> original = grid;
    QList<EDSCluster> clusters;
    // Returns rectangles and clears each grid cell it puts into one.
    gfFindClusters(grid.data(), 3, 3, clusters);
    // Two rectangles cover the L, either the 3-cell column and the 2-cell foot, or the bottom row
    // and the 2 cells above it.
    EXPECT_EQ(clusters.size(), 2);
    std::vector<char> covered(9, 0);
    // Marks each cluster's cells, failing on any cell marked twice; the marks must equal the input
    // grid exactly.
    for (const EDSCluster& c : clusters)
        for (int r = c.mvRow; r < c.mvRow + c.mvHeight; ++r)
            for (int col = c.mvColumn; col < c.mvColumn + c.mvWidth; ++col) {
                EXPECT_EQ(covered[r * 3 + col], 0) << "clusters overlap";
                covered[r * 3 + col] = 1;
            }
    EXPECT_EQ(covered, original);
    // Every set cell was cleared in the caller's grid.
    EXPECT_EQ(grid, std::vector<char>(9, 0));

    std::vector<char> empty(4, 0);
    // No set cell at (1, 1), so no cluster: false, with a zero area.
    EXPECT_FALSE(gfGetBestCluster(empty.data(), 2, 2, 1, 1, best));
    EXPECT_EQ(best.mvWidth * best.mvHeight, 0);
}

TEST(EDSClusterTest, DifferencesAreFoundPerTile)
{
    std::vector<unsigned char> a(64 * 64 * 4, 0), b = a;
    // Offset (row * 64 + column) * 4 + 1 is the second byte of pixel (40, 10).
    b[(10 * 64 + 40) * 4 + 1] = 0xff; // pixel (40, 10)
    const QRegion region = gfFindDifferences(32, a.data(), b.data(), 64, 64, 4);
    // With 32-pixel tiles the pixel falls in tile column 1, row 0, so the region is exactly that
    // tile at x 32.
    EXPECT_EQ(region, QRegion(QRect(32, 0, 32, 32)));
    EXPECT_TRUE(gfFindDifferences(32, a.data(), a.data(), 64, 64, 4).isEmpty());
    // A null buffer gives an empty region.
    EXPECT_TRUE(gfFindDifferences(32, nullptr, b.data(), 64, 64, 4).isEmpty());
}

TEST(EDSUtilsTest, VersionsCompareEveryPart)
{
    struct Case
    {
        const char *a, *b;
        bool newerOrSame;
    } cases[] = {{"2.0.0", "1.9.9", true},  {"1.2", "1.2.0", false},  {"1.3.0", "1.2.9", true},
                 {"1.2.0", "1.3.0", false}, {"1.2.9", "1.2.3", true}, {"1.2.3", "1.2.9", false},
                 {"1.2.3", "1.2.3", true},  {"1.x.3", "1.2.3", false}};
    // A version with fewer parts is not the same as or newer than one with more, and a part that
    // is not a number makes the result false.
    for (const Case& c : cases)
        EXPECT_EQ(gfIsVersionASameOrNewerThanVersionB(c.a, c.b), c.newerOrSame) << c.a << " vs " << c.b;
}

TEST(EDSUtilsTest, SmallArithmetic)
{
    // Multiples of 4: 10 rounds up to 12 or down to 8, and 8 is already one.
    EXPECT_EQ(gfNextMultiple(10, 4), 12u);
    EXPECT_EQ(gfNextMultiple(8, 4), 8u);
    EXPECT_EQ(gfPreviousMultiple(10, 4), 8u);
    // Sum of areas: 2*3 + 4*4 = 22.
    EXPECT_EQ(gfSurfaceArea({QRect(0, 0, 2, 3), QRect(5, 5, 4, 4)}), 22u);
    // A 16:9 box in 100 x 100 takes the full width at height 56, centred at y 21; a square in 200
    // x 100 is 100 wide, centred at x 50.
    EXPECT_EQ(gfFitScaledBox(QSizeF(16, 9), QRectF(0, 0, 100, 100)), QRectF(0, 21, 100, 56));
    EXPECT_EQ(gfFitScaledBox(QSizeF(1, 1), QRectF(0, 0, 200, 100)), QRectF(50, 0, 100, 100));
    EXPECT_TRUE(gfCreateUniqueIdentifier().startsWith('{'));
}

TEST(EDSUtilsTest, MasksAndPlacement)
{
    QImage image(2, 1, QImage::Format_RGB32);
    image.fill(Qt::red);
    QImage mask(2, 1, QImage::Format_RGB32);
    mask.setPixel(0, 0, qRgb(255, 255, 255));
    mask.setPixel(1, 0, qRgb(0, 0, 0));
    // A white mask pixel gives alpha 0, a black one 255.
    gpApplyMask(image, mask);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(1, 0)), 255);
    QImage other(3, 3, QImage::Format_RGB32);
    const QImage before = other;
    gpApplyMask(other, mask); // sizes differ: untouched
    EXPECT_EQ(other, before);

    QImage source(4, 4, QImage::Format_RGB32), target(4, 4, QImage::Format_RGB32);
    source.fill(Qt::green);
    target.fill(Qt::black);
    // A 3-pixel-wide copy at x 2 would pass the 4-pixel target's edge, so nothing is drawn; at 2
    // wide it fits and column 3 turns green.
    gpPlaceImageOnOtherImage(&source, &target, QPoint(0, 0), QPoint(2, 0), QSize(3, 1)); // past the right edge
    EXPECT_EQ(target.pixel(3, 0), qRgb(0, 0, 0));
    gpPlaceImageOnOtherImage(&source, &target, QPoint(0, 0), QPoint(2, 0), QSize(2, 1));
    EXPECT_EQ(target.pixel(3, 0), qRgb(0, 255, 0));

    QImage blurred(5, 5, QImage::Format_ARGB32);
    blurred.fill(qRgba(10, 20, 30, 255));
    const QImage sharp = blurred;
    // A blur radius of 0 leaves the image unchanged.
    gfBlurImage(&blurred, 0);
    EXPECT_EQ(blurred, sharp);
}

TEST(EDSUtilsTest, FolderRemovalNeverFollowsLinks)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString keep = root.filePath("keep"), doomed = root.filePath("doomed");
    ASSERT_TRUE(QDir().mkpath(keep) && QDir().mkpath(doomed + "/sub/.hidden"));
    QFile precious(keep + "/precious.txt");
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.close();
    // One link to a folder and one to a file outside the removed tree; removal must delete the
    // links, not what they point to.
    ASSERT_TRUE(QFile::link(keep, doomed + "/sub/link-to-keep"));
    ASSERT_TRUE(QFile::link(keep + "/precious.txt", doomed + "/file-link"));

    // false empties the folder, hidden entries included, but keeps the folder; true removes it
    // too.
    EXPECT_TRUE(gfRemoveFolderRecursively(doomed, false));
    EXPECT_TRUE(QDir(doomed).exists());
    EXPECT_TRUE(QDir(doomed).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_TRUE(QFile::exists(keep + "/precious.txt"));
    EXPECT_TRUE(gfRemoveFolderRecursively(doomed, true));
    EXPECT_FALSE(QDir(doomed).exists());
    // Removing a path that does not exist still returns true.
    EXPECT_TRUE(gfRemoveFolderRecursively(root.filePath("never-there"), true));
}
