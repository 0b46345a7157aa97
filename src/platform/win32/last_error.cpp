// The calling thread's last error: the real one of the operating system, so that the seam's
// operations and the system calls behind them share it.
#include "platform/win_types.h"

#include "platform/win32/system_headers.h"

// From here on only the system's names are used; the seam is reached through this alias.
namespace seam = dw::platform;

seam::DWORD seam::GetLastError() { return static_cast<seam::DWORD>(::GetLastError()); }

void seam::SetLastError(seam::DWORD error) { ::SetLastError(static_cast<::DWORD>(error)); }
