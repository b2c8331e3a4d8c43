#pragma once

// Moves the calling process into a network namespace of its own with only its
// loopback up, when the system lets it; otherwise it stays in the shared one
// and returns false. Call it before any thread starts (from a static
// initializer of the test program), since a namespace belongs to a thread.
bool isolateTestNetwork();
