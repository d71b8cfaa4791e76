#include "calculators/soap/power_spectrum.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "calculators/soap/inner_expansion.hpp"
#include "errors/error.hpp"
#include "labels/checks.hpp"
#include "labels/keys.hpp"
#include "labels/samples.hpp"
#include "logging/profiling.hpp"

namespace spheraxis::soap {

namespace {

constexpr double SQRT_2 = 1.4142135623730951;

/// a row that does not exist in an inner positions gradient
constexpr size_t ABSENT = SIZE_MAX;

void check_key_names(const Labels& keys) {
    check_names(keys, {"center_type", "neighbor_1_type", "neighbor_2_type"});
}

/// (c, a, b) of output key `k`
std::array<int32_t, 3> output_key(const Labels& keys, size_t k) {
    return {keys(k, 0), keys(k, 1), keys(k, 2)};
}

/// Read-only view of one block of the inner expansion, with the arrays
/// every product reads
struct SphericalExpansionBlock {
    /// [samples, 2l + 1, properties]
    const double* values = nullptr;
    size_t samples = 0;
    /// 2l + 1
    size_t components = 0;
    /// properties "n"
    Labels properties;
    /// [rows, 3, 2l + 1, properties], when computed
    const double* positions = nullptr;
    /// [samples, 3, 3, 2l + 1, properties], when computed
    const double* cell = nullptr;
    const double* strain = nullptr;
    /// which gradients the inner block carries: the data pointers above are
    /// null for arrays of zero rows, so they cannot tell
    bool has_positions = false;
    bool has_cell = false;
    bool has_strain = false;

    /// whether the block carries the gradient whose data is `array`
    bool has(const double* SphericalExpansionBlock::*array) const noexcept {
        if (array == &SphericalExpansionBlock::positions) {
            return has_positions;
        }
        return array == &SphericalExpansionBlock::cell ? has_cell : has_strain;
    }

    size_t properties_count() const noexcept { return properties.count(); }
    /// number of entries of one row of any of the arrays: (2l + 1) x properties
    size_t row_size() const noexcept { return components * properties.count(); }
};

/// The shape of an array, checked against its expected value
void check_shape(const ArrayViewMut& array, const std::vector<size_t>& expected) {
    if (array.shape() != expected) {
        auto text = [](const std::vector<size_t>& shape) {
            std::string result = "[";
            for (size_t i = 0; i < shape.size(); i++) {
                result += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
            }
            return result + "]";
        };
        fatal_not_equal(text(array.shape()), text(expected));
    }
}

SphericalExpansionBlock view_block(const BlockRef& block) {
    auto values = block.values();
    SPHX_ASSERT(values.ndim() == 3);
    auto result = SphericalExpansionBlock{
        values.data(), values.shape()[0], values.shape()[1], block.properties(), nullptr, nullptr, nullptr,
    };
    const auto samples = result.samples;
    const auto components = result.components;
    const auto properties = result.properties_count();
    check_equal(values.shape()[2], properties);

    if (auto gradient = block.gradient("positions")) {
        auto array = gradient->values();
        check_shape(array, {gradient->samples().count(), 3, components, properties});
        result.positions = array.data();
        result.has_positions = true;
    }
    if (auto gradient = block.gradient("cell")) {
        auto array = gradient->values();
        check_shape(array, {samples, 3, 3, components, properties});
        result.cell = array.data();
        result.has_cell = true;
    }
    if (auto gradient = block.gradient("strain")) {
        auto array = gradient->values();
        check_shape(array, {samples, 3, 3, components, properties});
        result.strain = array.data();
        result.has_strain = true;
    }
    return result;
}

/// Rows of the two inner blocks combined into each row of one output block
struct SamplesMapping {
    /// per output sample: its row in the first and in the second block
    std::vector<std::array<size_t, 2>> sample_rows;
    /// per output "positions" gradient row: its row in the first and in the
    /// second block's positions gradient, or ABSENT
    std::vector<std::array<size_t, 2>> gradient_rows;
};

/// One output property (l, n_1, n_2) of the block being filled
struct SpxPropertiesToCombine {
    /// index of the inner block (l, 1, c, a) among the inner blocks
    size_t spherical_expansion_1;
    /// index of the inner block (l, 1, c, b)
    size_t spherical_expansion_2;
    size_t o3_lambda;
    /// (-1)^l sqrt(2l + 1)
    double norm;
    /// column of n_1 in the first block, of n_2 in the second
    size_t property_1;
    size_t property_2;
};

/// One product of two inner arrays of one row: `left` [2l + 1, left_stride]
/// read at the first property's column, `right` [2l + 1, right_stride] at
/// the second's
struct Product {
    const double* left;
    size_t left_stride;
    const double* right;
    size_t right_stride;
};

/// output[i * columns + j] = scale * sum_p sum_m left_p[m, first + i] right_p[m, j]
/// for i < rows, j < columns: a small matrix product per term, the sum over
/// m in ascending order. Columns go eight (one product) or four (two) at a
/// time so that the compiler keeps the sums in vector registers. With
/// `Upper`, only the columns j >= i are written.
template <size_t Count, bool Upper = false>
void dense_products(double* output, size_t rows, size_t columns, size_t components, size_t first,
                    const std::array<Product, Count>& products, double scale) {
    for (size_t i = 0; i < rows; i++) {
        double* out = output + i * columns;
        size_t j = Upper ? i : 0;
        if constexpr (Count == 1) {
            // eight independent sums hide the latency of the additions
            const double* left = products[0].left + first + i;
            const size_t left_stride = products[0].left_stride;
            const size_t right_stride = products[0].right_stride;
            for (; j + 8 <= columns; j += 8) {
                const double* right = products[0].right + j;
                double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
                for (size_t m = 0; m < components; m++) {
                    const double a = left[m * left_stride];
                    const double* r = right + m * right_stride;
                    s0 += a * r[0];
                    s1 += a * r[1];
                    s2 += a * r[2];
                    s3 += a * r[3];
                    s4 += a * r[4];
                    s5 += a * r[5];
                    s6 += a * r[6];
                    s7 += a * r[7];
                }
                out[j] = s0 * scale;
                out[j + 1] = s1 * scale;
                out[j + 2] = s2 * scale;
                out[j + 3] = s3 * scale;
                out[j + 4] = s4 * scale;
                out[j + 5] = s5 * scale;
                out[j + 6] = s6 * scale;
                out[j + 7] = s7 * scale;
            }
        }
        for (; j + 4 <= columns; j += 4) {
            double sums[Count][4] = {};
            for (size_t t = 0; t < Count; t++) {
                const double* left = products[t].left + first + i;
                const double* right = products[t].right + j;
                const size_t left_stride = products[t].left_stride;
                const size_t right_stride = products[t].right_stride;
                for (size_t m = 0; m < components; m++) {
                    const double a = left[m * left_stride];
                    const double* r = right + m * right_stride;
                    sums[t][0] += a * r[0];
                    sums[t][1] += a * r[1];
                    sums[t][2] += a * r[2];
                    sums[t][3] += a * r[3];
                }
            }
            for (size_t q = 0; q < 4; q++) {
                double total = sums[0][q];
                for (size_t t = 1; t < Count; t++) {
                    total += sums[t][q];
                }
                out[j + q] = total * scale;
            }
        }
        for (; j < columns; j++) {
            double total = 0.0;
            for (size_t t = 0; t < Count; t++) {
                const double* left = products[t].left + first + i;
                const double* right = products[t].right + j;
                double sum = 0.0;
                for (size_t m = 0; m < components; m++) {
                    sum += left[m * products[t].left_stride] * right[m * products[t].right_stride];
                }
                total = t == 0 ? sum : total + sum;
            }
            out[j] = total * scale;
        }
    }
}

/// The same sums for properties in any order: output[k] combines the columns
/// property_1 and property_2 of properties[k]
template <size_t Count>
void sparse_products(double* output, size_t count, size_t components, const SpxPropertiesToCombine* properties,
                     const std::array<Product, Count>& products, double scale) {
    for (size_t k = 0; k < count; k++) {
        double total = 0.0;
        for (size_t t = 0; t < Count; t++) {
            const double* left = products[t].left + properties[k].property_1;
            const double* right = products[t].right + properties[k].property_2;
            double sum = 0.0;
            for (size_t m = 0; m < components; m++) {
                sum += left[m * products[t].left_stride] * right[m * products[t].right_stride];
            }
            total = t == 0 ? sum : total + sum;
        }
        output[k] = total * scale;
    }
}

/// For a = b over the full grid of n columns the values are symmetric,
/// sum_m X[m, i] X[m, j] = sum_m X[m, j] X[m, i]: the upper triangle is
/// computed and mirrored
void symmetric_values(double* output, size_t n, size_t components, const Product& product, double scale) {
    dense_products<1, true>(output, n, n, components, 0, {product}, scale);
    for (size_t i = 0; i < n; i++) {
        for (size_t j = i + 1; j < n; j++) {
            output[j * n + i] = output[i * n + j];
        }
    }
}

/// For a = b over the full grid of n columns: the second term of a gradient,
/// sum_m X[m, i] dX[m, j], is the first one transposed, so only
/// C = dX^T X is computed (into `scratch`, n x n) and
/// output[i * n + j] = scale * (C[i, j] + C[j, i])
void symmetric_products(double* output, size_t n, size_t components, const Product& product, double scale,
                        double* scratch) {
    dense_products<1>(scratch, n, n, components, 0, {product}, 1.0);
    // the result is symmetric too: each sum serves both of its entries
    for (size_t i = 0; i < n; i++) {
        for (size_t j = i; j < n; j++) {
            const double value = (scratch[i * n + j] + scratch[j * n + i]) * scale;
            output[i * n + j] = value;
            output[j * n + i] = value;
        }
    }
}

/// A run of consecutive output properties of one angular order, combined by
/// one of the kernels
struct Segment {
    size_t start = 0;
    size_t end = 0;
    size_t block_1 = 0;
    size_t block_2 = 0;
    /// 2l + 1
    size_t components = 0;
    /// f(a, b) / norm
    double scale = 0.0;
    /// the properties are the full grid: start + i * columns + j combines
    /// column first_1 + i of the first block with column j of the second
    bool dense = false;
    size_t first_1 = 0;
    size_t rows = 0;
    size_t columns = 0;
    /// dense over one block (a = b) with the same columns on both sides:
    /// the two terms of a gradient are transposes of each other
    bool symmetric = false;
};

std::vector<Segment> make_segments(
    const std::vector<SpxPropertiesToCombine>& properties,
    const std::vector<SphericalExpansionBlock>& blocks,
    double factor
) {
    std::vector<Segment> segments;
    size_t start = 0;
    while (start < properties.size()) {
        const auto& first = properties[start];
        size_t end = start + 1;
        while (end < properties.size() && properties[end].o3_lambda == first.o3_lambda) {
            end++;
        }

        auto segment = Segment();
        segment.start = start;
        segment.end = end;
        segment.block_1 = first.spherical_expansion_1;
        segment.block_2 = first.spherical_expansion_2;
        segment.components = blocks[segment.block_1].components;
        check_equal(blocks[segment.block_2].components, segment.components);
        segment.scale = factor / first.norm;

        const size_t columns = blocks[segment.block_2].properties_count();
        const size_t count = end - start;
        bool dense = columns != 0 && count % columns == 0;
        for (size_t k = start; dense && k < end; k++) {
            const auto& property = properties[k];
            dense = property.property_1 == first.property_1 + (k - start) / columns &&
                    property.property_2 == (k - start) % columns;
        }
        if (dense) {
            segment.dense = true;
            segment.first_1 = first.property_1;
            segment.rows = count / columns;
            segment.columns = columns;
            segment.symmetric = segment.block_1 == segment.block_2 && segment.first_1 == 0 &&
                                segment.rows == columns;
        }
        segments.push_back(segment);
        start = end;
    }
    return segments;
}

/// Per-thread scratch of the symmetric kernel, taken inside a task body and
/// released before it ends (no nested parallel loop runs while it is held)
using Scratch = tbb::enumerable_thread_specific<std::vector<double>>;

/// Fill the output properties of `segment` (at `output`, already offset to
/// the segment's start) with the sum of the given products
template <size_t Count>
void combine(double* output, const Segment& segment, const std::array<Product, Count>& products,
             const std::vector<SpxPropertiesToCombine>& properties) {
    if (segment.dense) {
        dense_products<Count>(output, segment.rows, segment.columns, segment.components, segment.first_1,
                              products, segment.scale);
    } else {
        sparse_products<Count>(output, segment.end - segment.start, segment.components,
                               properties.data() + segment.start, products, segment.scale);
    }
}

/// One gradient row of `segment`: d(X1) X2 (when `gradient_1`) plus
/// X1 d(X2) (when `gradient_2`)
void combine_gradient(double* output, const Segment& segment,
                      const double* values_1, const double* gradient_1,
                      const double* values_2, const double* gradient_2,
                      size_t stride_1, size_t stride_2,
                      const std::vector<SpxPropertiesToCombine>& properties, std::vector<double>& scratch) {
    if (gradient_1 != nullptr && segment.symmetric) {
        symmetric_products(output, segment.columns, segment.components,
                           Product{gradient_1, stride_1, values_2, stride_2}, segment.scale, scratch.data());
    } else if (gradient_1 != nullptr && gradient_2 != nullptr) {
        combine<2>(output, segment, {Product{gradient_1, stride_1, values_2, stride_2},
                                     Product{values_1, stride_1, gradient_2, stride_2}}, properties);
    } else if (gradient_1 != nullptr) {
        combine<1>(output, segment, {Product{gradient_1, stride_1, values_2, stride_2}}, properties);
    } else if (gradient_2 != nullptr) {
        combine<1>(output, segment, {Product{values_1, stride_1, gradient_2, stride_2}}, properties);
    } else {
        std::fill(output, output + (segment.end - segment.start), 0.0);
    }
}

size_t scratch_size(const std::vector<Segment>& segments) {
    size_t size = 0;
    for (const auto& segment: segments) {
        if (segment.symmetric) {
            size = std::max(size, segment.columns * segment.columns);
        }
    }
    return size;
}

/// Grain sizes of the row loops: enough work per task to amortise the
/// scheduling, small enough to balance blocks of a few hundred rows
constexpr size_t VALUES_GRAIN = 16;
constexpr size_t GRADIENT_GRAIN = 4;

} // namespace

/*----------------------------------------------------------------------------*/

SoapPowerSpectrum::SoapPowerSpectrum(PowerSpectrumParameters parameters):
    parameters_(std::move(parameters)),
    spherical_expansion_(inner_expansion_calculator(SphericalExpansionParameters(parameters_))) {}

std::string SoapPowerSpectrum::name() const {
    return "SOAP power spectrum";
}

std::string SoapPowerSpectrum::parameters() const {
    return json::to_string(parameters_);
}

std::span<const double> SoapPowerSpectrum::cutoffs() const {
    return spherical_expansion_.cutoffs();
}

Labels SoapPowerSpectrum::keys(Systems& systems) {
    return CenterTwoNeighborsTypesKeys{parameters_.cutoff, /*self_pairs=*/true, /*sorted_neighbor_types=*/true}
        .keys(systems);
}

std::vector<std::string> SoapPowerSpectrum::sample_names() const {
    return AtomCenteredSamples::sample_names();
}

namespace {

/// The samples recipe of output key `k` = (c, a, b): centres of type c with
/// both neighbour types around them, their own type counting
/// (`AllOf`), and as gradient rows the centre and every neighbour of either
/// type (`OneOf`, since `AllOf` selects no single atom)
AtomCenteredSamples samples_of_key(const Labels& keys, size_t k, double cutoff, bool gradient_rows) {
    auto [center, neighbor_1, neighbor_2] = output_key(keys, k);
    auto neighbors = gradient_rows ? AtomicTypeFilter(AtomicTypeFilter::OneOf{{neighbor_1, neighbor_2}})
                                   : AtomicTypeFilter(AtomicTypeFilter::AllOf{{neighbor_1, neighbor_2}});
    return AtomCenteredSamples{AtomicTypeFilter::Single{center}, std::move(neighbors), cutoff, /*self_pairs=*/true};
}

} // namespace

std::vector<Labels> SoapPowerSpectrum::samples(const Labels& keys, Systems& systems) {
    check_key_names(keys);
    std::vector<Labels> result;
    result.reserve(keys.count());
    for (size_t k = 0; k < keys.count(); k++) {
        result.push_back(samples_of_key(keys, k, parameters_.cutoff, false).samples(systems));
    }
    return result;
}

bool SoapPowerSpectrum::supports_gradient(std::string_view parameter) const {
    return spherical_expansion_.implementation().supports_gradient(parameter);
}

std::vector<Labels> SoapPowerSpectrum::positions_gradient_samples(
    const Labels& keys, const std::vector<Labels>& samples, Systems& systems
) {
    check_key_names(keys);
    check_equal(keys.count(), samples.size());
    std::vector<Labels> result;
    result.reserve(keys.count());
    for (size_t k = 0; k < keys.count(); k++) {
        result.push_back(samples_of_key(keys, k, parameters_.cutoff, true).gradients_for(systems, samples[k]));
    }
    return result;
}

std::vector<std::vector<Labels>> SoapPowerSpectrum::components(const Labels& keys) {
    return std::vector<std::vector<Labels>>(keys.count());
}

std::vector<std::string> SoapPowerSpectrum::property_names() const {
    return {"l", "n_1", "n_2"};
}

std::vector<Labels> SoapPowerSpectrum::properties(const Labels& keys) {
    const auto max_angular = parameters_.max_angular;
    const auto max_radial = parameters_.max_radial;
    // the largest entries must fit in label values: check before reserving
    label_value(max_angular);
    if (max_radial > 0) {
        label_value(max_radial - 1);
    }

    auto builder = LabelsBuilder({"l", "n_1", "n_2"});
    builder.reserve((max_angular + 1) * max_radial * max_radial);
    for (size_t l = 0; l <= max_angular; l++) {
        for (size_t n_1 = 0; n_1 < max_radial; n_1++) {
            for (size_t n_2 = 0; n_2 < max_radial; n_2++) {
                builder.add({label_value(l), label_value(n_1), label_value(n_2)});
            }
        }
    }
    auto properties = builder.finish();
    return std::vector<Labels>(keys.count(), properties);
}

/*----------------------------------------------------------------------------*/

TensorMap power_spectrum_selection(const TensorMap& descriptor, size_t max_angular) {
    auto keys = descriptor.keys();
    check_key_names(keys);

    // the radial indices used by the properties at each (l, c, neighbour type)
    std::map<std::array<int32_t, 3>, std::set<int32_t>> radial;
    std::set<int32_t> angular;
    for (size_t k = 0; k < keys.count(); k++) {
        auto [center, neighbor_1, neighbor_2] = output_key(keys, k);
        auto properties = descriptor.block(k).properties();
        check_dimensions(properties, 3);
        for (size_t p = 0; p < properties.count(); p++) {
            auto l = properties(p, 0);
            angular.insert(l);
            radial[{l, center, neighbor_1}].insert(properties(p, 1));
            radial[{l, center, neighbor_2}].insert(properties(p, 2));
        }
    }

    // the samples of a (c, neighbour type) pair do not depend on l: the union
    // of the samples of every output block using that neighbour type
    std::map<std::array<int32_t, 2>, std::vector<std::array<int32_t, 2>>> samples;
    for (const auto& entry: radial) {
        samples.try_emplace({entry.first[1], entry.first[2]});
    }
    for (size_t k = 0; k < keys.count(); k++) {
        auto [center, neighbor_1, neighbor_2] = output_key(keys, k);
        auto block_samples = descriptor.block(k).samples();
        check_dimensions(block_samples, 2);
        const size_t distinct = neighbor_1 == neighbor_2 ? 1 : 2;
        const std::array<int32_t, 2> neighbors = {neighbor_1, neighbor_2};
        for (size_t t = 0; t < distinct; t++) {
            auto it = samples.find({center, neighbors[t]});
            if (it == samples.end()) {
                continue;
            }
            for (size_t s = 0; s < block_samples.count(); s++) {
                it->second.push_back({block_samples(s, 0), block_samples(s, 1)});
            }
        }
    }
    std::map<std::array<int32_t, 2>, Labels> sample_labels;
    for (auto& [pair, entries]: samples) {
        std::sort(entries.begin(), entries.end());
        entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
        std::vector<int32_t> values;
        values.reserve(2 * entries.size());
        for (const auto& entry: entries) {
            values.push_back(entry[0]);
            values.push_back(entry[1]);
        }
        sample_labels.emplace(pair, Labels({"system", "atom"}, values));
    }

    auto selection_keys = LabelsBuilder({"o3_lambda", "o3_sigma", "center_type", "neighbor_type"});
    std::vector<Block> blocks;
    for (const auto& [key, indexes]: radial) {
        selection_keys.add({key[0], 1, key[1], key[2]});
        auto properties = Labels({"n"}, std::vector<int32_t>(indexes.begin(), indexes.end()));
        blocks.push_back(selection_block(sample_labels.at({key[1], key[2]}), properties));
    }

    // the angular orders that no property uses: blocks without samples or
    // properties, for the neighbour types of every output key
    std::set<std::array<int32_t, 4>> unused;
    for (size_t l = 0; l <= max_angular; l++) {
        auto o3_lambda = label_value(l);
        if (angular.count(o3_lambda) != 0) {
            continue;
        }
        for (size_t k = 0; k < keys.count(); k++) {
            auto [center, neighbor_1, neighbor_2] = output_key(keys, k);
            unused.insert({o3_lambda, 1, center, neighbor_1});
            unused.insert({o3_lambda, 1, center, neighbor_2});
        }
    }
    if (!unused.empty()) {
        auto no_samples = Labels::empty({"system", "atom"});
        auto no_properties = Labels::empty({"n"});
        for (const auto& key: unused) {
            selection_keys.add(key);
            blocks.push_back(selection_block(no_samples, no_properties));
        }
    }

    return selection_map(selection_keys.finish(), std::move(blocks));
}

void SoapPowerSpectrum::compute(Systems& systems, TensorMap& descriptor) {
    SPHX_PROFILE("SoapPowerSpectrum::compute", "spheraxis::calculators::soap::power_spectrum");

    if (descriptor.blocks_count() == 0) {
        // no atom in any system: nothing to fill
        return;
    }
    auto gradients = requested_gradients(descriptor.block(0));
    const bool positions = std::find(gradients.begin(), gradients.end(), "positions") != gradients.end();

    auto keys = descriptor.keys();
    check_key_names(keys);

    auto selection = power_spectrum_selection(descriptor, parameters_.max_angular);
    auto expansion = compute_inner_expansion(spherical_expansion_, systems, gradients, selection);

    auto expansion_keys = expansion.keys();
    std::vector<SphericalExpansionBlock> blocks;
    blocks.reserve(expansion.blocks_count());
    for (size_t i = 0; i < expansion.blocks_count(); i++) {
        blocks.push_back(view_block(expansion.block(i)));
    }
    auto find_block = [&](int32_t l, int32_t center, int32_t neighbor, const char* message) {
        auto position = expansion_keys.position({l, 1, center, neighbor});
        if (!position) {
            fatal(message);
        }
        return *position;
    };

    // rows of the inner blocks for each output block, found once
    std::vector<SamplesMapping> mappings(keys.count());
    for (size_t k = 0; k < keys.count(); k++) {
        auto [center, neighbor_1, neighbor_2] = output_key(keys, k);
        auto block = descriptor.block(k);
        auto properties = block.properties();
        auto samples = block.samples();
        auto gradient = positions ? block.gradient("positions") : std::nullopt;
        auto& mapping = mappings[k];
        if (properties.count() == 0) {
            // nothing is written into this block
            continue;
        }

        // every inner block of one (c, neighbour type) has the same samples
        // and gradient samples: the rows found at l_0 hold for every l
        auto l_0 = properties(0, 0);
        const auto first = expansion.block(find_block(l_0, center, neighbor_1, "missing block in spherical expansion"));
        const auto second = expansion.block(find_block(l_0, center, neighbor_2, "missing block in spherical expansion"));
        auto first_samples = first.samples();
        auto second_samples = second.samples();
        mapping.sample_rows.resize(samples.count());
        tbb::parallel_for(tbb::blocked_range<size_t>(0, samples.count(), 256), [&](const auto& range) {
            for (size_t s = range.begin(); s != range.end(); s++) {
                auto row_1 = first_samples.position(samples.row(s));
                auto row_2 = second_samples.position(samples.row(s));
                if (!row_1 || !row_2) {
                    fatal("missing spherical expansion sample");
                }
                mapping.sample_rows[s] = {*row_1, *row_2};
            }
        });

        if (gradient) {
            auto first_gradient = first.gradient("positions");
            auto second_gradient = second.gradient("positions");
            if (!first_gradient || !second_gradient) {
                fatal("missing spherical expansion gradients");
            }
            auto first_rows = first_gradient->samples();
            auto second_rows = second_gradient->samples();
            auto gradient_samples = gradient->samples();
            mapping.gradient_rows.resize(gradient_samples.count());
            tbb::parallel_for(tbb::blocked_range<size_t>(0, gradient_samples.count(), 256), [&](const auto& range) {
                for (size_t g = range.begin(); g != range.end(); g++) {
                    auto [row_1, row_2] = mapping.sample_rows[as_index(gradient_samples(g, 0))];
                    auto system = gradient_samples(g, 1);
                    auto atom = gradient_samples(g, 2);
                    auto found_1 = first_rows.position({label_value(row_1), system, atom});
                    auto found_2 = second_rows.position({label_value(row_2), system, atom});
                    mapping.gradient_rows[g] = {found_1.value_or(ABSENT), found_2.value_or(ABSENT)};
                }
            });
        }
    }

    Scratch scratch;
    for (size_t k = 0; k < keys.count(); k++) {
        // plain variables, which the lambdas below can capture
        const auto key = output_key(keys, k);
        const int32_t center = key[0];
        const int32_t neighbor_1 = key[1];
        const int32_t neighbor_2 = key[2];
        auto block = descriptor.block(k);
        auto properties = block.properties();
        if (properties.count() == 0) {
            continue;
        }

        // one record per output property, in property order
        std::vector<SpxPropertiesToCombine> combine_list(properties.count());
        tbb::parallel_for(tbb::blocked_range<size_t>(0, properties.count(), 256), [&](const auto& range) {
            for (size_t p = range.begin(); p != range.end(); p++) {
                auto l = properties(p, 0);
                auto index_1 = find_block(l, center, neighbor_1, "missing first neighbor type block in spherical expansion");
                auto index_2 = find_block(l, center, neighbor_2, "missing second neighbor type block in spherical expansion");
                auto property_1 = blocks[index_1].properties.position({properties(p, 1)});
                if (!property_1) {
                    fatal("missing n1");
                }
                auto property_2 = blocks[index_2].properties.position({properties(p, 2)});
                if (!property_2) {
                    fatal("missing n2");
                }
                auto o3_lambda = as_index(l);
                auto norm = std::sqrt(static_cast<double>(2 * o3_lambda + 1));
                combine_list[p] = SpxPropertiesToCombine{
                    index_1, index_2, o3_lambda, o3_lambda % 2 == 0 ? norm : -norm, *property_1, *property_2,
                };
            }
        });

        const double factor = neighbor_1 == neighbor_2 ? 1.0 : SQRT_2;
        const auto segments = make_segments(combine_list, blocks, factor);
        const auto& mapping = mappings[k];
        const size_t n_properties = properties.count();

        // values [samples, properties]
        auto values = block.values();
        tbb::parallel_for(tbb::blocked_range<size_t>(0, values.shape()[0], VALUES_GRAIN), [&](const auto& range) {
            for (size_t i = range.begin(); i != range.end(); i++) {
                auto [row_1, row_2] = mapping.sample_rows[i];
                double* output = values.data() + i * n_properties;
                for (const auto& segment: segments) {
                    const auto& first = blocks[segment.block_1];
                    const auto& second = blocks[segment.block_2];
                    auto product = Product{first.values + row_1 * first.row_size(), first.properties_count(),
                                           second.values + row_2 * second.row_size(), second.properties_count()};
                    if (segment.symmetric) {
                        symmetric_values(output + segment.start, segment.columns, segment.components, product,
                                         segment.scale);
                    } else {
                        combine<1>(output + segment.start, segment, {product}, combine_list);
                    }
                }
            }
        });

        const auto symmetric_size = scratch_size(segments);

        // one gradient row per (sample, moved atom), `directions` = 3 for the
        // positions, 9 for the cell and strain (two 3-axes, in the order of
        // the inner arrays)
        auto fill_gradient = [&](const BlockRef& gradient, size_t directions, auto&& select) {
            auto array = gradient.values();
            auto gradient_samples = gradient.samples();
            tbb::parallel_for(tbb::blocked_range<size_t>(0, array.shape()[0], GRADIENT_GRAIN), [&](const auto& range) {
                auto& buffer = scratch.local();
                if (buffer.size() < symmetric_size) {
                    buffer.resize(symmetric_size);
                }
                for (size_t g = range.begin(); g != range.end(); g++) {
                    auto [row_1, row_2] = mapping.sample_rows[as_index(gradient_samples(g, 0))];
                    for (size_t d = 0; d < directions; d++) {
                        double* output = array.data() + (g * directions + d) * n_properties;
                        for (const auto& segment: segments) {
                            const auto& first = blocks[segment.block_1];
                            const auto& second = blocks[segment.block_2];
                            auto [gradient_1, gradient_2] = select(first, second, g, row_1, row_2, d);
                            combine_gradient(output + segment.start, segment,
                                             first.values + row_1 * first.row_size(), gradient_1,
                                             second.values + row_2 * second.row_size(), gradient_2,
                                             first.properties_count(), second.properties_count(),
                                             combine_list, buffer);
                        }
                    }
                }
            });
        };

        // every inner block that a segment reads must carry the gradient
        auto check_gradients = [&](const double* SphericalExpansionBlock::*array) {
            for (const auto& segment: segments) {
                if (!blocks[segment.block_1].has(array) || !blocks[segment.block_2].has(array)) {
                    fatal("missing spherical expansion gradients");
                }
            }
        };

        if (auto gradient = block.gradient("positions")) {
            check_gradients(&SphericalExpansionBlock::positions);
            fill_gradient(*gradient, 3, [&](const SphericalExpansionBlock& first, const SphericalExpansionBlock& second,
                                            size_t g, size_t, size_t, size_t d) {
                auto [g_1, g_2] = mapping.gradient_rows[g];
                return std::array<const double*, 2>{
                    g_1 == ABSENT ? nullptr : first.positions + (g_1 * 3 + d) * first.row_size(),
                    g_2 == ABSENT ? nullptr : second.positions + (g_2 * 3 + d) * second.row_size(),
                };
            });
        }
        for (auto array: {&SphericalExpansionBlock::cell, &SphericalExpansionBlock::strain}) {
            auto gradient = block.gradient(array == &SphericalExpansionBlock::cell ? "cell" : "strain");
            if (!gradient) {
                continue;
            }
            check_gradients(array);
            fill_gradient(*gradient, 9, [&](const SphericalExpansionBlock& first, const SphericalExpansionBlock& second,
                                            size_t, size_t row_1, size_t row_2, size_t d) {
                return std::array<const double*, 2>{
                    first.*array + (row_1 * 9 + d) * first.row_size(),
                    second.*array + (row_2 * 9 + d) * second.row_size(),
                };
            });
        }
    }
}

std::unique_ptr<CalculatorBase> create_soap_power_spectrum(std::string_view parameters) {
    return std::make_unique<SoapPowerSpectrum>(json::from_str<PowerSpectrumParameters>(parameters));
}

} // namespace spheraxis::soap
