#include "linux/system/kernel_uevent_source.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "linux/system/wake_pipe.h"

namespace dw::linux_system {

namespace {

// The kernel's multicast group of uevents.
constexpr unsigned kKernelGroup = 1;
// A large receive buffer, so that a burst (a hub with many devices) is not lost.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;
// One uevent is at most a few kilobytes.
constexpr std::size_t kMessageBytes = 16 * 1024;

int OpenKernelSocket() {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "uevent socket");
    // A privileged process may grow the buffer past the system's limit; others get the limit.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes, sizeof kReceiveBufferBytes) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    }
    sockaddr_nl address;
    std::memset(&address, 0, sizeof address);
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelGroup;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        throw std::system_error(error, std::generic_category(), "uevent socket bind");
    }
    return fd;
}

// True for a message the kernel sent: a whole netlink address with port 0. A socket that is
// not the kernel's netlink socket (one a test bed put in its place) leaves the address empty,
// and a zeroed address would otherwise pass for the kernel's.
bool SentByKernel(const sockaddr_nl& sender, socklen_t length) {
    return length == sizeof sender && sender.nl_family == AF_NETLINK && sender.nl_pid == 0;
}

}  // namespace

KernelUeventSource::KernelUeventSource() : KernelUeventSource(OpenKernelSocket()) {}

KernelUeventSource::KernelUeventSource(int socket) : socket_(socket) {
    try {
        buffer_.resize(kMessageBytes);
    } catch (...) {
        close(socket_);
        throw;
    }
}

std::unique_ptr<KernelUeventSource> KernelUeventSource::OverSocketForTesting(int socket) {
    return std::unique_ptr<KernelUeventSource>(new KernelUeventSource(socket));
}

KernelUeventSource::~KernelUeventSource() { close(socket_); }

std::optional<linux_backend::Uevent> KernelUeventSource::TakeReady() {
    while (true) {
        sockaddr_nl sender;
        std::memset(&sender, 0, sizeof sender);
        socklen_t senderLength = sizeof sender;
        const ssize_t got = recvfrom(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
            if (errno == EINTR) continue;
            // ENOBUFS: the kernel dropped events while the buffer was full. Nothing tells
            // which: the backend compares the tree with what it has reported.
            if (errno == ENOBUFS) return linux_backend::EventsLostMarker();
            throw std::system_error(errno, std::generic_category(), "uevent socket receive");
        }
        if (!SentByKernel(sender, senderLength)) continue;
        auto event = linux_backend::ParseKernelUevent(buffer_.data(), static_cast<std::size_t>(got));
        if (event) return event;
    }
}

std::unique_ptr<linux_backend::SourceWaiter> KernelUeventSource::NewWaiter(linux_backend::SourceWaiter::Wakes wakes) {
    return std::make_unique<DescriptorWaiter>(socket_, wakes);
}

}  // namespace dw::linux_system
