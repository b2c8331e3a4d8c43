/*
 * Grabs a display through a platform screen grabber into grabber images, paints the current mouse
 * cursor into them, and keeps class-wide settings under one mutex. mfGrabScreen picks the display
 * with grabDisplay and either copies the requested rectangle or clears the image. When the mouse
 * is embedded, mpUpdateCurrentCursor refreshes the cursor before mpPaintMouseOnScreenGrabberImage
 * draws it. The instance caches the cursor shape, its hot spot and an ID derived from them between
 * polls.
 */
#include "capture/EDSDesktop.h"

#include "capture/CaptureLog.h"
#include "capture/EDSUtils.h"
#include "common/SystemUtils.h"

#include <QPainter>

#include <mutex>

// Class-wide mode flag, read by every instance on each grab and by the static geometry queries.
std::atomic<bool> EDSDesktop::mvExtDesktopForced{false};

namespace
{
struct ClassSettings
{
    std::mutex lock;
    std::string displayName;
    QColor color = Qt::blue;
    QString text;
    QString contentType = QStringLiteral("static");
    int resoWidth = 800;
    int resoHeight = 600;
};

// A function-local static, built on first use; its mutex guards every field.
ClassSettings& settings()
{
    static ClassSettings s;
    return s;
}
} // namespace

// A null grabber is allowed: every grab then clears the image, and no cursor is found.
EDSDesktop::EDSDesktop() : mvGrabber(PlatformScreenGrabber::open(smfGetDisplayName()))
{
    CAPTURE_LOG(LogDebug) << "EDSDesktop::EDSDesktop()";
    if (!mvGrabber)
        CAPTURE_LOG(LogWarn) << "EDSDesktop: no display to grab: frames stay black";
}

EDSDesktop::~EDSDesktop() = default;

void EDSDesktop::smpSetDisplayName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(settings().lock);
    settings().displayName = name;
}

std::string EDSDesktop::smfGetDisplayName()
{
    std::lock_guard<std::mutex> lock(settings().lock);
    return settings().displayName;
}

void EDSDesktop::mfSetExtendDisplay(bool extend)
{
    mvExtDesktopForced = extend;
}

bool EDSDesktop::mfIsExtendDisplay()
{
    return mvExtDesktopForced;
}

void EDSDesktop::mfGetOSVersion(unsigned* major, unsigned* minor, unsigned* fix)
{
    int ma = 0, mi = 0;
    // GetOSVersion reports success with 0; otherwise every part is 0. The fix part is always 0.
    const bool known = GetOSVersion(ma, mi) == 0;
    if (major)
        *major = known ? unsigned(ma) : 0;
    if (minor)
        *minor = known ? unsigned(mi) : 0;
    if (fix)
        *fix = 0;
}

// The second display is taken only in extended mode with exactly two displays; otherwise the first
// is used, so extended mode with three displays grabs the first. Returns false without displays or
// with a zero-sized display.
bool EDSDesktop::grabDisplay(PlatformScreenGrabber& grabber, DisplayArea& out, bool extended)
{
    const std::vector<DisplayArea> displays = grabber.displays();
    if (displays.empty())
        return false;
    out = extended && displays.size() == 2 ? displays[1] : displays.front();
    return out.width > 0 && out.height > 0;
}

QRect EDSDesktop::mfGetScreenGeometryForMode(bool extended)
{
    // Opens a new grabber on each call, so the query needs no instance. Without a display the
    // returned rectangle has width and height 0 and is invalid.
    std::unique_ptr<PlatformScreenGrabber> grabber = PlatformScreenGrabber::open(smfGetDisplayName());
    DisplayArea area;
    if (!grabber || !grabDisplay(*grabber, area, extended))
        return QRect(QPoint(0, 0), QPoint(-1, -1));
    // X displays report device pixels already: no backing scale applies.
    return QRect(0, 0, area.width, area.height);
}

QRect EDSDesktop::mfGetPrimaryScreenGeometry()
{
    return mfGetScreenGeometryForMode(mvExtDesktopForced);
}

QRect EDSDesktop::mfGetScreenGeometry(int)
{
    CAPTURE_LOG(LogDebug)
        << "WARNING: mfGetScreenGeometry is not implemented yet for MAC, defaulting to mfGetPrimaryScreenGeometry";
    return mfGetPrimaryScreenGeometry();
}

// Always returns true; a failure shows as a cleared image. The image takes the rectangle's size in
// RGB32, and the rectangle is relative to the chosen display, so the grab is shifted by that
// display's origin.
bool EDSDesktop::mfGrabScreen(const QRect& rect, bool, EDSScreenGrabberImage* image)
{
    if (!image)
        return true;
    const int width = rect.width(), height = rect.height();
    if (!image->mpSetProperties(QSize(width, height), QImage::Format_RGB32) || !image->mfGetBuffer())
        return true;
    DisplayArea area;
    // A rectangle that leaves the display gives a black picture, as a failed grab does.
    const bool inside = mvGrabber && grabDisplay(*mvGrabber, area, mvExtDesktopForced) && rect.left() >= 0 &&
        rect.top() >= 0 && rect.left() + width <= area.width && rect.top() + height <= area.height;
    // Short-circuiting skips the grab, and so the null grabber, whenever inside is false.
    if (!inside ||
        !mvGrabber->grab(area.x + rect.left(), area.y + rect.top(), width, height, image->mfGetBuffer(),
                         image->mfGetBytesPerLine()))
        image->mpClear();
    return true;
}

bool EDSDesktop::mfGrabScreen(const QRect& rect, bool captureAlphaBlending, EDSScreenGrabberImage* image,
                              bool embedMouse)
{
    // The grab's result is ignored. The cursor is polled again before painting, so a changed shape
    // is drawn.
    mfGrabScreen(rect, captureAlphaBlending, image);
    if (embedMouse) {
        mpUpdateCurrentCursor();
        mpPaintMouseOnScreenGrabberImage(image);
    }
    return true;
}

bool EDSDesktop::mfGrabScreen(const QRect& rect, bool captureAlphaBlending, QRegion*, bool& changed,
                              EDSScreenGrabberImage* image)
{
    changed = false;
    return mfGrabScreen(rect, captureAlphaBlending, image);
}

bool EDSDesktop::mfGrabScreenHelper(bool aCaptureAlphaBlending, bool aEmbedMouse, EDSScreenGrabberImage* apImage)
{
    if (apImage)
        apImage->mfUpdateTimestamp();
    return mfGrabScreen(mfGetPrimaryScreenGeometry(), aCaptureAlphaBlending, apImage, aEmbedMouse);
}

void EDSDesktop::mpUpdateCurrentCursor()
{
    if (mfGetCurrentCursor(mvCursorImage, mvHotSpotX, mvHotSpotY)) {
        // The shape's identity: its pixels and hot spot.
        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(mvCursorImage.constBits()),
                                                         int(mvCursorImage.sizeInBytes()));
        // The ID mixes a hash of the pixels with the hot spot, so the same shape gives the same ID
        // on every poll; 0 stands for no cursor. fromRawData wraps the image's bytes without
        // copying them.
        mvCursorID = uint(qHash(bytes, 0)) + uint(mvHotSpotX) + uint(mvHotSpotY);
    } else {
        mvCursorID = 0;
    }
    mvCursorPolled = true;
}

bool EDSDesktop::mfGetCurrentCursor(QImage& image, int& hotSpotX, int& hotSpotY)
{
    PlatformScreenGrabber::Cursor cursor;
    if (!mvGrabber || !mvGrabber->cursor(cursor))
        return false;
    // Rejects a cursor whose pixel list does not match its size before wrapping it.
    if (size_t(cursor.width) * size_t(cursor.height) != cursor.argb.size())
        return false;
    const QImage wrapped(reinterpret_cast<const uchar*>(cursor.argb.data()), cursor.width, cursor.height,
                         cursor.width * 4, QImage::Format_ARGB32_Premultiplied);
    // The wrapper only borrows cursor.argb, which goes away on return, so the image kept is a deep
    // copy.
    QImage copy = wrapped.copy();
    if (copy.isNull())
        return false;
    // Cursor and desktop share one pixel density here: no scaling.
    image = copy;
    hotSpotX = cursor.hotX;
    hotSpotY = cursor.hotY;
    return true;
}

bool EDSDesktop::mfGetMouseInformation(int& x, int& y, unsigned& cursorID)
{
    // Only the first call polls; later calls report the ID from the last poll, which grabs that
    // embed the mouse refresh. The position is in the grabber's coordinates, or (0, 0) without a
    // grabber.
    if (!mvCursorPolled)
        mpUpdateCurrentCursor();
    x = y = 0;
    if (mvGrabber)
        mvGrabber->pointerPosition(x, y);
    cursorID = mvCursorID;
    return true;
}

bool EDSDesktop::mfGetCursor(unsigned cursorID, EDSCursor& cursor)
{
    if (cursorID == 0) {
        cursor.mvValid = false;
        cursor.mvID = 0;
        return true;
    }
    // Only the last polled shape is held, so any other nonzero ID fails. Only the colour image and
    // its fields are set; the masks keep whatever the caller's cursor held.
    if (cursorID != mvCursorID)
        return false;
    cursor.mvColorImage = mvCursorImage;
    cursor.mvHotSpotX = mvHotSpotX;
    cursor.mvHotSpotY = mvHotSpotY;
    cursor.mvValid = true;
    cursor.mvID = cursorID;
    cursor.mvColor = true;
    return true;
}

bool EDSDesktop::mpPaintMouseOnScreenGrabberImage(EDSScreenGrabberImage* image)
{
    if (!image || !image->mfGetBuffer() || !mvGrabber)
        return false;
    int x = 0, y = 0;
    unsigned id = 0;
    mfGetMouseInformation(x, y, id);
    DisplayArea area;
    if (!grabDisplay(*mvGrabber, area, mvExtDesktopForced))
        return false;
    // During extended sharing a pointer on another display shows no cursor.
    if (mvExtDesktopForced && mvGrabber->displays().size() == 2 &&
        (x < area.x || x >= area.x + area.width || y < area.y || y >= area.y + area.height))
        return false;
    // Converts the pointer to display-relative coordinates, then subtracts the hot spot. Example:
    // a display at x 1920, a pointer at (2000, 100) and a hot spot of (4, 4) draw at (76, 96).
    x -= area.x;
    y -= area.y;
    EDSCursor cursor;
    if (!mfGetCursor(id, cursor) || !cursor.mvValid)
        return false;
    x -= cursor.mvHotSpotX;
    y -= cursor.mvHotSpotY;

    // Wraps the grabber buffer without copying it, so painting writes straight into the image.
    QImage target(image->mfGetBuffer(), image->mfGetWidth(), image->mfGetHeight(), int(image->mfGetBytesPerLine()),
                  QImage::Format_RGB32);
    QPainter painter(&target);
    // A cursor from mfGetCursor carries no masks, so only the plain colour draw runs here; the
    // mask paths handle cursors that have an AND mask or an XOR image.
    const bool haveMask = !cursor.mvAndMask.isNull();
    QImage maskImage;
    if (haveMask)
        maskImage = cursor.mvAndMask.createMaskFromColor(QColor(Qt::white).rgba(), Qt::MaskInColor);
    if (haveMask) {
        QImage andImage = cursor.mvAndMask.convertToFormat(QImage::Format_ARGB32);
        gpApplyMask(andImage, maskImage);
        painter.drawImage(x, y, andImage);
    }
    if (!cursor.mvColorImage.isNull()) {
        if (haveMask) {
            QImage colour = cursor.mvColorImage.convertToFormat(QImage::Format_ARGB32);
            gpApplyMask(colour, maskImage);
            painter.drawImage(x, y, colour);
        } else {
            painter.drawImage(x, y, cursor.mvColorImage);
        }
    }
    if (!cursor.mvXorImage.isNull()) {
        if (haveMask) {
            // XORs against the picture, then restores source-over for any later drawing.
            painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            painter.drawImage(x, y, cursor.mvXorImage.convertToFormat(QImage::Format_ARGB32));
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            painter.drawImage(x, y, cursor.mvXorImage);
        }
    }
    painter.end();
    return true;
}

void EDSDesktop::smpSetOSColor(const QColor& color)
{
    std::lock_guard<std::mutex> lock(settings().lock);
    settings().color = color;
}

void EDSDesktop::smpSetOSText(const QString& text)
{
    std::lock_guard<std::mutex> lock(settings().lock);
    settings().text = text;
}

void EDSDesktop::smpSetOSContentType(const QString& type)
{
    // Any other value is ignored and leaves the content type unchanged.
    if (type != QLatin1String("dynamic") && type != QLatin1String("static"))
        return;
    std::lock_guard<std::mutex> lock(settings().lock);
    settings().contentType = type;
}

QString EDSDesktop::smfGetOSContentType()
{
    std::lock_guard<std::mutex> lock(settings().lock);
    return settings().contentType;
}

void EDSDesktop::smpSetOSResolution(int width, int height)
{
    std::lock_guard<std::mutex> lock(settings().lock);
    settings().resoWidth = width;
    settings().resoHeight = height;
}
