#pragma once

// What ThreadSanitizer is told to leave alone in every test program, those
// with a main of their own included.
//
// Qt's threads, mutexes, wait conditions and event queue live in the
// uninstrumented Qt library: ThreadSanitizer cannot see their hand-overs and
// reports every queued signal and QThread::wait() as a race. Reports with a
// Qt (or GLib event loop) frame in either stack are therefore suppressed;
// code that must be checked under ThreadSanitizer synchronises with the
// standard library. libdbus (under the Avahi client) keeps its own lock
// discipline, which ThreadSanitizer reads as lock-order inversions.
constexpr const char kTsanSuppressions[] =
    "race:libQt5Core.so\n"
    "race:libglib-2.0.so\n"
    "deadlock:libdbus-1.so\n"
    // Qt's image data (shared, and scaled on Qt's pool threads) and the
    // sound library's message buffers (recycled through its own lock-free
    // lists) are likewise synchronised inside those libraries.
    "race:libQt5Gui.so\n"
    "race:libpulse.so\n"
    "race:libpulsecommon\n"
    // The network access manager hands requests, proxies and replies to its
    // own HTTP thread through Qt's implicitly shared data.
    "race:libQt5Network.so\n"
    // Qt's D-Bus module hands each message between its connection thread and
    // the caller's through libdbus, whose locks and reference counts are
    // likewise out of sight.
    "race:libQt5DBus.so\n"
    "race:libdbus-1.so\n"
    // GLib's D-Bus worker thread (under the secret store's client) takes
    // every message from the caller through GIO's own locked queues.
    "race:libgio-2.0.so\n"
    // The QML scene's render thread takes the scene from the window's thread
    // under Qt Quick's own locks.
    "race:libQt5Quick.so\n";
