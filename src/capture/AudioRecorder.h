#pragma once

#include <string>

// The process-wide sound recorder that feeds the sound source of the sharing
// pipeline: one recording at a time, from the selected source, handed to the
// registered PulseAudioEncoder.

// Starts recording (stopping a running recording first). Returns 0 or the
// platform recorder's negative code.
int aqrecorder_start(unsigned long samplesPerSec, int channels, int bitsPerSample, int bufferBytes);
// Stops recording and ends the recording thread; returns 0. The application
// also calls it at shutdown.
int aqrecorder_stop();

// The source the recorder reads: a source name, or empty for the monitor of
// the default output, looked up when recording starts.
void aqrecorder_select_source(const std::string& source);
std::string aqrecorder_selected_source();
