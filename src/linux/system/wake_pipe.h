// A file descriptor that a poll loop watches beside its socket, so that another thread can end
// the wait (an eventfd), and the waiter of one thread over a source's descriptor and one of
// these.
#pragma once

#include "linux/portable/event_source.h"

namespace dw::linux_system {

class WakePipe {
public:
    WakePipe();  // throws std::system_error when no eventfd can be made
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    int Fd() const noexcept { return fd_; }
    // Makes the descriptor readable until Clear.
    void Raise() noexcept;
    void Clear() noexcept;

private:
    int fd_;
};

// One thread's waiter for a source whose events arrive on a descriptor (the kernel's socket,
// udev's monitor), with a wake pipe of its own for Interrupt. WhileReady polls the descriptor;
// OnArrival watches it through an epoll set, edge-triggered.
class DescriptorWaiter final : public linux_backend::SourceWaiter {
public:
    // Throws std::system_error when the eventfd or the epoll set cannot be made.
    DescriptorWaiter(int sourceFd, Wakes wakes);
    ~DescriptorWaiter() override;

    // Retries on EINTR; throws std::system_error when poll fails or the source's descriptor
    // reports an error.
    bool Wait() override;
    void WaitForInterrupt() override;
    void Interrupt() noexcept override { wake_.Raise(); }
    // OnArrival: the descriptor stays in the epoll set, asking for nothing while not listening
    // (the kernel then wakes no one for it); asking again reports a descriptor that is readable
    // already.
    void Listen(bool listening) override;
    // OnArrival: whether a wait would end now for the source (an epoll poll without waiting,
    // which takes the arrival it reports).
    bool ArrivalReportedForTesting();

private:
    int sourceFd_;  // not owned
    WakePipe wake_;
    int epoll_ = -1;  // OnArrival only
};

}  // namespace dw::linux_system
