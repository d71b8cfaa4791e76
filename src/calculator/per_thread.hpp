#ifndef SPHERAXIS_CALCULATOR_PER_THREAD_HPP
#define SPHERAXIS_CALCULATOR_PER_THREAD_HPP

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include <tbb/enumerable_thread_specific.h>

#include "errors/error.hpp"

namespace spheraxis {

/// Scratch objects of a calculator, one per thread, created on a thread's
/// first use by `create` and kept until the storage is dropped.
///
/// A thread's object is used by one activity of that thread at a time:
/// either exclusively (`exclusive()`, to write it) or read by one or more
/// holders of `shared()`. Asking for a use that conflicts with a use already
/// active on the same thread (for instance after the thread picked up an
/// unrelated task while waiting inside a parallel loop) is the fatal
/// internal error "per-thread storage is already in use on this thread".
template <typename T>
class PerThread {
    struct Slot {
        std::optional<T> value;
        /// -1: used exclusively, 0: free, > 0: number of shared uses
        int64_t uses = 0;
    };

public:
    explicit PerThread(std::function<T()> create): create_(std::move(create)) {}

    /// Exclusive use of the calling thread's object
    class Exclusive {
    public:
        explicit Exclusive(Slot& slot): slot_(&slot) {}
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;
        ~Exclusive() { slot_->uses = 0; }

        T& operator*() const noexcept { return *slot_->value; }
        T* operator->() const noexcept { return &*slot_->value; }

    private:
        Slot* slot_;
    };

    /// Read-only use of one thread's object; other threads may read it
    /// through this reference while it is held
    class Shared {
    public:
        explicit Shared(Slot& slot): slot_(&slot) {}
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;
        ~Shared() { slot_->uses -= 1; }

        const T& operator*() const noexcept { return *slot_->value; }
        const T* operator->() const noexcept { return &*slot_->value; }

    private:
        Slot* slot_;
    };

    /// The calling thread's object for writing, created on first use (the
    /// errors of `create` pass through, and the next use tries again)
    Exclusive exclusive() {
        auto& slot = slots_.local();
        if (slot.uses != 0) {
            fatal("per-thread storage is already in use on this thread");
        }
        if (!slot.value.has_value()) {
            slot.value.emplace(create_());
        }
        slot.uses = -1;
        return Exclusive(slot);
    }

    /// The calling thread's object for reading; it must have been created
    /// by an earlier `exclusive()`, or this is the fatal internal error
    /// `missing`
    Shared shared(const char* missing) {
        auto& slot = slots_.local();
        if (slot.uses < 0) {
            fatal("per-thread storage is already in use on this thread");
        }
        if (!slot.value.has_value()) {
            fatal(missing);
        }
        slot.uses += 1;
        return Shared(slot);
    }

private:
    std::function<T()> create_;
    tbb::enumerable_thread_specific<Slot> slots_;
};

} // namespace spheraxis

#endif
