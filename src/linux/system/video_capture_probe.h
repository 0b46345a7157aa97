// Whether a video4linux node captures video: udev's record of the node where udevd runs, the
// driver's answer to a capability query otherwise.
#pragma once

#include "linux/portable/device_record.h"

namespace dw::linux_system {

// The probe for this system: udev's ID_V4L_CAPABILITIES when useUdev, else VIDIOC_QUERYCAP on
// the node (opened without blocking and closed at once; a path that is not a node below /dev is
// never opened). A node that cannot be asked is not a capture device.
linux_backend::VideoCaptureProbe MakeVideoCaptureProbe(bool useUdev);

}  // namespace dw::linux_system
