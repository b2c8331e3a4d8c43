/*
 * Captures one display of a portal session from PipeWire on a thread of its own and hands scaled
 * frames to the handler. start() launches run(), which waits for the session to settle; capture()
 * then builds a loop, context, core and stream, negotiates the format, and turns the loop until
 * stop, failure or session end. PipeWire's callbacks (onFormat, onProcess, onStateChanged,
 * onCoreError) run inside pw_loop_iterate on that thread and share its unlocked state; only
 * m_stopRequested and m_ended are guarded by m_mutex. onProcess copies the newest buffer into a
 * pooled surface at once, and deliverDue sends it when the pacer allows, drawing the pointer first
 * when the session sends it as metadata.
 */
#include "platform/portal/PipeWireDisplayStream.h"

#include "common/ICLoggerModel.h"
#include "platform/portal/PortalSession.h"

#include <libyuv/scale_argb.h>
#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace
{
// How long one turn of the loop waits for PipeWire before looking at the
// stop flag and the session again.
constexpr int kLoopTurnMs = 20;
// Largest width or height offered in the format request and accepted from the negotiated format;
// onFormat fails the stream above it.
constexpr int kMaxSide = 16384;
// Asked for when the portal does not say the screen's size.
constexpr int kDefaultWidth = 1920, kDefaultHeight = 1080;
// Cursor meta blocks: room for a usual pointer, up to the largest we draw.
constexpr int kCursorSide = 64;

// Shorthand for a log stream of the given level from the logger singleton.
ICLoggerStream log(ICLoggerModel::ICLoggerModelLogLevel level)
{
    return ICLoggerModel::smfGetInstance()->mfLog(level);
}

void initPipeWire()
{
    // pw_init runs once per process, however many streams are built and on whichever threads.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Trampolines from PipeWire's C callbacks: data is the PipeWireDisplayStream passed to the
// add_listener calls in capture(). The old state is ignored.
void stateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    static_cast<PipeWireDisplayStream*>(data)->onStateChanged(int(state), error);
}

// Only the negotiated format is handled; other param ids pass unread.
void paramChanged(void* data, uint32_t id, const spa_pod* param)
{
    if (id == SPA_PARAM_Format)
        static_cast<PipeWireDisplayStream*>(data)->onFormat(param);
}

void process(void* data)
{
    static_cast<PipeWireDisplayStream*>(data)->onProcess();
}

// Forwards core errors; the sequence number is not used.
void coreError(void* data, uint32_t id, int seq, int res, const char* message)
{
    (void)seq;
    static_cast<PipeWireDisplayStream*>(data)->onCoreError(id, res, message);
}

// The event tables are built once and kept in static storage because PipeWire keeps pointers to
// them for as long as a listener is added.
pw_stream_events makeStreamEvents()
{
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = stateChanged;
    events.param_changed = paramChanged;
    events.process = process;
    return events;
}

pw_core_events makeCoreEvents()
{
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = coreError;
    return events;
}

const pw_stream_events kStreamEvents = makeStreamEvents();
const pw_core_events kCoreEvents = makeCoreEvents();

// A DMA-BUF the stream did not map: mapped here for one read.
class DmaBufMapping
{
public:
    // Maps the buffer read-only up to the map offset plus maxsize; if mmap fails, data() stays
    // null and the destructor does nothing.
    DmaBufMapping(int fd, size_t size) : m_fd(fd), m_size(size)
    {
        m_data = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (m_data == MAP_FAILED) {
            m_data = nullptr;
            return;
        }
        // The sync start brackets the CPU read so the buffer's contents are coherent while read;
        // the matching end runs in the destructor before unmapping.
        dma_buf_sync sync{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
        ioctl(m_fd, DMA_BUF_IOCTL_SYNC, &sync);
    }
    ~DmaBufMapping()
    {
        if (!m_data)
            return;
        dma_buf_sync sync{DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ};
        ioctl(m_fd, DMA_BUF_IOCTL_SYNC, &sync);
        munmap(m_data, m_size);
    }
    const uint8_t* data() const { return static_cast<const uint8_t*>(m_data); }

private:
    int m_fd;
    size_t m_size;
    void* m_data = nullptr;
};
} // namespace

// The pacer's minimum interval comes from the properties in microseconds; PipeWire is initialised
// here, before any capture thread starts.
PipeWireDisplayStream::PipeWireDisplayStream(std::shared_ptr<PortalSession> session, uint32_t display, int outWidth,
                                             int outHeight, const Properties& properties, FrameHandler handler)
    : m_session(std::move(session)), m_display(display), m_outWidth(outWidth), m_outHeight(outHeight),
      m_properties(properties), m_handler(std::move(handler)),
      m_pacer(std::chrono::microseconds(properties.minimumIntervalUs))
{
    initPipeWire();
}

// stop() only sets the flag; the join waits for run() to notice it within one loop turn or one 50
// ms session wait, and for its final Stopped.
PipeWireDisplayStream::~PipeWireDisplayStream()
{
    stop();
    if (m_thread.joinable())
        m_thread.join();
}

// Returns 2 when the session is neither pending nor ready or the thread cannot start, and 0 when a
// capture is started or one is already running with no stop or end pending.
int PipeWireDisplayStream::start()
{
    const PortalSession::State state = m_session->state();
    if (state != PortalSession::State::Pending && state != PortalSession::State::Ready)
        return 2;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_thread.joinable() && !m_stopRequested && !m_ended)
        return 0;
    // A finishing thread is joined with the lock released, because run() takes m_mutex to set
    // m_ended at its end and would otherwise block forever.
    if (m_thread.joinable()) {
        // A stop, or an end of its own (the node went away), is on its way
        // out; its thread ends without waiting on us.
        lock.unlock();
        m_thread.join();
        lock.lock();
    }
    // Both flags are reset before the new thread starts so it does not see the previous run's stop
    // or end.
    m_stopRequested = false;
    m_ended = false;
    try {
        m_thread = std::thread(&PipeWireDisplayStream::run, this);
    } catch (const std::system_error& e) {
        log(ICLoggerModel::LogError) << "PipeWireDisplayStream: cannot start thread: " << e.what();
        return 2;
    }
    return 0;
}

// Asynchronous: the thread sees the flag at its next check, and the handler then gets Stopped.
void PipeWireDisplayStream::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopRequested = true;
}

void PipeWireDisplayStream::run()
{
    // The name fits the 15-character limit Linux puts on thread names.
    pthread_setname_np(pthread_self(), "PwDisplayStrm");
    try {
        // The presenter may still be choosing what to share.
        PortalSession::State state = PortalSession::State::Pending;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopRequested)
                    break;
            }
            // Waits at most 50 ms at a time so a stop while the presenter is still choosing is
            // seen quickly.
            state = m_session->waitSettled(std::chrono::milliseconds(50));
            if (state != PortalSession::State::Pending)
                break;
        }
        // Still Pending here means a stop came first and needs no warning; any other state that is
        // not Ready is logged.
        if (state == PortalSession::State::Ready)
            capture();
        else if (state != PortalSession::State::Pending)
            log(ICLoggerModel::LogWarn) << "PipeWireDisplayStream: no capture, the session is "
                                        << PortalSession::stateName(state);
    } catch (const std::exception& e) {
        log(ICLoggerModel::LogError) << "PipeWireDisplayStream: capture thread failed: " << e.what();
    }
    // Stopped is sent once per run on every path out, also after an exception; m_ended then tells
    // start() the thread is finishing.
    m_handler(FrameStatus::Stopped, nullptr);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
}

void PipeWireDisplayStream::capture()
{
    // The streams are copied and m_display counts from 1: display 2 picks streams[1], while 0 or a
    // number past the count ends capture with an error.
    const std::vector<PortalSession::Stream> streams = m_session->streams();
    if (m_display < 1 || m_display > streams.size()) {
        log(ICLoggerModel::LogError) << "PipeWireDisplayStream: the session has no display " << m_display;
        return;
    }
    const PortalSession::Stream source = streams[m_display - 1];
    m_nodeId = source.nodeId;
    // A negative descriptor ends the capture quietly here; run() still sends Stopped.
    const int fd = m_session->openPipeWireRemote();
    if (fd < 0)
        return;
    pw_loop* loop = pw_loop_new(nullptr);
    pw_context* context = loop ? pw_context_new(loop, nullptr, 0) : nullptr;
    // The core owns the descriptor from here on, also when it fails.
    pw_core* core = context ? pw_context_connect_fd(context, fd, nullptr, 0) : nullptr;
    if (!core) {
        log(ICLoggerModel::LogError) << "PipeWireDisplayStream: cannot reach the PipeWire remote";
        // The descriptor is closed here only when pw_context_connect_fd was never called; once it
        // was, the core owns it.
        if (!context)
            ::close(fd);
        if (context)
            pw_context_destroy(context);
        if (loop)
            pw_loop_destroy(loop);
        return;
    }
    spa_hook coreListener{};
    pw_core_add_listener(core, &coreListener, &kCoreEvents, this);
    // Per-run state is reset because start() may reuse this object after an earlier capture; the
    // counters are cumulative, so their present values are kept to log only this run's share.
    m_failed = false;
    m_streaming = false;
    m_width = m_height = 0;
    m_pending.reset();
    m_pointerOnly = false;
    m_pacer.reset();
    m_cursorMeta = m_properties.showCursor && m_session->cursorMetadata();
    m_cursorMoved = false;
    m_cursor = PortalCursor();
    m_picture.clear();
    const uint64_t seenBefore = m_buffersSeen, skippedBefore = m_buffersSkipped, replacedBefore = m_framesReplaced,
                   deliveredBefore = m_framesDelivered;
    m_firstBuffer = m_lastBuffer = std::chrono::steady_clock::time_point();
    m_stream = pw_stream_new(core, "Veylis screen capture",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    spa_hook streamListener{};
    if (m_stream) {
        pw_stream_add_listener(m_stream, &streamListener, &kStreamEvents, this);
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        // The preferred size is the portal's stream size, else 1920x1080, allowed from 1 to
        // kMaxSide per side; the rate is offered from 0 to 1000 fps with 30 preferred.
        spa_rectangle size{uint32_t(source.width > 0 ? source.width : kDefaultWidth),
                           uint32_t(source.height > 0 ? source.height : kDefaultHeight)};
        spa_rectangle minSize{1, 1}, maxSize{kMaxSide, kMaxSide};
        spa_fraction rate{30, 1}, minRate{0, 1}, maxRate{1000, 1};
        // In an SPA enum choice the first value is the default, so BGRx appears twice: once as the
        // preferred format, then among the alternatives with BGRA.
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)))};
        // MAP_BUFFERS asks PipeWire to map the buffers it can; a DMA-BUF left with no data pointer
        // is mapped in convert().
        const int res =
            pw_stream_connect(m_stream, PW_DIRECTION_INPUT, m_nodeId,
                              pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        // A failed connect still enters the loop, which leaves at once through m_failed and
        // reaches the common teardown.
        if (res < 0) {
            log(ICLoggerModel::LogError) << "PipeWireDisplayStream: cannot connect to node " << m_nodeId << ": "
                                         << spa_strerror(res);
            m_failed = true;
        }
    } else {
        m_failed = true;
    }

    // Each turn checks the stop flag, failure and session state, then lets PipeWire run its
    // callbacks for up to waitMs.
    pw_loop_enter(loop);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopRequested)
                break;
        }
        if (m_failed)
            break;
        if (m_session->state() != PortalSession::State::Ready) {
            // Ended by us (sharing or the program ends) is no fault.
            log(m_session->endRequested() ? ICLoggerModel::LogInfo : ICLoggerModel::LogWarn)
                << "PipeWireDisplayStream: the portal session ended";
            break;
        }
        // A copied frame waits for its turn, not for the loop's next one.
        int waitMs = kLoopTurnMs;
        // When a frame waits for its turn, the wait is cut to its due time rounded up by one
        // millisecond: 7.4 ms left gives 7 + 1 = 8 ms, 35 ms left is clamped to 20, and an overdue
        // frame gives 0.
        if (m_pacer.waiting()) {
            const auto left = m_pacer.dueAt() - std::chrono::steady_clock::now();
            waitMs = left <= std::chrono::steady_clock::duration::zero()
                ? 0
                : int(std::clamp<int64_t>(
                      std::chrono::duration_cast<std::chrono::microseconds>(left).count() / 1000 + 1, 0, kLoopTurnMs));
        }
        pw_loop_iterate(loop, waitMs);
        // Sends a frame whose turn came during the wait even when no new buffer arrived.
        deliverDue();
    }
    // Anything not yet due is dropped before teardown.
    m_pending.reset();
    m_pointerOnly = false;
    m_pacer.reset();
    if (m_stream) {
        // The flag makes the UNCONNECTED state this disconnect causes count as a normal stop in
        // onStateChanged.
        m_disconnecting = true;
        pw_stream_disconnect(m_stream);
        m_disconnecting = false;
        // The stream goes before the core, and each listener is removed before its object is
        // destroyed.
        spa_hook_remove(&streamListener);
        pw_stream_destroy(m_stream);
        m_stream = nullptr;
    }
    pw_loop_leave(loop);
    // What the portal sent against what went on, for telling a slow source
    // from frames lost on the way.
    if (m_buffersSeen > seenBefore)
        log(ICLoggerModel::LogInfo)
            << "PipeWireDisplayStream: node " << m_nodeId << " sent " << (m_buffersSeen - seenBefore) << " buffers in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(m_lastBuffer - m_firstBuffer).count() << " ms ("
            << (m_buffersSkipped - skippedBefore) << " reached too late), " << (m_framesDelivered - deliveredBefore)
            << " frames went on, " << (m_framesReplaced - replacedBefore) << " replaced before due";
    spa_hook_remove(&coreListener);
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_loop_destroy(loop);
}

// An UNCONNECTED caused by our own disconnect or an ended session is only logged. Otherwise an
// error ends capture, and so does UNCONNECTED once the stream had reached STREAMING; an
// UNCONNECTED before that does not.
void PipeWireDisplayStream::onStateChanged(int state, const char* error)
{
    if (state == PW_STREAM_STATE_STREAMING)
        m_streaming = true;
    if (state == PW_STREAM_STATE_UNCONNECTED && (m_disconnecting || m_session->endRequested())) {
        log(ICLoggerModel::LogInfo) << "PipeWireDisplayStream: the stream stopped";
        return;
    }
    if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && m_streaming)) {
        log(ICLoggerModel::LogWarn) << "PipeWireDisplayStream: the stream ended" << (error ? ": " : "")
                                    << (error ? error : "");
        m_failed = true;
    }
}

// Accepts only raw video in BGRx or BGRA with both sides from 1 to kMaxSide; anything else sets
// m_failed and the loop ends. On success it stores the size and answers with the buffer types it
// can read, plus a cursor meta block when pointer metadata is wanted.
void PipeWireDisplayStream::onFormat(const spa_pod* param)
{
    if (!param)
        return;
    spa_video_info_raw info{};
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0 ||
        (info.format != SPA_VIDEO_FORMAT_BGRx && info.format != SPA_VIDEO_FORMAT_BGRA) || info.size.width == 0 ||
        info.size.height == 0 || info.size.width > kMaxSide || info.size.height > kMaxSide) {
        log(ICLoggerModel::LogError) << "PipeWireDisplayStream: unusable stream format";
        m_failed = true;
        return;
    }
    m_width = int(info.size.width);
    m_height = int(info.size.height);
    log(ICLoggerModel::LogInfo) << "PipeWireDisplayStream: node " << m_nodeId << " streams " << m_width << "x"
                                << m_height;
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[2] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_DmaBuf))))};
    // params holds the buffer param and, only with cursor metadata, the meta param, so count is 1
    // or 2.
    uint32_t count = 1;
    // The meta size asked for is a block with a 64-pixel side, allowed from a 1-pixel bitmap up to
    // PortalCursor::kMaxSide.
    if (m_cursorMeta)
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(int(PortalCursor::metaSize(kCursorSide)), int(PortalCursor::metaSize(1)),
                                     int(PortalCursor::metaSize(PortalCursor::kMaxSide)))));
    pw_stream_update_params(m_stream, params, count);
}

void PipeWireDisplayStream::onProcess()
{
    // Only the newest buffer counts; older ones go straight back.
    pw_buffer* newest = nullptr;
    // Drains every queued buffer; each one but the last is handed back unread and counted as
    // skipped, so three queued buffers give 2 skipped and 1 kept.
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(m_stream)) {
        ++m_buffersSeen;
        m_lastBuffer = std::chrono::steady_clock::now();
        if (m_firstBuffer == std::chrono::steady_clock::time_point())
            m_firstBuffer = m_lastBuffer;
        // Every buffer's pointer counts, also of those we skip.
        readCursor(buffer);
        if (newest) {
            pw_stream_queue_buffer(m_stream, newest);
            ++m_buffersSkipped;
        }
        newest = buffer;
    }
    if (!newest)
        return;
    // Copied at once and the buffer given back: the portal has only a few,
    // and one kept until the frame is due leaves it short.
    std::shared_ptr<PlatformSurface> surface = freeSurface();
    // The buffer goes back right after the copy, whether or not the copy succeeded.
    const bool ok = convert(newest, *surface);
    pw_stream_queue_buffer(m_stream, newest);
    // A newer copy replaces one not yet due, which counts in m_framesReplaced, and the pacer is
    // offered its arrival time.
    if (ok) {
        if (m_pending)
            ++m_framesReplaced;
        m_pending = std::move(surface);
        m_pointerOnly = false;
        m_pacer.offer(std::chrono::steady_clock::now());
    } else if (m_cursorMeta && m_cursorMoved && !m_pending && !m_pointerOnly) {
        // With no usable picture but a moved pointer and nothing queued, a pointer-only update is
        // queued once; deliverDue redraws it over the last picture.
        m_pointerOnly = true;
        m_pacer.offer(std::chrono::steady_clock::now());
    }
    deliverDue();
}

// Only errors on the core object itself end capture; errors naming other objects are just logged.
void PipeWireDisplayStream::onCoreError(uint32_t id, int res, const char* message)
{
    log(ICLoggerModel::LogWarn) << "PipeWireDisplayStream: PipeWire error " << res << ": " << (message ? message : "");
    if (id == PW_ID_CORE)
        m_failed = true;
}

// Does nothing until something is pending and the pacer grants the turn at now. A frame's pixels
// are kept in m_picture before the pointer is drawn, so a later pointer-only update redraws onto
// the unmarked picture; the size check skips that redraw while no full frame has been kept.
void PipeWireDisplayStream::deliverDue()
{
    if ((!m_pending && !m_pointerOnly) || !m_pacer.take(std::chrono::steady_clock::now()))
        return;
    std::shared_ptr<PlatformSurface> surface = std::move(m_pending);
    m_pending.reset();
    m_pointerOnly = false;
    if (m_cursorMeta) {
        if (surface) {
            m_picture = surface->pixels;
        } else if (m_picture.size() == size_t(m_outWidth) * m_outHeight * 4) {
            // Only the pointer moved: the last picture, with the pointer anew.
            surface = freeSurface();
            surface->pixels = m_picture;
        }
        // The pointer is scaled into the picture's placement, and m_cursorMoved is cleared only
        // once it has been drawn.
        if (surface) {
            int x = 0, y = 0, width = 0, height = 0;
            placement(x, y, width, height);
            m_cursor.composite(*surface, m_width, m_height, x, y, width, height);
            m_cursorMoved = false;
        }
    }
    // A pointer-only update with no kept picture sends nothing.
    if (!surface)
        return;
    ++m_framesDelivered;
    m_handler(FrameStatus::Complete, surface);
}

// Reads only the first data plane and needs a negotiated size; returns false on a corrupted or
// empty chunk, a stride shorter than a row, or rows that would run past maxsize.
bool PipeWireDisplayStream::convert(pw_buffer* buffer, PlatformSurface& surface)
{
    spa_buffer* sb = buffer->buffer;
    if (!sb || sb->n_datas < 1 || m_width <= 0 || m_height <= 0)
        return false;
    const spa_data& d = sb->datas[0];
    if (!d.chunk || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) || d.chunk->size == 0)
        return false;
    const size_t rowBytes = size_t(m_width) * 4;
    // A zero stride is taken as tightly packed rows.
    const size_t stride = d.chunk->stride > 0 ? size_t(d.chunk->stride) : rowBytes;
    // The offset is wrapped into the buffer so the bounds check below starts inside it.
    const size_t offset = d.chunk->offset % std::max<uint32_t>(d.maxsize, 1);
    // For 1920x1080 with stride 7680 the check is offset + 7680 × 1079 + 7680 = offset +
    // 8,294,400, which must not pass maxsize.
    if (stride < rowBytes || offset + stride * (size_t(m_height) - 1) + rowBytes > d.maxsize)
        return false;
    std::unique_ptr<DmaBufMapping> mapping;
    const uint8_t* base = static_cast<const uint8_t*>(d.data);
    // A DMA-BUF with no data pointer is mapped here from the start of the file so mapoffset can be
    // added; the mapping lasts until this function returns.
    if (!base && d.type == SPA_DATA_DmaBuf && d.fd >= 0) {
        mapping = std::make_unique<DmaBufMapping>(int(d.fd), size_t(d.mapoffset) + d.maxsize);
        base = mapping->data() ? mapping->data() + d.mapoffset : nullptr;
    }
    if (!base)
        return false;
    const uint8_t* src = base + offset;

    int dstX = 0, dstY = 0, dstW = m_outWidth, dstH = m_outHeight;
    placement(dstX, dstY, dstW, dstH);
    // Pooled surfaces keep old pixels, so with a kept aspect ratio the whole surface is cleared
    // first; only the placed part is written below.
    if (m_properties.preserveAspectRatio)
        std::fill(surface.pixels.begin(), surface.pixels.end(), 0);
    uint8_t* dst = surface.pixels.data() + size_t(dstY) * surface.bytesPerRow + size_t(dstX) * 4;
    // ARGBScale copies and scales bilinearly in one pass, from the source stride into the
    // surface's rows.
    libyuv::ARGBScale(src, int(stride), m_width, m_height, dst, surface.bytesPerRow, dstW, dstH,
                      libyuv::kFilterBilinear);
    // BGRx leaves the fourth byte undefined: made opaque where a consumer reads it.
    for (int y = 0; m_properties.opaque && y < dstH; ++y) {
        // Only the written rectangle is made opaque; bars cleared above keep alpha 0.
        uint8_t* row = dst + size_t(y) * surface.bytesPerRow;
        for (int x = 0; x < dstW; ++x)
            row[x * 4 + 3] = 0xff;
    }
    return true;
}

// Fits the negotiated picture into the output centred, keeping its ratio; without that property,
// or before a size is known, the whole output is used. Ratios are compared by 64-bit cross
// products: 1920x1200 into 1280x720 gives 1280 × 1200 > 720 × 1920, so width = 720 × 1920 / 1200 =
// 1152 and x = (1280 − 1152) / 2 = 64.
void PipeWireDisplayStream::placement(int& x, int& y, int& width, int& height) const
{
    x = 0, y = 0, width = m_outWidth, height = m_outHeight;
    if (!m_properties.preserveAspectRatio || m_width <= 0 || m_height <= 0)
        return;
    if (int64_t(m_outWidth) * m_height > int64_t(m_outHeight) * m_width) {
        width = std::max(1, int(int64_t(m_outHeight) * m_width / m_height));
        x = (m_outWidth - width) / 2;
    } else {
        height = std::max(1, int(int64_t(m_outWidth) * m_height / m_width));
        y = (m_outHeight - height) / 2;
    }
}

// Called for every dequeued buffer; marks a move only when the metadata changed the position or
// the picture.
void PipeWireDisplayStream::readCursor(pw_buffer* buffer)
{
    if (!m_cursorMeta || !buffer->buffer)
        return;
    spa_meta* meta = spa_buffer_find_meta(buffer->buffer, SPA_META_Cursor);
    if (meta && meta->data && m_cursor.update(meta->data, meta->size))
        m_cursorMoved = true;
}

// A surface whose only owner is the pool is reused, while those a consumer still holds stay
// untouched. The pool grows to three; past that each new surface is unpooled and is freed once its
// consumer drops it.
std::shared_ptr<PlatformSurface> PipeWireDisplayStream::freeSurface()
{
    // A surface still held by a consumer is never written again.
    for (const auto& surface : m_surfaces)
        if (surface.use_count() == 1)
            return surface;
    auto surface = std::make_shared<PlatformSurface>();
    surface->width = m_outWidth;
    surface->height = m_outHeight;
    surface->bytesPerRow = m_outWidth * 4;
    surface->pixels.assign(size_t(m_outWidth) * m_outHeight * 4, 0);
    if (m_surfaces.size() < 3)
        m_surfaces.push_back(surface);
    return surface;
}
