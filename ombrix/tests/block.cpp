/*
 * Checks how blocks take over, hand out and release their arrays, labels and gradients through the
 * C API. The tests build labels and arrays with the shared helpers, pass them to omx_block or
 * omx_block_add_gradient, and compare the status, the last error message and the contents. The
 * destroy callbacks write to an ArrayCounter, so it is declared before the blocks and outlives
 * them; its counts show when an array is released and that none is released twice. Rejected input
 * matters as much as accepted input: a refused array or gradient is released by the callee, unless
 * it is the block itself or already has a parent.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombrix.h>

#include "helpers.hpp"

using namespace ombrix_tests;

TEST(Block, LabelsAndData) {
    ArrayCounter counter;
    {
        OwnedLabels samples({"system", "atom"}, {0, 0, 0, 1});
        OwnedLabels xyz({"xyz"}, {0, 1, 2});
        OwnedLabels properties({"n"}, {0, 1, 2, 3});
        auto array = make_test_array({2, 3, 4}, counter);
        // The shape {2, 3, 4} follows from the labels: four sample values under two names make 2
        // entries, then come 3 entries for xyz and 4 for the properties. The array belongs to the
        // block from this call on.
        auto* block = omx_block(array, samples.raw(), &xyz.raw(), 1, properties.raw());
        ASSERT_NE(block, nullptr) << omx_last_error();

        // the block keeps its own copies of the labels
        omx_labels_free(samples.ptr());
        // The destructor of samples frees the same record again at the end of the scope. That
        // works because the first free resets internal_ptr_ to NULL, and freeing a record without
        // it succeeds and changes nothing.
        EXPECT_EQ(block_labels(block, 0), (PlainLabels{{"system", "atom"}, {0, 0, 0, 1}}));
        EXPECT_EQ(block_labels(block, 1), (PlainLabels{{"xyz"}, {0, 1, 2}}));
        EXPECT_EQ(block_labels(block, 2), (PlainLabels{{"n"}, {0, 1, 2, 3}}));

        // Starts out all NULL so that the checks below can tell that the failed call left the
        // output alone.
        omx_labels_t labels{nullptr, nullptr, nullptr, 0, 0};
        EXPECT_EQ(omx_block_labels(block, 3, &labels), OMX_INVALID_PARAMETER_ERROR);
        EXPECT_STREQ(omx_last_error(), "axis 3 is out of range for a block with 3 dimensions");
        EXPECT_EQ(labels.internal_ptr_, nullptr);

        // the labels given out stay valid after the block goes
        ASSERT_EQ(omx_block_labels(block, 2, &labels), 0);

        omx_array_t data;
        ASSERT_EQ(omx_block_data(block, &data), 0);
        // The block gives out its own array and not a copy, so the caller must not call destroy on
        // what it receives.
        EXPECT_EQ(data.ptr, array.ptr);
        EXPECT_EQ(data.destroy, array.destroy);

        EXPECT_EQ(counter.destroyed, 0);
        EXPECT_EQ(omx_block_free(block), 0);
        EXPECT_EQ(counter.destroyed, 1);
        EXPECT_EQ(plain(labels), (PlainLabels{{"n"}, {0, 1, 2, 3}}));
        omx_labels_free(&labels);
    }
    // NULL is accepted, so callers can free the result of a failed omx_block without testing it
    // first.
    EXPECT_EQ(omx_block_free(nullptr), 0);
    EXPECT_EQ(counter.live.size(), 0u);
    EXPECT_EQ(counter.bad_destroys, 0);
}

// Runs omx_block with one thing wrong per case and expects a NULL block, the exact message and an
// array destroyed exactly once.
TEST(Block, CreationErrorsDestroyTheArray) {
    OwnedLabels samples({"system", "atom"}, {0, 0, 0, 1});
    OwnedLabels xyz({"xyz"}, {0, 1, 2});
    OwnedLabels pair({"a", "b"}, {0, 1, 2, 3, 4, 5});
    OwnedLabels properties({"n"}, {0, 1, 2, 3});
    // This is a plain copy that still shares its names and values with samples. Only samples may
    // free them, so the copy is never released.
    omx_labels_t uncreated = samples.raw();
    uncreated.internal_ptr_ = nullptr;

    // The records in a case are also plain copies, so the OwnedLabels above must outlive the
    // cases. The flags default to false, and an entry lists them only up to the one it sets.
    struct Case {
        const char* title;
        std::vector<uintptr_t> shape;
        std::vector<omx_labels_t> components;
        omx_labels_t samples;
        omx_status_t status;
        std::string message;
        bool null_components = false;
        bool throw_in_shape = false;
        bool no_copy_callback = false;
    };
    // The required shape is samples, then one axis for each component, then properties: [2, 3, 4]
    // with xyz and [2, 4] without components. For example, {3, 3, 4} is wrong only in its first
    // axis.
    std::vector<Case> cases = {
        {"wrong number of samples", {3, 3, 4}, {xyz.raw()}, samples.raw(), OMX_INVALID_PARAMETER_ERROR,
         "invalid block: the values array has shape [3, 3, 4], but the labels require [2, 3, 4]"},
        {"missing component axis", {2, 4}, {xyz.raw()}, samples.raw(), OMX_INVALID_PARAMETER_ERROR,
         "invalid block: the values array has shape [2, 4], but the labels require [2, 3, 4]"},
        {"wrong properties", {2, 5}, {}, samples.raw(), OMX_INVALID_PARAMETER_ERROR,
         "invalid block: the values array has shape [2, 5], but the labels require [2, 4]"},
        {"component with two names", {2, 3, 4}, {pair.raw()}, samples.raw(), OMX_INVALID_PARAMETER_ERROR,
         "invalid block: component labels must have exactly one name, components[0] has 2"},
        {"uncreated samples", {2, 4}, {}, uncreated, OMX_INVALID_PARAMETER_ERROR,
         "invalid labels for samples: they are not created (internal_ptr_ is NULL), call omx_labels_create first"},
        {"NULL components", {2, 3, 4}, {xyz.raw()}, samples.raw(), OMX_INVALID_PARAMETER_ERROR,
         "got invalid NULL pointer for components", true},
        {"throwing shape callback", {2, 4}, {}, samples.raw(), OMX_INTERNAL_ERROR,
         "internal error: shape exploded", false, true},
        {"NULL callback", {2, 4}, {}, samples.raw(), OMX_INVALID_PARAMETER_ERROR,
         "got invalid NULL pointer for data.copy", false, false, true},
    };

    for (const auto& test: cases) {
        SCOPED_TRACE(test.title);
        ArrayCounter counter;
        // The shape callback reads this flag through the counter, so it has to be set before
        // omx_block runs.
        counter.throw_in_shape = test.throw_in_shape;
        auto array = make_test_array(test.shape, counter);
        if (test.no_copy_callback) {
            // Only copy is cleared; destroy stays in place so that the refused array can still be
            // released.
            array.copy = nullptr;
        }
        // The count passed below stays 1 when the pointer is forced to NULL, and that makes it an
        // error. Cases without components may pass a null data() too, but with a count of 0.
        const auto* components = test.null_components ? nullptr : test.components.data();
        auto* block = omx_block(array, test.samples, components, test.components.size(), properties.raw());
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(omx_last_error(), test.message);
        // A count of 0 would mean a leak. A second destroy would not raise this number but
        // bad_destroys, because the array has already left the live set.
        EXPECT_EQ(counter.destroyed, 1);
        EXPECT_EQ(counter.bad_destroys, 0);
        omx_block_free(block);
    }
}

TEST(Block, Gradients) {
    ArrayCounter counter;
    auto* block = simple_block(counter, 3, 2, true);
    // Each number names a row of the parent, from 0 to 2, and may repeat. {0, 0, 2} gives the
    // gradient samples (0, 0), (0, 1) and (2, 2).
    auto* positions = simple_gradient(counter, {0, 0, 2}, 2, true);
    auto* cell = simple_gradient(counter, {0, 1, 2}, 2, true);
    ASSERT_EQ(omx_block_add_gradient(block, "positions", positions), 0) << omx_last_error();
    ASSERT_EQ(omx_block_add_gradient(block, "cell", cell), 0) << omx_last_error();

    const char* const* parameters = nullptr;
    uintptr_t count = 0;
    ASSERT_EQ(omx_block_gradients_list(block, &parameters, &count), 0);
    ASSERT_EQ(count, 2u);
    // Gradients are listed in the order they were added; sorted by name, "cell" would come first.
    EXPECT_STREQ(parameters[0], "positions");
    EXPECT_STREQ(parameters[1], "cell");

    omx_block_t* gradient = nullptr;
    ASSERT_EQ(omx_block_gradient(block, "cell", &gradient), 0);
    // The lookup returns the very block that was added, still owned by its parent.
    EXPECT_EQ(gradient, cell);
    EXPECT_EQ(block_labels(gradient, 0), (PlainLabels{{"sample", "atom"}, {0, 0, 1, 1, 2, 2}}));

    EXPECT_EQ(omx_block_gradient(block, "strain", &gradient), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "no gradient with respect to 'strain' in this block");
    // A failed lookup does not reset the output, so the pointer from the previous call is still
    // there.
    EXPECT_EQ(gradient, cell);

    // the parent owns its gradients
    EXPECT_EQ(omx_block_free(cell), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "can not free a block owned by a tensor map or by a parent block");
    EXPECT_EQ(counter.destroyed, 0);
    EXPECT_EQ(omx_block_free(block), 0);
    // One array for the parent and one for each of its two gradients.
    EXPECT_EQ(counter.destroyed, 3);
    EXPECT_TRUE(counter.live.empty());
}

TEST(Block, GradientErrorsReleaseTheGradient) {
    // make is a plain function pointer, so the lambdas below can not capture anything and receive
    // the counter of the current case as an argument.
    struct Case {
        const char* title;
        const char* parameter;
        // makes the gradient for a parent of 3 samples, 2 properties and
        // one component "xyz"
        omx_block_t* (*make)(ArrayCounter&);
        std::string message;
    };
    // Each gradient breaks one rule. In {0, 3}, for example, entry 1 refers to sample 3, just past
    // the last valid index 2 of a parent with 3 samples.
    std::vector<Case> cases = {
        {"repeated parameter", "positions",
         [](ArrayCounter& counter) { return simple_gradient(counter, {0}, 2, true); },
         "gradient with respect to 'positions' already exists in this block"},
        {"empty parameter", "",
         [](ArrayCounter& counter) { return simple_gradient(counter, {0}, 2, true); },
         "invalid gradient: the parameter name can not be empty"},
        {"first sample name", "cell",
         [](ArrayCounter& counter) { return simple_block(counter, 3, 2, true); },
         "invalid gradient with respect to 'cell': the sample names must start with 'sample', got [system, atom]"},
        {"other properties", "cell",
         [](ArrayCounter& counter) { return simple_gradient(counter, {0}, 3, true); },
         "invalid gradient with respect to 'cell': its properties must be the same as the properties of the block"},
        {"missing parent component", "cell",
         [](ArrayCounter& counter) { return simple_gradient(counter, {0}, 2, false); },
         "invalid gradient with respect to 'cell': its last components [direction] must be the same as the "
         "components of the block [xyz]"},
        {"sample after the last", "cell",
         [](ArrayCounter& counter) { return simple_gradient(counter, {0, 3}, 2, true); },
         "invalid gradient with respect to 'cell': entry 1 refers to sample 3, but the block has 3 samples"},
        {"negative sample", "cell",
         [](ArrayCounter& counter) { return simple_gradient(counter, {-1}, 2, true); },
         "invalid gradient with respect to 'cell': entry 0 refers to sample -1, but the block has 3 samples"},
    };

    for (const auto& test: cases) {
        SCOPED_TRACE(test.title);
        ArrayCounter counter;
        auto* block = simple_block(counter, 3, 2, true);
        // This valid gradient sets up the repeated parameter case, and shows in the others that a
        // failed addition leaves existing gradients in place.
        ASSERT_EQ(omx_block_add_gradient(block, "positions", simple_gradient(counter, {0, 1}, 2, true)), 0)
            << omx_last_error();

        EXPECT_EQ(omx_block_add_gradient(block, test.parameter, test.make(counter)), OMX_INVALID_PARAMETER_ERROR);
        EXPECT_EQ(omx_last_error(), test.message);
        // Only the rejected gradient is gone here; the block and its "positions" gradient are
        // still alive.
        EXPECT_EQ(counter.destroyed, 1) << "the gradient is released at once";

        uintptr_t count = 0;
        const char* const* parameters = nullptr;
        ASSERT_EQ(omx_block_gradients_list(block, &parameters, &count), 0);
        EXPECT_EQ(count, 1u);
        omx_block_free(block);
        EXPECT_TRUE(counter.live.empty());
        EXPECT_EQ(counter.bad_destroys, 0);
    }
}

TEST(Block, GradientOwnership) {
    ArrayCounter counter;

    // NULL arguments: the gradient is released anyway
    EXPECT_EQ(omx_block_add_gradient(nullptr, "positions", simple_gradient(counter, {0}, 2)),
              OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "got invalid NULL pointer for block");
    auto* block = simple_block(counter, 1, 2);
    EXPECT_EQ(omx_block_add_gradient(block, nullptr, simple_gradient(counter, {0}, 2)), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "got invalid NULL pointer for parameter");
    // One gradient was refused for the NULL block and one for the NULL parameter.
    EXPECT_EQ(counter.destroyed, 2);

    // a block is not its own gradient, and is not released by trying
    EXPECT_EQ(omx_block_add_gradient(block, "positions", block), OMX_INVALID_PARAMETER_ERROR);
    // The samples of this block start with "system", so it would fail as a gradient anyway; the
    // message shows that the identity check comes first.
    EXPECT_STREQ(omx_last_error(), "can not add a block as its own gradient");

    // a gradient that already has a parent is not the caller's to give
    auto* other = simple_block(counter, 1, 2);
    // It fits both blocks, which have one sample and the same properties, so ownership is the only
    // reason to refuse it for the second one.
    auto* gradient = simple_gradient(counter, {0}, 2);
    ASSERT_EQ(omx_block_add_gradient(other, "positions", gradient), 0) << omx_last_error();
    EXPECT_EQ(omx_block_add_gradient(block, "positions", gradient), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "the gradient block is already owned by a tensor map or by another block");

    // nor can a gradient block get gradients of its own
    EXPECT_EQ(omx_block_add_gradient(gradient, "cell", simple_gradient(counter, {0}, 2)), OMX_INVALID_PARAMETER_ERROR);
    EXPECT_STREQ(omx_last_error(), "can not add a gradient to a block owned by a tensor map or by a parent block");

    // The third one is the "cell" gradient refused just above. The attempts with the block itself
    // and with the gradient owned by other released nothing.
    EXPECT_EQ(counter.destroyed, 3);
    omx_block_free(block);
    omx_block_free(other);
    EXPECT_TRUE(counter.live.empty());
    EXPECT_EQ(counter.bad_destroys, 0);
}
