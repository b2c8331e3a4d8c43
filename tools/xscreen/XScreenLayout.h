#pragma once

#include <string>
#include <vector>

// Test set-ups of the X screen through RandR.
namespace xscreen
{
// Gives the first output a mode of width x height and shrinks the screen to
// it, so a larger framebuffer leaves room for a virtual display beside it.
bool setMainOutput(const std::string& displayName, int width, int height);
// The screen's size now.
bool screenSize(const std::string& displayName, int& width, int& height);
// Names of the RandR monitors.
std::vector<std::string> monitorNames(const std::string& displayName);
// Where the pointer is on the screen, and putting it somewhere.
bool pointerPosition(const std::string& displayName, int& x, int& y);
bool warpPointer(const std::string& displayName, int x, int y);
// Publishes the windows as the window manager's client list (_NET_CLIENT_LIST)
// on the root window, as a window manager would.
bool setClientList(const std::string& displayName, const std::vector<unsigned long>& windows);
} // namespace xscreen
