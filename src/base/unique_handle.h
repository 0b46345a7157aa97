// The owner of one handle of a kind a traits type describes, released when the owner goes out of
// scope, on every path. Traits gives:
//   using Handle = ...;                   the handle's type
//   static Handle Invalid() noexcept;     the value that names no handle
//   static bool Valid(Handle) noexcept;   whether a value names one (some kinds have two values
//                                         that name none)
//   static void Close(Handle) noexcept;   gives a valid handle back
#pragma once

#include <utility>

namespace dw {

template <typename Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() noexcept : handle_(Traits::Invalid()) {}
    explicit UniqueHandle(Handle handle) noexcept : handle_(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    bool valid() const noexcept { return Traits::Valid(handle_); }
    Handle get() const noexcept { return handle_; }

    // Gives the handle up without closing it.
    Handle release() noexcept { return std::exchange(handle_, Traits::Invalid()); }

    // Closes the handle held, if any, and holds handle instead.
    void reset(Handle handle = Traits::Invalid()) noexcept {
        const Handle old = std::exchange(handle_, handle);
        if (Traits::Valid(old)) Traits::Close(old);
    }

private:
    Handle handle_;
};

}  // namespace dw
