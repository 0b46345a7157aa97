#include "linux/system/video_capture_probe.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace dw::linux_system {

namespace {

// The kernel announces a video node before the node accepts opens (the driver marks it
// registered just after): an open that fails with ENODEV is tried again for a while.
constexpr int kNotReadyTries = 25;
constexpr auto kNotReadyPause = std::chrono::milliseconds(20);

// The capabilities of the node, or -1 with errno set. Opened without blocking, and never as the
// process's controlling terminal.
int QueryCapabilities(const std::string& devnode, v4l2_capability& caps) {
    const int fd = open(devnode.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::memset(&caps, 0, sizeof caps);
    int result;
    do {
        result = ioctl(fd, VIDIOC_QUERYCAP, &caps);
    } while (result < 0 && errno == EINTR);
    const int error = errno;
    close(fd);
    errno = error;
    return result;
}

bool DriverSaysCapture(const std::string& devnode) {
    // Only a device node is asked: a path that is not one below /dev is never opened.
    if (linux_backend::NodeBelowDev(devnode) != devnode) return false;
    v4l2_capability caps;
    int result = QueryCapabilities(devnode, caps);
    for (int tries = 1; result < 0 && errno == ENODEV && tries < kNotReadyTries; ++tries) {
        std::this_thread::sleep_for(kNotReadyPause);
        result = QueryCapabilities(devnode, caps);
    }
    if (result < 0) return false;
    const unsigned node = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    return (node & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

// udev's answer, or nothing when udev has no record of the node.
int UdevSaysCapture(const std::string& devpath) {
    udev* context = udev_new();
    if (context == nullptr) return -1;
    int answer = -1;
    udev_device* device = udev_device_new_from_syspath(context, ("/sys" + devpath).c_str());
    if (device != nullptr) {
        const char* caps = udev_device_get_property_value(device, "ID_V4L_CAPABILITIES");
        if (caps != nullptr) answer = std::strstr(caps, ":capture:") != nullptr ? 1 : 0;
        udev_device_unref(device);
    }
    udev_unref(context);
    return answer;
}

}  // namespace

linux_backend::VideoCaptureProbe MakeVideoCaptureProbe(bool useUdev) {
    return [useUdev](const std::string& devpath, const std::string& devnode) {
        if (useUdev) {
            const int answer = UdevSaysCapture(devpath);
            if (answer >= 0) return answer == 1;
        }
        return DriverSaysCapture(devnode);
    };
}

}  // namespace dw::linux_system
