#pragma once

#include <string>

// Where this build's source tree and outputs are. They come from one small
// generated file instead of the compile lines, so the compiler cache serves
// a clone of the tree in another folder.
namespace testpaths
{
// The source tree's root.
std::string sourceDir();
// The build folder's root.
std::string binaryDir();
// The built program; empty when this tree does not build it.
std::string appBinary();
} // namespace testpaths
