#ifndef SPHERAXIS_CALCULATORS_SOAP_EXCLUSIVE_USE_HPP
#define SPHERAXIS_CALCULATORS_SOAP_EXCLUSIVE_USE_HPP

#include "errors/error.hpp"

namespace spheraxis::soap {

/// Exclusive use of one thread's scratch object `T` (a struct with a `bool
/// held`) for the lifetime of the guard. The holder must not wait inside a
/// parallel loop: a task stolen meanwhile could ask for the same scratch,
/// and a second use on one thread is a fatal error.
template <typename T>
class ExclusiveUse {
public:
    explicit ExclusiveUse(T& scratch): scratch_(&scratch) {
        if (scratch.held) {
            fatal("the per-thread scratch of this calculator is already in use on this thread");
        }
        scratch.held = true;
    }
    ExclusiveUse(const ExclusiveUse&) = delete;
    ExclusiveUse& operator=(const ExclusiveUse&) = delete;
    ~ExclusiveUse() { scratch_->held = false; }

    T& scratch() const noexcept { return *scratch_; }

private:
    T* scratch_;
};

} // namespace spheraxis::soap

#endif
