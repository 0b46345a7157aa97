// The sysfs reader's file access on this system: folders opened with O_PATH, files opened
// relative to them without blocking and read only when they are regular files.
#pragma once

#include <memory>

#include "linux/portable/sysfs_files.h"

namespace dw::linux_system {

// The process-wide instance (it holds no state).
std::shared_ptr<const linux_backend::SysfsFiles> PosixSysfsFiles();

}  // namespace dw::linux_system
