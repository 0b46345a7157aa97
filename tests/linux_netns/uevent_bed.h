// A bed for the kernel's uevent socket, isolated from the machine: the process enters a user,
// network and mount namespace of its own and mounts a folder of its own over /sys. In a network
// namespace owned by a user namespace the kernel relays the uevents a process sends it, as the
// kernel itself (netlink port 0, the uevent group, a sequence number appended), to that
// namespace's listeners only, and the machine's own device events never reach them. The
// Linux benchmarks and tests use it to drive libdevwatch.so on the kernel's source.
#pragma once

#include <string>
#include <vector>

namespace dw::linux_bed {

// Enters the namespaces and mounts `tree` (a folder laid out as sysfs, its links relative)
// over /sys. Empty when done, else why it could not be (no user namespaces, a sandbox). Must
// run before the process starts any thread: a process with threads cannot enter a user
// namespace.
std::string EnterBed(const std::string& tree);

// Unmounts the tree again (at the end of the process).
void LeaveBed();

// A message for the kernel to relay: "action@devpath", then the fields (ACTION, DEVPATH and
// SUBSYSTEM first), behind a netlink header.
std::string KernelRequest(const std::string& action, const std::string& devpath,
                          const std::vector<std::string>& fields);

// A socket to send KernelRequests on, or -1.
int RequestSocket();

// Sends one request to the kernel; false when the kernel refused it.
bool SendToKernel(int socket, const std::string& request);

}  // namespace dw::linux_bed
