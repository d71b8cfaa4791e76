// Building the zero-filled output tensor map of one compute call: keys,
// samples, components and properties narrowed by the selections, and every
// requested gradient block, its memory zeroed by the worker pool.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "calculator/calculator.hpp"
#include "errors/error.hpp"
#include "logging/log.hpp"
#include "logging/profiling.hpp"
#include "text/utf8.hpp"

namespace spheraxis {

namespace {

constexpr const char* LOG_TARGET = "spheraxis::calculator";

/// Labels built by the library itself: the tensor library refusing them is
/// a broken invariant
Labels finish_own_labels(const LabelsBuilder& builder) {
    try {
        return builder.finish();
    } catch (const Error& error) {
        fatal("failed to create labels: " + error.diagnostic());
    }
}

std::string join(const std::vector<std::string>& names, const char* separator) {
    std::string result;
    for (size_t i = 0; i < names.size(); i++) {
        if (i != 0) {
            result += separator;
        }
        result += names[i];
    }
    return result;
}

/// "center_type=1, neighbor_type=8"
std::string describe_entry(const Labels& labels, size_t entry) {
    std::string result;
    for (size_t d = 0; d < labels.size(); d++) {
        if (d != 0) {
            result += ", ";
        }
        result += labels.name(d);
        result += "=";
        result += std::to_string(labels(entry, d));
    }
    return result;
}

/// Which of the samples or the properties a selection applies to
enum class Axis { Samples, Properties };

const char* kind_name(Axis axis) {
    return axis == Axis::Samples ? "samples" : "properties";
}

/// Keep the entries of `all` selected by the subset `selection`
Labels apply_subset(const Labels& all, const std::vector<std::string>& all_names, const Labels& selection, Axis axis) {
    auto selection_names = selection.names();
    LabelsBuilder builder(all_names);

    if (selection_names == all_names) {
        // the selection lists full entries: keep them in the selection's order
        for (size_t i = 0; i < selection.count(); i++) {
            auto entry = selection.row(i);
            if (all.position(entry).has_value()) {
                builder.add(entry);
            }
        }
        return finish_own_labels(builder);
    }

    // the selection names some of the dimensions: keep the calculator's
    // entries, in their order, whose values on these dimensions are selected
    std::vector<size_t> columns;
    columns.reserve(selection_names.size());
    for (const auto& name: selection_names) {
        auto it = std::find(all_names.begin(), all_names.end(), name);
        if (it == all_names.end()) {
            auto kind = kind_name(axis);
            throw Error::invalid_parameter(
                "'" + name + "' in " + kind + " selection is not one of the " + kind + " of this calculator"
            );
        }
        columns.push_back(static_cast<size_t>(it - all_names.begin()));
    }

    std::vector<int32_t> partial(columns.size());
    for (size_t i = 0; i < all.count(); i++) {
        auto entry = all.row(i);
        for (size_t c = 0; c < columns.size(); c++) {
            partial[c] = entry[columns[c]];
        }
        if (selection.position(partial).has_value()) {
            builder.add(entry);
        }
    }
    return finish_own_labels(builder);
}

/// The labels along `axis` of the block of `predefined` matching each key;
/// the calculator's names are asked only once the keys are known to match
template <typename GetNames>
std::vector<Labels> apply_predefined(
    const Labels& keys,
    const TensorMap& predefined,
    GetNames get_names,
    Axis axis
) {
    auto kind = std::string(kind_name(axis));
    auto predefined_keys = predefined.keys();
    auto key_names = keys.names();
    auto predefined_key_names = predefined_keys.names();
    if (key_names != predefined_key_names) {
        throw Error::invalid_parameter(
            "invalid key names in predefined " + kind + ": expected [" + join(key_names, ",") +
            "], but got [" + join(predefined_key_names, ", ") + "]"
        );
    }

    std::vector<size_t> block_indexes;
    block_indexes.reserve(keys.count());
    for (size_t k = 0; k < keys.count(); k++) {
        auto position = predefined_keys.position(keys.row(k));
        if (!position) {
            throw Error::invalid_parameter(
                "expected a block for (" + describe_entry(keys, k) + ") in predefined " + kind + " selection"
            );
        }
        block_indexes.push_back(*position);
    }

    auto names = get_names();
    std::vector<Labels> result;
    result.reserve(keys.count());
    for (auto index: block_indexes) {
        auto block = predefined.block(index);
        auto labels = axis == Axis::Samples ? block.samples() : block.properties();
        auto labels_names = labels.names();
        if (labels_names != names) {
            throw Error::invalid_parameter(
                "invalid predefined " + kind + " names: expected [" + join(names, ", ") +
                "], but got [" + join(labels_names, ", ") + "]"
            );
        }
        result.push_back(std::move(labels));
    }
    return result;
}

/// Samples or properties of every key, narrowed by the selection
template <typename GetAll, typename GetNames>
std::vector<Labels> select_entries(
    const Labels& keys,
    const EntrySelection& selection,
    Axis axis,
    GetAll get_all,
    GetNames get_names
) {
    if (keys.count() == 0) {
        return {};
    }

    if (std::holds_alternative<EntrySelection::All>(selection.selection)) {
        return get_all();
    }

    if (const auto* subset = std::get_if<EntrySelection::Subset>(&selection.selection)) {
        auto all = get_all();
        auto names = get_names();
        std::vector<Labels> result;
        result.reserve(all.size());
        for (const auto& entries: all) {
            result.push_back(apply_subset(entries, names, subset->labels, axis));
        }
        return result;
    }

    const auto& predefined = std::get<EntrySelection::Predefined>(selection.selection);
    SPHX_ASSERT(predefined.tensor != nullptr);
    return apply_predefined(keys, *predefined.tensor, get_names, axis);
}

/// Labels with one dimension `name` and the entries 0, 1, 2
Labels xyz_labels(const char* name) {
    LabelsBuilder builder({name});
    for (int32_t i = 0; i < 3; i++) {
        builder.add({i});
    }
    return finish_own_labels(builder);
}

/// Labels "sample" with the entries 0 to count - 1
Labels sample_index_labels(size_t count) {
    LabelsBuilder builder({"sample"});
    builder.reserve(count);
    for (size_t i = 0; i < count; i++) {
        builder.add({label_value(i)});
    }
    return finish_own_labels(builder);
}

std::vector<size_t> values_shape(size_t rows, const std::vector<Labels>& components, const Labels& properties) {
    std::vector<size_t> shape;
    shape.reserve(components.size() + 2);
    shape.push_back(rows);
    for (const auto& component: components) {
        shape.push_back(component.count());
    }
    shape.push_back(properties.count());
    return shape;
}

/// A gradient block, its values left for `zero_arrays`, with `extra`
/// components in front of the block's own ones. The tensor library refusing
/// it is a broken invariant.
Block gradient_block(
    const Labels& samples,
    std::vector<Labels> extra,
    const std::vector<Labels>& components,
    const Labels& properties
) {
    for (const auto& component: components) {
        extra.push_back(component);
    }
    try {
        return Block(make_uninitialized_array(values_shape(samples.count(), extra, properties)), samples, extra, properties);
    } catch (const Error&) {
        fatal("generated invalid gradient");
    }
}

/// Elements zeroed by one task of `zero_arrays`: 64 pages of 4 KiB
constexpr size_t ZERO_CHUNK = 64 * 4096 / sizeof(double);

/// Write zeros into every values and gradient array of a new output, the
/// arrays cut in chunks split over the worker pool.
///
/// The arrays are created uninitialised: a zero-filled allocation would be
/// cleared by the allocator on this thread whenever it serves the memory
/// from what it keeps for reuse (the usual case for outputs of a few MB
/// computed again and again), and memory fresh from the system would take
/// its page faults on the first use, in the calculator. Here both the
/// clearing and the faults are spread over the threads of the pool, and the
/// calculators work on resident memory.
void zero_arrays(const TensorMap& tensor) {
    struct Chunk {
        double* start;
        size_t count;
    };
    std::vector<Chunk> chunks;
    size_t total = 0;
    auto add = [&](const ArrayViewMut& values) {
        for (size_t start = 0; start < values.size(); start += ZERO_CHUNK) {
            chunks.push_back({values.data() + start, std::min(ZERO_CHUNK, values.size() - start)});
        }
        total += values.size();
    };
    for (size_t b = 0; b < tensor.blocks_count(); b++) {
        auto block = tensor.block(b);
        add(block.values());
        for (const auto& parameter: block.gradients_list()) {
            add(block.gradient(parameter.c_str())->values());
        }
    }

    auto zero = [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i != range.end(); i++) {
            std::fill_n(chunks[i].start, chunks[i].count, 0.0);
        }
    };
    auto all = tbb::blocked_range<size_t>(0, chunks.size());
    if (total <= ZERO_CHUNK) {
        // no more than one task: waking the pool would cost more than this
        zero(all);
        return;
    }
    tbb::this_task_arena::isolate([&] { tbb::parallel_for(all, zero); });
}

bool cell_gradient_warning_silenced() {
    const char* value = std::getenv("SPHERAXIS_NO_WARN_CELL_GRADIENTS");
    if (value == nullptr) {
        return false;
    }
    try {
        text::decode_utf8(value);
        return true;
    } catch (const Error&) {
        return false;
    }
}

} // namespace

TensorMap Calculator::prepare(Systems& systems, const ComputeOptions& options) {
    SPHX_PROFILE("Calculator::prepare", "spheraxis::calculator");
    auto& calculator = *implementation_;

    auto keys = calculator.keys(systems);
    if (options.selected_keys) {
        const auto& selected = *options.selected_keys;
        if (selected.count() == 0) {
            throw Error::invalid_parameter("selected keys can not be empty");
        }
        auto names = keys.names();
        auto selected_names = selected.names();
        if (names != selected_names) {
            throw Error::invalid_parameter(
                "names for the keys of the calculator [" + join(names, ", ") +
                "] and selected keys [" + join(selected_names, ", ") + "] do not match"
            );
        }
        keys = selected;
    }

    auto samples = select_entries(
        keys, options.selected_samples, Axis::Samples,
        [&]() { return calculator.samples(keys, systems); },
        [&]() { return calculator.sample_names(); }
    );

    // validate every gradient name before looking at any of them
    bool positions = false;
    bool cell = false;
    bool strain = false;
    for (const auto& parameter: options.gradients) {
        if (parameter == "positions") {
            positions = true;
        } else if (parameter == "cell") {
            cell = true;
        } else if (parameter == "strain") {
            strain = true;
        } else {
            throw Error::invalid_parameter(
                "unexpected gradient \"" + parameter + "\", should be one of \"positions\", \"cell\", or \"strain\""
            );
        }
    }

    std::vector<Labels> positions_samples;
    if (positions) {
        if (!calculator.supports_gradient("positions")) {
            throw Error::invalid_parameter(
                "the " + calculator.name() + " calculator does not support gradients with respect to positions"
            );
        }
        positions_samples = calculator.positions_gradient_samples(keys, samples, systems);
    }

    if (cell) {
        if (!calculator.supports_gradient("cell")) {
            throw Error::invalid_parameter(
                "the " + calculator.name() + " calculator does not support gradients with respect to cell"
            );
        }
        if (!cell_gradient_warning_silenced()) {
            SPHX_LOG_WARN(LOG_TARGET,
                "The meaning of \"cell\" gradients has changed recently, you likely want \"strain\" "
                "gradients instead. Please review the documentation carefully."
            );
        }
    }

    if (strain && !calculator.supports_gradient("strain")) {
        throw Error::invalid_parameter(
            "the " + calculator.name() + " calculator does not support gradients with respect to strain"
        );
    }

    auto components = calculator.components(keys);

    auto properties = select_entries(
        keys, options.selected_properties, Axis::Properties,
        [&]() { return calculator.properties(keys); },
        [&]() { return calculator.property_names(); }
    );

    auto check_count = [&](size_t count) {
        if (count != keys.count()) {
            fatal_not_equal(std::to_string(keys.count()), std::to_string(count));
        }
    };
    check_count(samples.size());
    check_count(components.size());
    check_count(properties.size());
    if (positions) {
        check_count(positions_samples.size());
    }

    static const std::vector<std::string> POSITIONS_SAMPLE_NAMES = {"sample", "system", "atom"};

    std::vector<Block> blocks;
    blocks.reserve(keys.count());
    for (size_t k = 0; k < keys.count(); k++) {
        const auto& block_samples = samples[k];
        const auto& block_components = components[k];
        const auto& block_properties = properties[k];

        Block block(
            make_uninitialized_array(values_shape(block_samples.count(), block_components, block_properties)),
            block_samples, block_components, block_properties
        );

        auto add_gradient = [&](const char* parameter, Block gradient) {
            try {
                block.add_gradient(parameter, std::move(gradient));
            } catch (const Error&) {
                fatal("generated invalid gradient");
            }
        };

        if (positions) {
            const auto& gradient_samples = positions_samples[k];
            auto names = gradient_samples.names();
            if (names != POSITIONS_SAMPLE_NAMES) {
                fatal_not_equal(join(names, ", "), join(POSITIONS_SAMPLE_NAMES, ", "));
            }
            add_gradient("positions", gradient_block(
                gradient_samples, {xyz_labels("xyz")}, block_components, block_properties
            ));
        }

        if (cell || strain) {
            auto gradient_samples = sample_index_labels(block_samples.count());
            if (cell) {
                add_gradient("cell", gradient_block(
                    gradient_samples, {xyz_labels("xyz"), xyz_labels("abc")}, block_components, block_properties
                ));
            }
            if (strain) {
                add_gradient("strain", gradient_block(
                    gradient_samples, {xyz_labels("xyz_2"), xyz_labels("xyz_1")}, block_components, block_properties
                ));
            }
        }

        blocks.push_back(std::move(block));
    }

    auto descriptor = TensorMap(keys, std::move(blocks));
    zero_arrays(descriptor);
    return descriptor;
}

} // namespace spheraxis
