// Start-up of a run: banner, runtime and device checks, grid sizing, the
// streams and buffers every class pipeline uses, and their release.
//
// Each step that the program cannot survive prints its message and ends the
// process with exit status 1 at once.
#pragma once

#include "driver/mystuff.h"
#include "platform/device.h"

namespace trifex {

void print_banner(int verbosity);

// Runtime and driver must be at least / exactly the version this binary was
// built for.
void check_runtime_versions(int verbosity);

// Selects the device, prints its information, copies the facts the run needs
// into mystuff and refuses devices it cannot use.
device::properties select_device(int device_number, mystuff_t* mystuff);

// CUDA cores per multiprocessor for the compute capabilities that have a
// fixed number, 0 for all others.
int cuda_cores_per_mp(int major, int minor);

void size_grid(mystuff_t* mystuff, const device::properties& props);
void draw_selftest_offset(mystuff_t* mystuff);

void create_streams_and_buffers(mystuff_t* mystuff);
// Releases, in order, the streams, the result buffers and the candidate
// buffers created above (those that exist).
void release_streams_and_buffers(mystuff_t* mystuff);

// Prints the pending device error, if any, after a failed device call.
void print_last_device_error();

}  // namespace trifex
