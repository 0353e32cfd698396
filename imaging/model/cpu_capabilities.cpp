#include "imaging/model/cpu_capabilities.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>

#include "platform/win32/cpu.h"

namespace Oru {

ProcessorCounts DecideProcessorCounts(const ProcessorCountInput& in) {
    ProcessorCounts c{static_cast<uint8_t>(in.osProcessors & 0xFF), 1, 0};
    if (!in.multiThreadingCapable) return c;
    // A package that reports no logical count is treated as one logical processor, so the
    // total never becomes 0.
    if (in.logicalPerPackage == 0) return c;
    c.logicalPerPhysical = static_cast<uint8_t>(in.logicalPerPackage);
    if (in.restrictedAffinity) {
        c.status = 4;
        return c;
    }
    if (in.logicalPerPackage == 1) {
        c.status = 2;
    } else if (in.logicalIdBitSeen) {
        c.physical = static_cast<uint8_t>((in.osProcessors / in.logicalPerPackage) & 0xFF);
        c.status = 1;
    } else {
        c.status = 3;
    }
    return c;
}

namespace {

// Runs the calling thread on each allowed processor in turn and asks whether its APIC id has a
// logical-id bit; the thread's own affinity is restored afterwards.
bool ProbeLogicalIdBits(uint32_t logicalPerPackage) {
    uint32_t m = 1;
    while (m < logicalPerPackage && m < 256) m <<= 1;
    const uint8_t logicalBits = static_cast<uint8_t>(~static_cast<uint8_t>(0xFFu * m));
    cpu_set_t saved;
    CPU_ZERO(&saved);
    if (pthread_getaffinity_np(pthread_self(), sizeof saved, &saved) != 0) return false;
    bool seen = false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &saved)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) continue;
        sched_yield();
        const uint8_t apic = static_cast<uint8_t>(win32::CurrentApicId());
        if (apic & logicalBits) seen = true;
    }
    pthread_setaffinity_np(pthread_self(), sizeof saved, &saved);
    return seen;
}

}  // namespace

CPUcapabilities::CPUcapabilities() {
    const win32::CpuInfo& info = win32::GetCpuInfo();
    instructionSet_ = static_cast<CPUinstructionSetEnum>(static_cast<int>(info.level));

    ProcessorCountInput in{};
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    in.osProcessors = online > 0 ? static_cast<uint32_t>(online) : 1;
    // Family 15, or any extended family.
    const bool family15 = ((info.signature >> 8) & 0xF) == 0xF || ((info.signature >> 20) & 0xF) != 0;
    in.multiThreadingCapable = std::strcmp(info.vendor, "GenuineIntel") == 0 && family15 && info.htt;
    in.logicalPerPackage = info.logicalCountField;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        in.restrictedAffinity = static_cast<uint32_t>(CPU_COUNT(&set)) != in.osProcessors;
    if (in.multiThreadingCapable && in.logicalPerPackage > 1 && !in.restrictedAffinity)
        in.logicalIdBitSeen = ProbeLogicalIdBits(in.logicalPerPackage);
    const ProcessorCounts c = DecideProcessorCounts(in);
    physical_ = c.physical == 0 ? 1 : c.physical;
    logicalPerPhysical_ = c.logicalPerPhysical;
    status_ = c.status;
}

}  // namespace Oru
