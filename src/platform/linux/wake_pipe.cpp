#include "platform/linux/wake_pipe.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace dw::platform_linux {

WakePipe::WakePipe() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakePipe::~WakePipe() {
    close(fd_);
}

void WakePipe::Raise() noexcept {
    const std::uint64_t one = 1;
    // The counter only grows; a full counter is still readable, which is all that matters.
    const ssize_t written = write(fd_, &one, sizeof one);
    static_cast<void>(written);
}

void WakePipe::Clear() noexcept {
    std::uint64_t count = 0;
    const ssize_t got = read(fd_, &count, sizeof count);  // resets the counter; EAGAIN when 0
    static_cast<void>(got);
}

namespace {

// Polls the descriptors; retries on EINTR.
void PollFor(pollfd* fds, nfds_t count) {
    while (poll(fds, count, -1) < 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    }
}

}  // namespace

bool DescriptorWaiter::Wait() {
    pollfd fds[2] = {{wake_.Fd(), POLLIN, 0}, {sourceFd_, POLLIN, 0}};
    PollFor(fds, 2);
    if (fds[0].revents != 0) {
        wake_.Clear();
        return false;
    }
    if ((fds[1].revents & POLLIN) != 0) return true;
    // An error, or a socket that can give nothing more: the source cannot be read any more.
    if ((fds[1].revents & (POLLERR | POLLNVAL | POLLHUP)) != 0) {
        throw std::system_error(EIO, std::generic_category(), "event socket");
    }
    return false;
}

void DescriptorWaiter::WaitForInterrupt() {
    pollfd fds[1] = {{wake_.Fd(), POLLIN, 0}};
    PollFor(fds, 1);
    wake_.Clear();
}

}  // namespace dw::platform_linux
