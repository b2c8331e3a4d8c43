#pragma once

// The program's name as the presenter sees it: the application object carries
// it, and every window text that names the program reads it from there.
inline constexpr char kProgramName[] = "Veylis";
