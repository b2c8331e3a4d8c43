// The desktop configuration model: positions, resolution scoring, requests.
#include "capture/EDSDesktop.h"

#include <gtest/gtest.h>

namespace
{
// Sets only the id and geometry; other fields keep their defaults.
EDSDesktopPath path(int id, QRect geometry)
{
    EDSDesktopPath p;
    p.mvID = id;
    p.mvGeometry = geometry;
    return p;
}
} // namespace

TEST(EDSDesktopConfigTest, PositionsFollowTheCentres)
{
    EDSDesktopConfiguration config;
    // A QRect from two corners includes both, so this is 1920 x 1080; a lone path is Center.
    config.mvPaths = {path(0, QRect(QPoint(0, 0), QPoint(1919, 1079)))};
    EDSDesktop::mfCalculateDesktopPositions(config);
    EXPECT_EQ(config.mvPaths[0].mvPosition, "Center");

    config.mvPaths.append(path(1, QRect(QPoint(1920, 0), QPoint(3199, 719))));
    EDSDesktop::mfCalculateDesktopPositions(config);
    EXPECT_EQ(config.mvPaths[0].mvPosition, "Left");
    EXPECT_EQ(config.mvPaths[1].mvPosition, "Right");

    // Its centre (1759, 449) lies between the first path's x 959.5 and the second's 2559.5, so it
    // is Center while the outer two stay Left and Right.
    config.mvPaths.append(path(2, QRect(QPoint(1659, 349), QPoint(1859, 549))));
    EDSDesktop::mfCalculateDesktopPositions(config);
    EXPECT_EQ(config.mvPaths[0].mvPosition, "Left");
    EXPECT_EQ(config.mvPaths[1].mvPosition, "Right");
    EXPECT_EQ(config.mvPaths[2].mvPosition, "Center");

    EDSDesktopConfiguration stacked;
    // Same x, centres 1000 pixels apart vertically: Top and Bottom.
    stacked.mvPaths = {path(0, QRect(0, 0, 100, 100)), path(1, QRect(0, 1000, 100, 100))};
    EDSDesktop::mfCalculateDesktopPositions(stacked);
    EXPECT_EQ(stacked.mvPaths[0].mvPosition, "Top");
    EXPECT_EQ(stacked.mvPaths[1].mvPosition, "Bottom");
}

TEST(EDSDesktopConfigTest, TheNativeResolutionWinsTheScoring)
{
    EDSDesktopPath p;
    p.mvSupportedModes = {QSize(1280, 720), QSize(2560, 1440), QSize(1920, 1080), QSize(3840, 2160)};
    // The mode equal to the native size wins; with a 0 x 0 native size, 1280 x 720 is chosen.
    EXPECT_EQ(EDSDesktop::mfChooseOptimalResolution(p, QSize(1920, 1080)), QSize(1920, 1080));
    EXPECT_EQ(EDSDesktop::mfChooseOptimalResolution(p, QSize(0, 0)), QSize(1280, 720));
    p.mvSupportedModes = {QSize(3840, 2160)}; // scores below 0
    // QSize(-1, -1) means no mode scored 0 or more, or there were no modes.
    EXPECT_EQ(EDSDesktop::mfChooseOptimalResolution(p, QSize(1920, 1080)), QSize(-1, -1));
    p.mvSupportedModes.clear();
    EXPECT_EQ(EDSDesktop::mfChooseOptimalResolution(p, QSize(0, 0)), QSize(-1, -1));
}

TEST(EDSDesktopConfigTest, ModelOfTheMainDisplayAndItsRequests)
{
    // Runs under the shared test display.
    EDSDesktop::smpResetConfig();
    const EDSDesktopConfiguration config = EDSDesktop::mfGetCurrentConfig();
    ASSERT_EQ(config.mvPaths.size(), 1);
    EXPECT_TRUE(config.mvValid);
    EXPECT_TRUE(config.mvPaths[0].mvPrimary);
    EXPECT_EQ(config.mvCapturedPath, 0);
    EXPECT_EQ(config.mvPaths[0].mvGeometry, EDSDesktop::mfGetPrimaryScreenGeometry());
    EXPECT_FALSE(EDSDesktop::mfRequestDesktopMode({0, 0})); // no extended support here
    EXPECT_FALSE(EDSDesktop::mfRequestDesktopMode({1, 0}));

    // Without a display the model is refused and a request waits.
    EDSDesktop::smpResetConfig();
    // A display number the test expects no server to answer.
    EDSDesktop::smpSetDisplayName(":9999");
    EXPECT_FALSE(EDSDesktop::mpRefreshConfig());
    EXPECT_FALSE(EDSDesktop::mfGetCurrentConfig().mvValid);
    // Restores the name and clears the cache, so later tests see the normal display.
    EDSDesktop::smpSetDisplayName("");
    EDSDesktop::smpResetConfig();
}
