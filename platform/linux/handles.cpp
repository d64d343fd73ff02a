// Handles: registration of the platform's kernel objects, and CloseHandle.

#include "platform.h"

#include <mutex>
#include <unordered_set>

namespace vorn {
namespace {

std::mutex &registry_lock()
{
    static std::mutex lock;
    return lock;
}

std::unordered_set<const kernel_object *> &registry()
{
    // Never destroyed: handles may be closed from exit-time code.
    static auto *live = new std::unordered_set<const kernel_object *>;
    return *live;
}

}  // namespace

kernel_object::kernel_object(kind k) : object_kind(k)
{
    std::lock_guard guard(registry_lock());
    registry().insert(this);
}

kernel_object::~kernel_object()
{
    std::lock_guard guard(registry_lock());
    registry().erase(this);
}

void kernel_object::retain() { holders_.fetch_add(1, std::memory_order_relaxed); }

void kernel_object::release()
{
    if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

kernel_object *object_from_handle(HANDLE handle, kernel_object::kind k)
{
    auto *object = static_cast<kernel_object *>(handle);
    {
        std::lock_guard guard(registry_lock());
        if (registry().count(object) && object->object_kind == k) return object;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

}  // namespace vorn

BOOL WINAPI CloseHandle(HANDLE handle)
{
    auto *object = static_cast<vorn::kernel_object *>(handle);
    {
        std::lock_guard guard(vorn::registry_lock());
        if (!vorn::registry().count(object) ||
            object->object_kind == vorn::kernel_object::kind::std_stream) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // The handle is gone at once, even while another holder keeps
        // the object.
        vorn::registry().erase(object);
    }
    object->release();
    return TRUE;
}
