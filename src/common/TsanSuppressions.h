#pragma once

// What ThreadSanitizer leaves alone, in the program and in every test
// program: each entry names a function of the toolkit or a library that is
// not ours, never a whole library of ours or of the toolkit, so a race in our
// code is reported even when one side of it runs under a Qt slot or timer.
// A hand-over the tool cannot see in our own code (a QThread::wait, a queued
// call) is made visible with a mutex or an atomic, not listed here.
constexpr const char kTsanSuppressions[] =
    // The X connection's library reads replies and events on whichever thread
    // asks, under its own lock around its socket.
    "race:libxcb.so\n"
    // The platform plugin's event reader thread hands X events to the window
    // thread through its own locked queue.
    "race:libQt5XcbQpa.so\n"
    // Mesa's software renderer rasterises on its own worker threads.
    "race:swrast_dri.so\n"
    // The XML list model's plugin parses its source on a worker thread of its
    // own and hands the rows back under its own lock.
    "race:libqmlxmllistmodelplugin.so\n"
    // The C library sets its time-zone state under its own internal lock
    // (every local-time call goes through it).
    "race:tzset_internal\n"
    // libdbus (under the Avahi client and Qt's D-Bus module) keeps its own
    // lock discipline and reference counts, read as races and lock-order
    // inversions.
    "race:libdbus-1.so\n"
    "deadlock:libdbus-1.so\n"
    // GLib's D-Bus worker thread (under the secret store's client) takes
    // every message from the caller through GIO's own locked queues.
    "race:libgio-2.0.so\n"
    // GLib's event loop under Qt's dispatcher wakes a thread through its own
    // eventfd and frees its sources under its own lock: its own calls are not
    // checked, while our code that it calls still is.
    "called_from_lib:libglib-2.0.so\n"
    // The sound library recycles its message buffers through its own
    // lock-free lists between its mainloop thread and the caller.
    "race:libpulse.so\n"
    "race:libpulsecommon\n"
    // A thread that signalled a Qt wait condition may destroy it once the
    // waiter has woken; Qt orders the two through its own futex, unseen.
    "race:QWaitCondition::~QWaitCondition\n"
    // A D-Bus reply's implicitly shared arguments are released by Qt's D-Bus
    // thread after our copy dropped its reference; that thread's decrement
    // happens inside the uninstrumented module.
    "race:QDBusMessage::~QDBusMessage\n";

// Memory that a library built without the checker touches itself (Qt's
// posted events, allocated by the sending thread and freed by the receiving
// one, a QString's buffer copied inside Qt's D-Bus thread) is not checked:
// the locks and atomics that order it sit inside that library, out of the
// checker's sight. Its locks and thread starts still order our code, and
// every access our code makes, also from a Qt slot, timer or thread, is
// still checked.
constexpr const char kTsanOptions[] = "ignore_noninstrumented_modules=1";
