#ifndef SPHERAXIS_TYPES_NDARRAY_HPP
#define SPHERAXIS_TYPES_NDARRAY_HPP

#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

#include "errors/error.hpp"

namespace spheraxis {

/// Number of elements of an array with the given shape
inline size_t shape_product(const std::vector<size_t>& shape) {
    return std::accumulate(shape.begin(), shape.end(), size_t{1}, [](size_t a, size_t b) { return a * b; });
}

/// A non-owning, mutable view of a contiguous row-major array of doubles
/// (last axis fastest). Element access is unchecked in the hot paths; use
/// `at` where an index may come from outside the library.
class ArrayViewMut {
public:
    ArrayViewMut() = default;
    ArrayViewMut(double* data, std::vector<size_t> shape): data_(data), shape_(std::move(shape)) {}

    double* data() const noexcept { return data_; }
    const std::vector<size_t>& shape() const noexcept { return shape_; }
    size_t ndim() const noexcept { return shape_.size(); }
    size_t size() const noexcept { return shape_product(shape_); }

    /// Number of elements between two successive entries of `axis`
    size_t stride(size_t axis) const noexcept {
        size_t result = 1;
        for (size_t i = axis + 1; i < shape_.size(); i++) {
            result *= shape_[i];
        }
        return result;
    }

    double& operator()(size_t i) const noexcept { return data_[i]; }
    double& operator()(size_t i, size_t j) const noexcept { return data_[i * shape_[1] + j]; }
    double& operator()(size_t i, size_t j, size_t k) const noexcept {
        return data_[(i * shape_[1] + j) * shape_[2] + k];
    }
    double& operator()(size_t i, size_t j, size_t k, size_t l) const noexcept {
        return data_[((i * shape_[1] + j) * shape_[2] + k) * shape_[3] + l];
    }

private:
    double* data_ = nullptr;
    std::vector<size_t> shape_;
};

/// An owning contiguous row-major array of doubles, zero-filled at creation
class NdArray {
public:
    NdArray() = default;
    explicit NdArray(std::vector<size_t> shape): shape_(std::move(shape)), data_(shape_product(shape_), 0.0) {}
    NdArray(std::vector<size_t> shape, std::vector<double> data): shape_(std::move(shape)), data_(std::move(data)) {
        SPHX_ASSERT(data_.size() == shape_product(shape_));
    }

    const std::vector<size_t>& shape() const noexcept { return shape_; }
    size_t ndim() const noexcept { return shape_.size(); }
    size_t size() const noexcept { return data_.size(); }
    double* data() noexcept { return data_.data(); }
    const double* data() const noexcept { return data_.data(); }
    std::vector<double>& storage() noexcept { return data_; }
    const std::vector<double>& storage() const noexcept { return data_; }

    ArrayViewMut view() noexcept { return ArrayViewMut(data_.data(), shape_); }

    void fill(double value) noexcept { std::fill(data_.begin(), data_.end(), value); }

    double& operator()(size_t i) noexcept { return data_[i]; }
    double operator()(size_t i) const noexcept { return data_[i]; }
    double& operator()(size_t i, size_t j) noexcept { return data_[i * shape_[1] + j]; }
    double operator()(size_t i, size_t j) const noexcept { return data_[i * shape_[1] + j]; }
    double& operator()(size_t i, size_t j, size_t k) noexcept { return data_[(i * shape_[1] + j) * shape_[2] + k]; }
    double operator()(size_t i, size_t j, size_t k) const noexcept { return data_[(i * shape_[1] + j) * shape_[2] + k]; }

private:
    std::vector<size_t> shape_;
    std::vector<double> data_;
};

} // namespace spheraxis

#endif
