#include "linux/system/wake_pipe.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace dw::linux_system {

WakePipe::WakePipe() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakePipe::~WakePipe() { close(fd_); }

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

DescriptorWaiter::DescriptorWaiter(int sourceFd, Wakes wakes) : sourceFd_(sourceFd) {
    if (wakes == Wakes::WhileReady) return;
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    epoll_event source{};
    source.events = EPOLLIN | EPOLLET;
    source.data.fd = sourceFd_;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wake_.Fd();
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, sourceFd_, &source) != 0 ||
        epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_.Fd(), &wake) != 0) {
        const int error = errno;
        close(epoll_);
        throw std::system_error(error, std::generic_category(), "epoll_ctl");
    }
}

DescriptorWaiter::~DescriptorWaiter() {
    if (epoll_ >= 0) close(epoll_);
}

bool DescriptorWaiter::Wait() {
    if (epoll_ >= 0) {
        epoll_event ready[2];
        int count;
        while ((count = epoll_wait(epoll_, ready, 2, -1)) < 0) {
            if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "epoll_wait");
        }
        bool arrived = false;
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.fd == wake_.Fd()) {
                wake_.Clear();
                return false;
            }
            if ((ready[i].events & EPOLLIN) != 0) {
                arrived = true;
            } else if ((ready[i].events & (EPOLLERR | EPOLLHUP)) != 0) {
                throw std::system_error(EIO, std::generic_category(), "event socket");
            }
        }
        return arrived;
    }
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

void DescriptorWaiter::Listen(bool listening) {
    if (epoll_ < 0) return;
    epoll_event source{};
    source.events = listening ? EPOLLIN | EPOLLET : EPOLLET;
    source.data.fd = sourceFd_;
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, sourceFd_, &source) != 0) {
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    }
}

bool DescriptorWaiter::ArrivalReportedForTesting() {
    epoll_event ready[2];
    const int count = epoll_wait(epoll_, ready, 2, 0);
    for (int i = 0; i < count; ++i) {
        if (ready[i].data.fd == sourceFd_) return true;
    }
    return false;
}

void DescriptorWaiter::WaitForInterrupt() {
    pollfd fds[1] = {{wake_.Fd(), POLLIN, 0}};
    PollFor(fds, 1);
    wake_.Clear();
}

}  // namespace dw::linux_system
