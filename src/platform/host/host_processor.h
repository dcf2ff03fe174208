// What the operating system tells about the processor that plays the device.
#pragma once

#include <string>

namespace trifex::hostdev {

// The processor model ("model name" of /proc/cpuinfo), empty if unknown.
std::string processor_model();

// Maximum (else current) clock rate in kHz from cpufreq or /proc/cpuinfo;
// 0 if the system does not say.
int processor_clock_khz();

// Bytes of physical memory, 0 if unknown: the capacity of "device" memory.
unsigned long long physical_memory_bytes();

}  // namespace trifex::hostdev
