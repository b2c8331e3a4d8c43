#pragma once

// A request for a desktop mode: 0 a single primary desktop, 1 the desktop
// extended onto further displays; path 0 names none.
struct EDSExtDesktopRequest
{
    int mvMode = 0;
    int mvPathID = 0;
};
