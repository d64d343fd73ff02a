// Handles: registration of the platform's kernel objects, and CloseHandle.

#include "base.h"

#include <mutex>

namespace vorn {

/// The live handles: a list through the objects themselves. Registering
/// one takes no memory, so no allocation can fail while the lock is held,
/// and the end that a failed allocation comes to, whose message is written
/// through these very handles, never finds the lock taken. A process holds
/// a few handles at a time; walking them costs less than hashing would.
class handle_registry {
public:
    static std::mutex &lock() { return lock_; }

    /// The caller holds the lock.
    static void add(kernel_object *object)
    {
        object->next_ = head_;
        if (head_) head_->prev_ = object;
        head_ = object;
    }

    /// The caller holds the lock; an object no longer registered is left.
    static void remove(kernel_object *object)
    {
        if (!object->prev_ && head_ != object) return;
        if (object->prev_) object->prev_->next_ = object->next_;
        else head_ = object->next_;
        if (object->next_) object->next_->prev_ = object->prev_;
        object->prev_ = object->next_ = nullptr;
    }

    /// Whether a handle names a registered object; the handle is compared,
    /// never followed, until it is found. The caller holds the lock.
    static bool contains(const void *handle)
    {
        for (const kernel_object *object = head_; object; object = object->next_) {
            if (object == handle) return true;
        }
        return false;
    }

private:
    // Constant-initialised: usable from the first static constructor to
    // the last exit-time call.
    static constinit inline std::mutex lock_;
    static constinit inline kernel_object *head_ = nullptr;
};

VORN_HOT kernel_object::kernel_object(kind k) : object_kind(k)
{
    std::lock_guard guard(handle_registry::lock());
    handle_registry::add(this);
}

kernel_object::~kernel_object()
{
    std::lock_guard guard(handle_registry::lock());
    handle_registry::remove(this);
}

VORN_HOT void kernel_object::retain() { holders_.fetch_add(1, std::memory_order_relaxed); }

VORN_HOT void kernel_object::release()
{
    if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

VORN_HOT kernel_object *object_from_handle(HANDLE handle, kernel_object::kind k)
{
    auto *object = static_cast<kernel_object *>(handle);
    {
        std::lock_guard guard(handle_registry::lock());
        if (handle_registry::contains(object) && object->object_kind == k) return object;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

}  // namespace vorn

BOOL WINAPI CloseHandle(HANDLE handle)
{
    auto *object = static_cast<vorn::kernel_object *>(handle);
    {
        std::lock_guard guard(vorn::handle_registry::lock());
        if (!vorn::handle_registry::contains(object) ||
            object->object_kind == vorn::kernel_object::kind::std_stream) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // The handle is gone at once, even while another holder keeps
        // the object.
        vorn::handle_registry::remove(object);
    }
    object->release();
    return TRUE;
}
