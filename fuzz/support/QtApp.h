#pragma once

// The Qt application object a harness's readers need (event loop, paths),
// made once for the process.
#include <QCoreApplication>

struct QtApp
{
    int argc = 1;
    char name[16] = "veylis-fuzz";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};
