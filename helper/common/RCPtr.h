// One-pointer-wide intrusive shared pointer over kvproxy::RC (common/RC.h). Copying adds one
// reference; the holder that drops the last reference destroys the object through its virtual
// destructor. May be null.
#pragma once

#include <cstddef>
#include <utility>

namespace kvproxy {

template <typename T> class RCPtr {
public:
    RCPtr() noexcept = default;
    RCPtr(std::nullptr_t) noexcept {}
    // Takes a new reference to object (which may already have other holders).
    explicit RCPtr(T* object) noexcept : m_ptr(object) { addRef(); }
    RCPtr(const RCPtr& other) noexcept : m_ptr(other.m_ptr) { addRef(); }
    RCPtr(RCPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    template <typename U> RCPtr(const RCPtr<U>& other) noexcept : m_ptr(other.get()) { addRef(); }
    ~RCPtr() { release(); }

    RCPtr& operator=(const RCPtr& other) noexcept
    {
        RCPtr(other).swap(*this);
        return *this;
    }
    RCPtr& operator=(RCPtr&& other) noexcept
    {
        RCPtr(std::move(other)).swap(*this);
        return *this;
    }

    void reset() noexcept { RCPtr().swap(*this); }
    void reset(T* object) noexcept { RCPtr(object).swap(*this); }
    void swap(RCPtr& other) noexcept { std::swap(m_ptr, other.m_ptr); }

    T* get() const noexcept { return m_ptr; }
    T& operator*() const noexcept { return *m_ptr; }
    T* operator->() const noexcept { return m_ptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

    template <typename U> bool operator==(const RCPtr<U>& other) const noexcept { return m_ptr == other.get(); }
    bool operator==(std::nullptr_t) const noexcept { return m_ptr == nullptr; }

private:
    void addRef() const noexcept
    {
        if (m_ptr != nullptr) {
            m_ptr->rcAddRef();
        }
    }
    void release() noexcept
    {
        if (m_ptr != nullptr && m_ptr->rcRelease()) {
            destroy(m_ptr);
        }
        m_ptr = nullptr;
    }
    // Out of line: the count, not the compiler, knows that no holder is left, and gcc's
    // use-after-free analysis would otherwise follow the delete into every caller's later uses.
    [[gnu::noinline]] static void destroy(T* object) noexcept { delete object; }

    T* m_ptr = nullptr;
};

// Makes a new reference-counted object held by its first RCPtr.
template <typename T, typename... Args> RCPtr<T> makeRc(Args&&... args)
{
    return RCPtr<T>(new T(std::forward<Args>(args)...));
}

} // namespace kvproxy
