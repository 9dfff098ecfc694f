// One move-only owner for every kind of system handle. A traits type says what "no handle"
// is and how to close one:
//
//   struct FindTraits {
//       using Handle = HANDLE;
//       static Handle invalid() { return INVALID_HANDLE_VALUE; }
//       static void close(Handle h) { ::FindClose(h); }
//   };
//   using FindHandle = UniqueHandle<FindTraits>;
#pragma once

#include <utility>

namespace vantrelle {

template <class Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }

    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != Traits::invalid(); }

    Handle release() { return std::exchange(handle_, Traits::invalid()); }
    void reset(Handle handle = Traits::invalid()) {
        if (handle_ != Traits::invalid()) Traits::close(handle_);
        handle_ = handle;
    }

private:
    Handle handle_ = Traits::invalid();
};

}  // namespace vantrelle
