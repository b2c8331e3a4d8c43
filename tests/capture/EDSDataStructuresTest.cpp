// Grabber images, reference-counted data and cursors of the capture library.
#include "capture/EDSCursorWrapper.h"
#include "capture/EDSScreenGrabberDataWrapper.h"
#include "capture/EDSScreenGrabberImage.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(EDSScreenGrabberImageTest, RowsAndBufferFollowFormatAndOnlyGrow)
{
    // Rows pad to 4 bytes: 5 RGB888 pixels need 15 bytes and get 16, 4 need exactly 12; depth is
    // bytes per pixel, and the byte count covers the 2 rows.
    struct Case
    {
        int width;
        QImage::Format format;
        unsigned bytesPerLine, depth;
    } cases[] = {{5, QImage::Format_RGB888, 16, 3},
                 {4, QImage::Format_RGB888, 12, 3},
                 {5, QImage::Format_RGB32, 20, 4},
                 {5, QImage::Format_ARGB32, 20, 4}};
    for (const Case& c : cases) {
        EDSScreenGrabberImage image;
        ASSERT_TRUE(image.mpSetProperties(QSize(c.width, 2), c.format));
        EXPECT_EQ(image.mfGetBytesPerLine(), c.bytesPerLine) << c.width;
        EXPECT_EQ(image.mfGetDepth(), c.depth);
        EXPECT_EQ(image.mfGetByteCount(), c.bytesPerLine * 2);
    }

    EDSScreenGrabberImage image;
    ASSERT_TRUE(image.mpSetProperties(QSize(0, 0), QImage::Format_ARGB32));
    // A 0 x 0 image needs no bytes, so no buffer is allocated.
    EXPECT_EQ(image.mfGetBuffer(), nullptr); // nothing to hold
    ASSERT_TRUE(image.mpSetProperties(QSize(4, 4), QImage::Format_RGB32));
    unsigned char* buffer = image.mfGetBuffer();
    // Fills all 64 bytes of the 4 x 4 RGB32 image to see what shrinking keeps.
    std::memset(buffer, 0x5a, 64);
    ASSERT_TRUE(image.mpSetProperties(QSize(2, 2), QImage::Format_RGB32));
    EXPECT_EQ(image.mfGetBuffer(), buffer); // shrinking keeps buffer and bytes
    EXPECT_EQ(buffer[63], 0x5a);
    // Row 1 of a 2-pixel-wide RGB32 image starts 2*4 = 8 bytes in.
    EXPECT_EQ(image.mfGetScanLine(1), buffer + 8);
    image.mpClear(); // the whole capacity, not just the current size
    EXPECT_EQ(buffer[63], 0);
    // The QImage has the current 2 x 2 size, not the buffer's capacity.
    const QImage copy = image.mfCreateImage();
    EXPECT_EQ(copy.size(), QSize(2, 2));
}

TEST(EDSScreenGrabberImageTest, TimestampComesFromTheOwnersFunction)
{
    // The function gets the pointer passed with it and increments through it: 41 becomes 42, which
    // is returned and stored as the timestamp.
    unsigned long long ticks = 41;
    EDSScreenGrabberImage image(
        7, [](void* user) { return ++*static_cast<unsigned long long*>(user); }, &ticks);
    EXPECT_EQ(image.mfGetID(), 7);
    EXPECT_EQ(image.mfUpdateTimestamp(), 42u);
    EXPECT_EQ(image.mfGetTimestamp(), 42u);
    EDSScreenGrabberImage plain;
    // With no function the timestamp is 0.
    EXPECT_EQ(plain.mfUpdateTimestamp(), 0u);
}

namespace
{
// Reports its own destruction.
class Tracked : public EDSScreenGrabberDataBase
{
public:
    // Sets the caller's flag in its destructor, so the test sees when the last reference frees the
    // data.
    explicit Tracked(bool* gone) : EDSScreenGrabberDataBase(1), m_gone(gone) { }
    ~Tracked() override { *m_gone = true; }

private:
    bool* m_gone;
};
} // namespace

TEST(EDSScreenGrabberDataWrapperTest, CopiesCountGenerationsAndTheLastReleaseFrees)
{
    bool gone = false;
    Tracked* data = new Tracked(&gone);
    {
        EDSScreenGrabberDataWrapper grabber(QStringLiteral("Grabber"), data);
        // The first holder is generation 00, and each copy is one past its source, so copies of
        // grabber are 01 and a copy of first is 02.
        EXPECT_EQ(grabber.mfGetHolderName(), "Grabber_00");
        // A single holder does not count as in use.
        EXPECT_FALSE(data->mfIsInUse());
        EDSScreenGrabberDataWrapper first(grabber);
        EDSScreenGrabberDataWrapper second(grabber);
        EDSScreenGrabberDataWrapper grandchild(first);
        EXPECT_EQ(first.mfGetHolderName(), "Grabber_01");
        EXPECT_EQ(grandchild.mfGetHolderName(), "Grabber_02");
        EXPECT_TRUE(data->mfIsInUse());
        // Every holder is listed, so the two 01 copies appear twice.
        EXPECT_EQ(data->mfGetLockers(), (QStringList{"Grabber_00", "Grabber_01", "Grabber_01", "Grabber_02"}));
        // Self-assignment must not release and re-add its reference, so the count stays at 4.
        grandchild = grandchild; // no change
        EXPECT_EQ(data->mfGetRefCount(), 4);
        EDSScreenGrabberDataWrapper empty;
        // Assignment names the target like a copy of first, 02, and adds a fifth reference.
        empty = first;
        EXPECT_EQ(empty.mfGetHolderName(), "Grabber_02");
        EXPECT_EQ(data->mfGetRefCount(), 5);
    }
    // All five wrappers have left scope; the last release deleted the data, and its destructor set
    // the flag.
    EXPECT_TRUE(gone);
}

TEST(EDSCursorTest, CopiesCarryTheShapeAndWrappersFreeTheLastReference)
{
    EDSCursor* cursor = new EDSCursor;
    cursor->mvValid = true;
    cursor->mvID = 9;
    cursor->mvHotSpotX = 3;
    {
        EDSCursorWrapper a(cursor);
        EDSCursorWrapper b(a);
        EDSCursorWrapper c;
        c = b;
        // Three wrappers give three references; the default-built one held none until assigned.
        EXPECT_EQ(cursor->mfGetRefCount(), 3);
        // A plain EDSCursor copy carries the id, hotspot and validity.
        const EDSCursor copy(*cursor);
        EXPECT_EQ(copy.mvID, 9u);
        EXPECT_EQ(copy.mvHotSpotX, 3);
        EXPECT_TRUE(copy.mvValid);
    }
    // The wrappers have released the cursor; ASan reports a leak or a double free.
}
