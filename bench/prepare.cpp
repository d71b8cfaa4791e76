// The cost of the zero-filled output of a compute call. Every array is
// larger than the allocator keeps for reuse, so each iteration gets fresh
// memory from the system, as a first compute call does.
//
// - BM_CreateArray: `make_array` of `mib` MiB, then destroy; nothing written.
// - BM_CreateAndWrite: the same, with every value written once in between
//   (the single pass a compute step makes over its output).
// - BM_Prepare / BM_PrepareAndWrite / BM_PrepareAndAdd: `Calculator::compute`
//   of a calculator whose output has the size of a SOAP power spectrum of
//   water with positions gradients (1536 atoms, keys center_type 1 and 8,
//   540 properties, each centre with itself and 52 neighbours as gradient
//   samples: 1.06 GB); its compute writes nothing, assigns every value
//   once, or adds to every value once (as calculators that accumulate into
//   their output do), the rows split over the pool.
// - BM_NeighborListGradients: "neighbor_list" with positions gradients on a
//   random periodic box at 0.1 atoms/Å^3, cutoff 5 Å.
//
// Run on the threads given by `threads` (a task arena of that size).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "calculator/calculator.hpp"
#include "calculators/neighbor_list.hpp"
#include "random_box.hpp"
#include "systems/simple_system.hpp"

namespace {

using namespace spheraxis;

constexpr size_t kMiB = 1024 * 1024;

void BM_CreateArray(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0)) * kMiB / sizeof(double);
    for (auto _: state) {
        auto array = make_array({count / 64, 64});
        benchmark::DoNotOptimize(array.ptr);
        array.destroy(array.ptr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * sizeof(double)));
}
BENCHMARK(BM_CreateArray)->Arg(64)->Arg(1024)->ArgName("mib")->Unit(benchmark::kMillisecond);

/// How a compute step writes its output: not at all, by assignment, or by
/// adding to the zeros (which reads every element before writing it)
enum class Write { None, Assign, Add };

/// Write (or add) `value` into every element of `view`, rows split over the
/// pool
void write_rows(ArrayViewMut view, double value, Write mode = Write::Assign) {
    if (view.size() == 0) {
        return;
    }
    const size_t rows = view.shape()[0];
    const size_t row_size = view.size() / rows;
    double* data = view.data();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rows, 64), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t row = range.begin(); row < range.end(); row++) {
            double* start = data + row * row_size;
            if (mode == Write::Add) {
                for (size_t i = 0; i < row_size; i++) {
                    start[i] += value;
                }
            } else {
                std::fill(start, start + row_size, value);
            }
        }
    });
}

void BM_CreateAndWrite(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0)) * kMiB / sizeof(double);
    auto arena = tbb::task_arena(static_cast<int>(state.range(1)));
    for (auto _: state) {
        auto array = make_array({count / 64, 64});
        arena.execute([&]() { write_rows(array_view(array), 1.0); });
        benchmark::DoNotOptimize(array.ptr);
        array.destroy(array.ptr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * sizeof(double)));
}
BENCHMARK(BM_CreateAndWrite)->ArgsProduct({{64, 1024}, {1, 8}})->ArgNames({"mib", "threads"})
    ->Unit(benchmark::kMillisecond);

/// An output of the size of a SOAP power spectrum with positions gradients:
/// keys center_type, samples (system, atom), one "n" property dimension, no
/// component; gradient samples: each centre with itself and the `neighbors`
/// following atoms (cyclically)
class LargeOutput final: public CalculatorBase {
public:
    LargeOutput(size_t properties, size_t neighbors, Write write): properties_(properties), neighbors_(neighbors), write_(write) {}

    std::string name() const override { return "large output"; }
    std::string parameters() const override { return "{}"; }
    std::span<const double> cutoffs() const override { return {}; }

    Labels keys(Systems&) override { return Labels({"center_type"}, {1, 8}); }
    std::vector<std::string> sample_names() const override { return {"system", "atom"}; }

    std::vector<Labels> samples(const Labels& keys, Systems& systems) override {
        std::vector<Labels> result;
        for (size_t k = 0; k < keys.count(); k++) {
            LabelsBuilder builder({"system", "atom"});
            for (size_t atom = 0; atom < systems[0]->size(); atom++) {
                if (systems[0]->types()[atom] == keys(k, 0)) {
                    builder.add({0, label_value(atom)});
                }
            }
            result.push_back(builder.finish());
        }
        return result;
    }

    bool supports_gradient(std::string_view parameter) const override { return parameter == "positions"; }

    std::vector<Labels> positions_gradient_samples(
        const Labels& keys, const std::vector<Labels>& samples, Systems& systems) override {
        const size_t atoms = systems[0]->size();
        std::vector<Labels> result;
        for (size_t k = 0; k < keys.count(); k++) {
            LabelsBuilder builder({"sample", "system", "atom"});
            builder.reserve(samples[k].count() * (neighbors_ + 1));
            for (size_t s = 0; s < samples[k].count(); s++) {
                auto center = static_cast<size_t>(samples[k](s, 1));
                for (size_t j = 0; j <= neighbors_; j++) {
                    builder.add({label_value(s), 0, label_value((center + j) % atoms)});
                }
            }
            result.push_back(builder.finish());
        }
        return result;
    }

    std::vector<std::vector<Labels>> components(const Labels& keys) override {
        return std::vector<std::vector<Labels>>(keys.count());
    }
    std::vector<std::string> property_names() const override { return {"n"}; }
    std::vector<Labels> properties(const Labels& keys) override {
        LabelsBuilder builder({"n"});
        for (size_t n = 0; n < properties_; n++) {
            builder.add({label_value(n)});
        }
        return std::vector<Labels>(keys.count(), builder.finish());
    }

    void compute(Systems&, TensorMap& descriptor) override {
        if (write_ == Write::None) {
            return;
        }
        for (size_t b = 0; b < descriptor.blocks_count(); b++) {
            auto block = descriptor.block(b);
            write_rows(block.values(), 1.0, write_);
            if (auto gradient = block.gradient("positions")) {
                write_rows(gradient->values(), 2.0, write_);
            }
        }
    }

private:
    size_t properties_;
    size_t neighbors_;
    Write write_;
};

/// `atoms` positions at 0.1 atoms/Å^3, one oxygen (8) for two hydrogens (1)
Systems water_like(size_t atoms) {
    auto box = bench::random_box(atoms, 0.1);
    std::vector<int32_t> types(atoms);
    for (size_t i = 0; i < atoms; i++) {
        types[i] = i % 3 == 0 ? 8 : 1;
    }
    Systems systems;
    systems.push_back(std::make_unique<SimpleSystem>(std::move(types), std::move(box.positions), box.cell));
    return systems;
}

double output_bytes(const TensorMap& tensor) {
    double bytes = 0;
    for (size_t b = 0; b < tensor.blocks_count(); b++) {
        auto block = tensor.block(b);
        bytes += static_cast<double>(block.values().size());
        for (const auto& parameter: block.gradients_list()) {
            bytes += static_cast<double>(block.gradient(parameter.c_str())->values().size());
        }
    }
    return bytes * sizeof(double);
}

void run(benchmark::State& state, Calculator& calculator, Systems& systems, const ComputeOptions& options) {
    auto arena = tbb::task_arena(static_cast<int>(state.range(0)));
    double bytes = 0;
    for (auto _: state) {
        arena.execute([&]() {
            auto tensor = calculator.compute(systems, options);
            state.PauseTiming();
            bytes = output_bytes(tensor);
            state.ResumeTiming();
            benchmark::DoNotOptimize(tensor.raw());
        });
    }
    state.counters["output_mb"] = bytes * 1e-6;
    state.SetBytesProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * bytes));
}

void large_output(benchmark::State& state, Write write) {
    auto systems = water_like(1536);
    auto calculator = Calculator(std::make_unique<LargeOutput>(540, 52, write), "{}");
    auto options = ComputeOptions();
    options.gradients = {"positions"};
    run(state, calculator, systems, options);
}

void BM_Prepare(benchmark::State& state) {
    large_output(state, Write::None);
}
BENCHMARK(BM_Prepare)->Arg(1)->ArgName("threads")->Unit(benchmark::kMillisecond);

void BM_PrepareAndWrite(benchmark::State& state) {
    large_output(state, Write::Assign);
}
BENCHMARK(BM_PrepareAndWrite)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond);

void BM_PrepareAndAdd(benchmark::State& state) {
    large_output(state, Write::Add);
}
BENCHMARK(BM_PrepareAndAdd)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond);

void BM_NeighborListGradients(benchmark::State& state) {
    auto systems = water_like(static_cast<size_t>(state.range(1)));
    auto calculator = Calculator::create("neighbor_list", R"({"cutoff": 5.0, "full_neighbor_list": false, "self_pairs": false})");
    auto options = ComputeOptions();
    options.gradients = {"positions"};
    run(state, calculator, systems, options);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}
BENCHMARK(BM_NeighborListGradients)->ArgsProduct({{1}, {100000}})->ArgNames({"threads", "atoms"})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
