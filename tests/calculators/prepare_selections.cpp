// Preparation of the output tensor map: keys, selections, gradient blocks,
// and the order in which the calculator is asked.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calculator/calculator.hpp"
#include "errors/error.hpp"

using namespace spheraxis;

namespace {

/// A calculator with fixed labels that records which operations were asked
class FakeCalculator: public CalculatorBase {
public:
    // Not owned: the log must outlive the calculator, since nearly each method appends to it, the
    // const ones too, because constness covers the pointer and not the vector behind it.
    std::vector<std::string>* calls;
    // One key per value under the single name "center_type", so the default gives two keys and two
    // blocks. Emptying it leaves the name but no key.
    std::vector<int32_t> key_values = {1, 8};
    bool positions = true;
    bool cell = true;
    // Off by default, unlike the two flags above, so a test that wants strain gradients has to
    // turn it on first.
    bool strain = false;
    // Length of the last axis of the arrays: 4 gives the properties n = 0, 1, 2, 3. Raising it is
    // the cheap way to get large arrays.
    int32_t property_count = 4;

    explicit FakeCalculator(std::vector<std::string>* calls_): calls(calls_) {}

    std::string name() const override { return "fake"; }
    std::string parameters() const override { return "{}"; }
    std::span<const double> cutoffs() const override { return {}; }

    Labels keys(Systems&) override {
        calls->push_back("keys");
        return Labels({"center_type"}, key_values);
    }
    std::vector<std::string> sample_names() const override {
        calls->push_back("sample_names");
        return {"system", "atom"};
    }
    // The systems are ignored and each key gets the same six rows, which is why the tests can
    // compute on an empty `Systems`.
    std::vector<Labels> samples(const Labels& keys, Systems&) override {
        calls->push_back("samples");
        std::vector<Labels> result;
        for (size_t k = 0; k < keys.count(); k++) {
            // systems 0 and 1, atoms 0 to 2
            result.push_back(Labels({"system", "atom"}, {0, 0, 0, 1, 0, 2, 1, 0, 1, 1, 1, 2}));
        }
        return result;
    }
    // The parameter is written into the log entry, so a test can check the order in which
    // gradients are asked about as well as the fact that they were.
    bool supports_gradient(std::string_view parameter) const override {
        calls->push_back("supports_gradient(" + std::string(parameter) + ")");
        if (parameter == "positions") {
            return positions;
        } else if (parameter == "cell") {
            return cell;
        } else if (parameter == "strain") {
            return strain;
        }
        return false;
    }
    // Each sample depends on its own atom only: row s holds the index s followed by the sample's
    // system and atom. Sample 4, which is (1, 1), gives the gradient row (4, 1, 1).
    std::vector<Labels> positions_gradient_samples(const Labels& keys, const std::vector<Labels>& samples, Systems&) override {
        calls->push_back("positions_gradient_samples");
        std::vector<Labels> result;
        for (size_t k = 0; k < keys.count(); k++) {
            LabelsBuilder builder({"sample", "system", "atom"});
            for (size_t s = 0; s < samples[k].count(); s++) {
                builder.add({static_cast<int32_t>(s), samples[k](s, 0), samples[k](s, 1)});
            }
            result.push_back(builder.finish());
        }
        return result;
    }
    // A single component axis of length 3, the same for each key. It shows up in the values and
    // again, after the gradient's own axes, in the gradients.
    std::vector<std::vector<Labels>> components(const Labels& keys) override {
        calls->push_back("components");
        return std::vector<std::vector<Labels>>(keys.count(), {Labels({"o3_mu"}, {-1, 0, 1})});
    }
    std::vector<std::string> property_names() const override {
        calls->push_back("property_names");
        return {"n"};
    }
    std::vector<Labels> properties(const Labels& keys) override {
        calls->push_back("properties");
        LabelsBuilder builder({"n"});
        for (int32_t n = 0; n < property_count; n++) {
            builder.add({n});
        }
        return std::vector<Labels>(keys.count(), builder.finish());
    }
    // Writes nothing to the tensor, so whatever a test reads afterwards is exactly what the
    // preparation left there.
    void compute(Systems&, TensorMap&) override {
        calls->push_back("compute");
    }
};

using Entries = std::vector<std::vector<int32_t>>;

// Copies each row into a plain vector, so that labels can be compared with literals such as {{1,
// 0}, {1, 1}} and a failure prints the entries.
Entries entries(const Labels& labels) {
    Entries result;
    for (size_t i = 0; i < labels.count(); i++) {
        auto row = labels.row(i);
        result.emplace_back(row.begin(), row.end());
    }
    return result;
}

// Member order matters: `calls` is constructed before the calculator that receives its address,
// and destroyed after it. `systems` stays empty.
struct Fixture {
    std::vector<std::string> calls;
    Calculator calculator;
    Systems systems;
    FakeCalculator* fake;

    Fixture(): calculator(std::make_unique<FakeCalculator>(&calls), "{}") {
        // The calculator owns the implementation, so this pointer is valid as long as the fixture
        // is. The cast is unchecked and relies on the constructor having just put a
        // `FakeCalculator` there.
        fake = static_cast<FakeCalculator*>(&calculator.implementation());
    }

    TensorMap compute(const ComputeOptions& options) {
        return calculator.compute(systems, options);
    }
};

// Runs the action and hands back the error message for the caller to compare. A wrong kind is a
// non-fatal failure, so the message is still compared; without a throw the test fails here and an
// empty string is returned. Exceptions of other types pass through.
std::string invalid_parameter(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::InvalidParameter);
        return error.message();
    }
    ADD_FAILURE() << "expected an error";
    return "";
}

} // namespace

TEST(Prepare, ShapesAndGradientBlocks) {
    Fixture fixture;
    ComputeOptions options;
    // Listed in another order than the one expected in the log below, where positions come first,
    // then cell, then strain.
    options.gradients = {"strain", "positions", "cell"};
    fixture.fake->strain = true;
    auto tensor = fixture.compute(options);

    // Gradient samples are asked for positions alone; cell and strain need no question beyond the
    // support check. With the default selections the names of samples and properties are not asked
    // either.
    EXPECT_EQ(fixture.calls, (std::vector<std::string>{
        "keys", "samples", "supports_gradient(positions)", "positions_gradient_samples",
        "supports_gradient(cell)", "supports_gradient(strain)", "components", "properties", "compute",
    }));

    ASSERT_EQ(tensor.blocks_count(), 2u);
    auto block = tensor.block(0);
    // 6 samples, 3 values of o3_mu and 4 properties.
    EXPECT_EQ(block.values().shape(), (std::vector<size_t>{6, 3, 4}));

    auto positions = block.gradient("positions");
    ASSERT_TRUE(positions.has_value());
    // One gradient row per sample from the fake calculator makes the first 6; the xyz axis then
    // comes before the o3_mu axis of the values.
    EXPECT_EQ(positions->values().shape(), (std::vector<size_t>{6, 3, 3, 4}));
    auto components = positions->components();
    ASSERT_EQ(components.size(), 2u);
    EXPECT_EQ(components[0].names(), (std::vector<std::string>{"xyz"}));
    EXPECT_EQ(components[1].names(), (std::vector<std::string>{"o3_mu"}));

    auto cell = block.gradient("cell");
    ASSERT_TRUE(cell.has_value());
    // Two axes of length 3 are put in front of o3_mu here, xyz and abc, against one for positions.
    EXPECT_EQ(cell->values().shape(), (std::vector<size_t>{6, 3, 3, 3, 4}));
    EXPECT_EQ(cell->components()[0].names(), (std::vector<std::string>{"xyz"}));
    EXPECT_EQ(cell->components()[1].names(), (std::vector<std::string>{"abc"}));
    // One row per sample of the values, holding just that sample's index.
    EXPECT_EQ(entries(cell->samples()), (Entries{{0}, {1}, {2}, {3}, {4}, {5}}));

    auto strain = block.gradient("strain");
    ASSERT_TRUE(strain.has_value());
    // The axis named "xyz_2" comes first and "xyz_1" second; code that indexes the strain gradient
    // depends on this order.
    EXPECT_EQ(strain->components()[0].names(), (std::vector<std::string>{"xyz_2"}));
    EXPECT_EQ(strain->components()[1].names(), (std::vector<std::string>{"xyz_1"}));
    EXPECT_EQ(entries(strain->samples()), entries(cell->samples()));

    // Covers all 6 * 3 * 4 = 72 values. As the fake `compute` writes nothing, the zeros come from
    // the preparation.
    for (auto value: std::span<double>(block.values().data(), block.values().size())) {
        EXPECT_EQ(value, 0.0);
    }
}

TEST(Prepare, EveryArrayStartsAtZero) {
    // small arrays are zeroed on the calling thread, arrays of many chunks on
    // the pool; the memory of a released output (here filled with NaN) is
    // often handed out again for the next one
    for (int32_t property_count: {4, 3000}) {
        // With 3000 properties the values of one block hold 6 * 3 * 3000 = 54000 numbers and its
        // cell gradient 486000, against 72 and 648 with 4 properties.
        Fixture fixture;
        fixture.fake->property_count = property_count;
        fixture.fake->strain = true;
        ComputeOptions options;
        options.gradients = {"positions", "cell", "strain"};

        // Gathers the values and then the gradients of each block. The views give write access to
        // the tensor's own memory, so they may be used only while that tensor is alive.
        auto arrays = [](const TensorMap& tensor) {
            std::vector<ArrayViewMut> result;
            for (size_t b = 0; b < tensor.blocks_count(); b++) {
                auto block = tensor.block(b);
                result.push_back(block.values());
                for (const auto& parameter: block.gradients_list()) {
                    result.push_back(block.gradient(parameter.c_str())->values());
                }
            }
            return result;
        };
        // The first round leaves its arrays full of NaN and releases them at the end of the loop
        // body; the second can then be given that memory and must still read zeros.
        for (int round = 0; round < 2; round++) {
            auto tensor = fixture.compute(options);
            auto all = arrays(tensor);
            // Two blocks with one array of values and three gradients each. Without this check a
            // missing gradient would go unnoticed, as the loop below would just be shorter.
            ASSERT_EQ(all.size(), 8u);
            for (auto& array: all) {
                auto values = std::span<double>(array.data(), array.size());
                // NaN compares unequal to everything, so a single leftover from the previous round
                // makes this false.
                EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0; }))
                    << "properties " << property_count << ", round " << round;
                std::fill(values.begin(), values.end(), std::nan(""));
            }
        }
    }
}

TEST(Prepare, GradientErrorsFollowTheFixedOrder) {
    struct Case {
        std::vector<std::string> gradients;
        bool positions_supported;
        std::string error;
    };
    // In the first case strain is listed first and is unsupported too, yet positions is reported,
    // so the request's order does not count. In the second, the unknown name wins over the
    // unsupported positions before it: names are checked before support. The third reaches strain,
    // which the fake refuses by default.
    const std::vector<Case> cases = {
        {{"strain", "positions"}, false, "the fake calculator does not support gradients with respect to positions"},
        {{"positions", "Cell"}, false, "unexpected gradient \"Cell\", should be one of \"positions\", \"cell\", or \"strain\""},
        {{"strain"}, true, "the fake calculator does not support gradients with respect to strain"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.error);
        Fixture fixture;
        fixture.fake->positions = test.positions_supported;
        ComputeOptions options;
        options.gradients = test.gradients;
        EXPECT_EQ(invalid_parameter([&]() { fixture.compute(options); }), test.error);
    }
}

TEST(Prepare, SubsetSelections) {
    {
        // only the "system" dimension: every sample of the selected system
        Fixture fixture;
        ComputeOptions options;
        // The selection names one of the two sample dimensions, so it matches on that column alone
        // and keeps the last three of the six samples.
        options.selected_samples.selection = EntrySelection::Subset{Labels({"system"}, {1})};
        auto tensor = fixture.compute(options);
        EXPECT_EQ(entries(tensor.block(0).samples()), (Entries{{1, 0}, {1, 1}, {1, 2}}));
    }
    {
        // full entries: kept in the selection's order, missing ones dropped
        Fixture fixture;
        ComputeOptions options;
        // Three entries of two values: (1, 2), (0, 1) and (5, 5). The last is not among the
        // calculator's samples, and the first two are in the reverse of the calculator's order.
        options.selected_samples.selection = EntrySelection::Subset{
            Labels({"system", "atom"}, {1, 2, 0, 1, 5, 5})
        };
        auto tensor = fixture.compute(options);
        EXPECT_EQ(entries(tensor.block(1).samples()), (Entries{{1, 2}, {0, 1}}));
    }
    {
        // no match: an empty block
        Fixture fixture;
        ComputeOptions options;
        // The fake calculator has n from 0 to 3, so 7 matches nothing. This is not an error: the
        // block keeps its samples and components and gets a last axis of length 0.
        options.selected_properties.selection = EntrySelection::Subset{Labels({"n"}, {7})};
        auto tensor = fixture.compute(options);
        EXPECT_EQ(tensor.block(0).properties().count(), 0u);
        EXPECT_EQ(tensor.block(0).values().shape(), (std::vector<size_t>{6, 3, 0}));
    }
    {
        Fixture fixture;
        ComputeOptions options;
        options.selected_samples.selection = EntrySelection::Subset{Labels({"structure"}, {0})};
        EXPECT_EQ(invalid_parameter([&]() { fixture.compute(options); }),
            "'structure' in samples selection is not one of the samples of this calculator");
        // The options are used again, so the bad samples selection has to be undone for the next
        // error to come from the properties alone.
        options.selected_samples.selection = EntrySelection::All{};
        options.selected_properties.selection = EntrySelection::Subset{Labels({"l"}, {0})};
        EXPECT_EQ(invalid_parameter([&]() { fixture.compute(options); }),
            "'l' in properties selection is not one of the properties of this calculator");
    }
}

TEST(Prepare, PredefinedSelections) {
    // Builds a map with one block per key, each with one sample made of 7s and the property n = 9.
    // The fake calculator produces neither label, so finding them in an output proves that they
    // were taken from this map.
    auto make_predefined = [](std::vector<std::string> key_names, std::vector<int32_t> keys, std::vector<std::string> sample_names) {
        std::vector<Block> blocks;
        Labels key_labels(key_names, keys);
        for (size_t k = 0; k < key_labels.count(); k++) {
            LabelsBuilder samples(sample_names);
            // As many 7s as there are names, so the entry fits any list of sample names.
            samples.add(std::vector<int32_t>(sample_names.size(), 7));
            auto sample_labels = samples.finish();
            blocks.emplace_back(make_array({1, 1}), sample_labels, std::vector<Labels>{}, Labels({"n"}, {9}));
        }
        return TensorMap(key_labels, std::move(blocks));
    };

    {
        Fixture fixture;
        // The keys are in the opposite order to the calculator's 1, 8, which is accepted: the
        // order of the predefined keys need not match.
        auto predefined = make_predefined({"center_type"}, {8, 1}, {"system", "atom"});
        ComputeOptions options;
        // The selection holds a pointer, so the predefined map has to stay alive until `compute`
        // returns.
        options.selected_samples.selection = EntrySelection::Predefined{&predefined};
        options.selected_properties.selection = EntrySelection::Predefined{&predefined};
        auto tensor = fixture.compute(options);
        // the calculator is not asked for its samples or properties
        EXPECT_EQ(fixture.calls, (std::vector<std::string>{
            "keys", "sample_names", "components", "property_names", "compute",
        }));
        EXPECT_EQ(entries(tensor.block(0).samples()), (Entries{{7, 7}}));
        EXPECT_EQ(entries(tensor.block(1).properties()), (Entries{{9}}));
    }

    struct Case {
        std::vector<std::string> key_names;
        std::vector<int32_t> keys;
        std::vector<std::string> sample_names;
        std::string error;
    };
    // Each case breaks one requirement. The first has two key dimensions, its flat values reading
    // as the keys (1, 1) and (8, 8); the second lacks a block for the calculator's key 8; the
    // third lacks the "atom" sample name.
    const std::vector<Case> cases = {
        {{"center_type", "neighbor_type"}, {1, 1, 8, 8}, {"system", "atom"},
         "invalid key names in predefined samples: expected [center_type], but got [center_type, neighbor_type]"},
        {{"center_type"}, {1}, {"system", "atom"}, "expected a block for (center_type=8) in predefined samples selection"},
        {{"center_type"}, {1, 8}, {"system"}, "invalid predefined samples names: expected [system, atom], but got [system]"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.error);
        Fixture fixture;
        auto predefined = make_predefined(test.key_names, test.keys, test.sample_names);
        ComputeOptions options;
        options.selected_samples.selection = EntrySelection::Predefined{&predefined};
        EXPECT_EQ(invalid_parameter([&]() { fixture.compute(options); }), test.error);
    }

    // the expected key names are joined without a space
    Fixture fixture;
    fixture.fake->key_values = {1, 1, 8, 8};
    // Changes only the keys, to a single one with two dimensions, (1, 8). Two names are needed to
    // see how the expected list is joined.
    struct TwoKeys: FakeCalculator {
        using FakeCalculator::FakeCalculator;
        Labels keys(Systems&) override { return Labels({"center_type", "neighbor_type"}, {1, 8}); }
    };
    std::vector<std::string> calls;
    Calculator two_keys(std::make_unique<TwoKeys>(&calls), "{}");
    auto predefined = make_predefined({"center_type"}, {1}, {"system", "atom"});
    ComputeOptions options;
    options.selected_properties.selection = EntrySelection::Predefined{&predefined};
    EXPECT_EQ(invalid_parameter([&]() { two_keys.compute(fixture.systems, options); }),
        "invalid key names in predefined properties: expected [center_type,neighbor_type], but got [center_type]");
}

TEST(Prepare, SelectedKeys) {
    {
        Fixture fixture;
        ComputeOptions options;
        // 6 is not a key of the calculator and still gets a block, while its key 8 is left out:
        // the selection replaces the keys, in its own order.
        options.selected_keys = Labels({"center_type"}, {6, 1});
        auto tensor = fixture.compute(options);
        EXPECT_EQ(entries(tensor.keys()), (Entries{{6}, {1}}));
    }
    {
        Fixture fixture;
        ComputeOptions options;
        // The name is right and only the entries are missing, which sets this error apart from the
        // name mismatch below.
        options.selected_keys = Labels::empty({"center_type"});
        EXPECT_EQ(invalid_parameter([&]() { fixture.compute(options); }), "selected keys can not be empty");
        options.selected_keys = Labels({"species"}, {1});
        EXPECT_EQ(invalid_parameter([&]() { fixture.compute(options); }),
            "names for the keys of the calculator [center_type] and selected keys [species] do not match");
    }
    {
        // no key at all: components are still asked, samples and properties not
        Fixture fixture;
        fixture.fake->key_values = {};
        ComputeOptions options;
        // With keys present, this selection is refused for its unknown name "structure". Here it
        // goes through, because no block has samples to select.
        options.selected_samples.selection = EntrySelection::Subset{Labels({"structure"}, {0})};
        auto tensor = fixture.compute(options);
        EXPECT_EQ(tensor.blocks_count(), 0u);
        // The names of the keys survive even though there are no entries.
        EXPECT_EQ(tensor.keys().names(), (std::vector<std::string>{"center_type"}));
        EXPECT_EQ(fixture.calls, (std::vector<std::string>{"keys", "components", "compute"}));
    }
}
