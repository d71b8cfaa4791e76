/* A program of a user of the installed libraries: the atomic composition of
 * a water molecule, checked. Exits with 0 when the counts are right. */
#include <stdio.h>
#include <string.h>

#include <ombrix.h>
#include <spheraxis.h>

/* Fixed storage for three atoms, with x, y and z of each atom side by side. The callbacks below
   hand out pointers into it, so it must outlive the computation. */
typedef struct {
    int32_t types[3];
    double positions[9];
} molecule_t;

static sphx_status_t molecule_size(const void* data, uintptr_t* size) {
    (void)data;
    *size = 3;
    return SPHX_SUCCESS;
}

static sphx_status_t molecule_types(const void* data, const int32_t** types) {
    *types = ((const molecule_t*)data)->types;
    return SPHX_SUCCESS;
}

static sphx_status_t molecule_positions(const void* data, const double** positions) {
    *positions = ((const molecule_t*)data)->positions;
    return SPHX_SUCCESS;
}

/* Unlike types and positions, the cell is written into memory given by the caller, which must hold
   nine doubles. */
static sphx_status_t molecule_cell(const void* data, double* cell) {
    (void)data;
    memset(cell, 0, 9 * sizeof(double));
    return SPHX_SUCCESS;
}

/* The value of the single entry of block `index` */
static double block_value(omx_tensormap_t* descriptor, uintptr_t index) {
    omx_block_t* block = NULL;
    omx_array_t array;
    double* values = NULL;
    /* The order matters: each call needs the result of the one before, and || stops at the first
       that fails. */
    if (omx_tensormap_block_by_id(descriptor, &block, index) != 0 || omx_block_data(block, &array) != 0 ||
        array.data(array.ptr, &values) != 0) {
        fprintf(stderr, "ombrix error: %s\n", omx_last_error());
        /* A count is not negative, so this value makes the comparison in main fail. */
        return -1.0;
    }
    return values[0];
}

int main(void) {
    molecule_t water = {{8, 1, 1}, {0.0, 0.0, 0.0, 0.96, 0.0, 0.0, -0.24, 0.93, 0.0}};
    sphx_system_t system;
    /* Callbacks that are not assigned below stay null instead of holding stack garbage. */
    memset(&system, 0, sizeof(system));
    system.user_data = &water;
    system.size = molecule_size;
    system.types = molecule_types;
    system.positions = molecule_positions;
    system.cell = molecule_cell;

    sphx_calculator_t* calculator = sphx_calculator("atomic_composition", "{\"per_system\": true}");
    if (calculator == NULL) {
        fprintf(stderr, "failed to create the calculator: %s\n", sphx_last_error());
        return 1;
    }
    sphx_compute_options_t options;
    memset(&options, 0, sizeof(options));
    options.use_simple_system = true;
    omx_tensormap_t* descriptor = NULL;
    if (sphx_calculator_compute(calculator, &descriptor, &system, 1, options) != SPHX_SUCCESS) {
        fprintf(stderr, "failed to compute: %s\n", sphx_last_error());
        sphx_calculator_free(calculator);
        return 1;
    }

    /* keys (center_type) 1 then 8: two hydrogens and one oxygen */
    omx_labels_t keys;
    /* Zeroed first because the labels are freed below even when the call that fills them fails. */
    memset(&keys, 0, sizeof(keys));
    /* The count is checked before the two key values are read, since && stops at the first false
       test. The counts are small whole numbers, so comparing doubles exactly is fine. */
    int ok = omx_tensormap_keys(descriptor, &keys) == 0 && keys.count == 2 && keys.values[0] == 1 &&
        keys.values[1] == 8 && block_value(descriptor, 0) == 2.0 && block_value(descriptor, 1) == 1.0;
    printf("atomic composition of water: %s\n", ok ? "H 2, O 1" : "wrong");

    omx_labels_free(&keys);
    omx_tensormap_free(descriptor);
    sphx_calculator_free(calculator);
    return ok ? 0 : 1;
}
