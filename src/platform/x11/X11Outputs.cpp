/*
 * Builds the list of screen rectangles for capture and input code from RandR queries on a
 * connection the caller supplies. Each output that drives a CRTC with a mode becomes one
 * rectangle, and the primary output is moved to the front. When the server speaks RandR 1.5 or
 * later, monitors backed by no output are added after the outputs. Without RandR, or when nothing
 * usable is reported, a single rectangle covers the default screen, so the result is never empty.
 */
#include "platform/x11/X11Outputs.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

namespace x11
{
std::vector<OutputRect> activeOutputs(Display* dpy)
{
    const Window root = DefaultRootWindow(dpy);
    std::vector<OutputRect> result;
    int eventBase = 0, errorBase = 0;
    // Without RandR the block is skipped and only the root fallback below applies.
    if (XRRQueryExtension(dpy, &eventBase, &errorBase)) {
        std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)> resources(
            XRRGetScreenResourcesCurrent(dpy, root), XRRFreeScreenResources);
        const RROutput primary = XRRGetOutputPrimary(dpy, root);
        // A null resources pointer ends the loop at once; the list then holds only the monitors
        // found below.
        for (int i = 0; resources && i < resources->noutput; ++i) {
            std::unique_ptr<XRROutputInfo, decltype(&XRRFreeOutputInfo)> output(
                XRRGetOutputInfo(dpy, resources.get(), resources->outputs[i]), XRRFreeOutputInfo);
            // A connected output with no CRTC is switched off, so skipping it keeps zero-sized
            // rectangles out.
            if (!output || output->connection == RR_Disconnected || output->crtc == 0)
                continue;
            std::unique_ptr<XRRCrtcInfo, decltype(&XRRFreeCrtcInfo)> crtc(
                XRRGetCrtcInfo(dpy, resources.get(), output->crtc), XRRFreeCrtcInfo);
            if (!crtc || crtc->mode == 0 || crtc->width == 0 || crtc->height == 0)
                continue;
            OutputRect r{uint32_t(resources->outputs[i]), crtc->x, crtc->y, int(crtc->width), int(crtc->height)};
            // Inserting at the front keeps the primary first even when it comes late in the output
            // list: outputs A then B, with B primary, give B, A.
            if (resources->outputs[i] == primary)
                result.insert(result.begin(), r);
            else
                result.push_back(r);
        }
        // Monitors without an output of their own: the virtual displays that
        // extend the desktop. Identified by their name atom.
        int major = 0, minor = 0;
        // XRRGetMonitors needs protocol 1.5, so a 1.4 server lists outputs only.
        if (XRRQueryVersion(dpy, &major, &minor) && (major > 1 || (major == 1 && minor >= 5))) {
            int count = 0;
            XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count);
            for (int i = 0; monitors && i < count; ++i) {
                // Monitors with outputs were already added through their CRTCs, so only
                // output-less ones count here; their id is the monitor's name atom.
                if (monitors[i].noutput > 0 || monitors[i].width <= 0 || monitors[i].height <= 0)
                    continue;
                result.push_back(
                    {uint32_t(monitors[i].name), monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
            }
            if (monitors)
                XRRFreeMonitors(monitors);
        }
    }
    if (result.empty()) {
        const int screen = DefaultScreen(dpy);
        result.push_back({uint32_t(root), 0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)});
    }
    return result;
}
} // namespace x11
