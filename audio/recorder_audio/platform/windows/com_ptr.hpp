#pragma once
// Owning handles for what the component runtime hands out: interface pointers (released once) and memory
// from its task allocator (freed once). Every object obtained from the audio system is released before the
// thread leaves the runtime (`AudioSystem::leave_thread`).
#include <objbase.h>

#include <memory>
#include <utility>

namespace recorder_audio::platform::windows {

template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // The out-parameter of a call that hands over a new reference; releases what was held before.
    T** put() {
        reset();
        return &pointer_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    void reset() {
        if (pointer_) {
            std::exchange(pointer_, nullptr)->Release();
        }
    }

  private:
    T* pointer_ = nullptr;
};

struct CoTaskMemFreer {
    void operator()(void* memory) const { CoTaskMemFree(memory); }
};

template <typename T>
using CoTaskMemPtr = std::unique_ptr<T, CoTaskMemFreer>;

}  // namespace recorder_audio::platform::windows
