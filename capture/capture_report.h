#pragma once
// What the capture says about itself on standard error, as tcpdump does: the frames the kernel
// dropped because pktraise did not take them in time (a match among them may have been missed),
// while it runs, and a summary when it is ended by SIGINT, SIGTERM or SIGHUP (Ctrl-C, Ctrl-Break
// or the console closing on Windows).
#include <cstdint>

#include <pcap/pcap.h>

// Counts one frame handed to the matcher. Called by the capture thread only.
void count_frame(bool matched);

// The frames counted so far; any thread.
uint64_t frames_captured_so_far();

// Starts reading handle's kernel statistics beside its capture loop, once a second; when the
// drop count grew, one line says by how much (at most one line in 5 s, the count since the
// last). buffer_kib, the capture buffer's size, goes into that line's advice. From here on the
// ending signals first write the summary, then end the process as they would have.
void start_capture_report(pcap_t* handle, int buffer_kib);
