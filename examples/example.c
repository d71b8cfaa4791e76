/* Describe a small periodic crystal (rock salt, 8 atoms in a cubic cell) and
 * print a short summary of the descriptors: keys, block shapes and a few
 * values. Uses only the public C headers. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ombrix.h>
#include <spheraxis.h>

/* The structure lives in the caller's memory and is described to the library
 * through the callbacks of sphx_system_t. */
typedef struct {
    uintptr_t size;
    int32_t types[8];
    double positions[8 * 3];
    double cell[9];
} crystal_t;

static sphx_status_t crystal_size(const void* data, uintptr_t* size) {
    *size = ((const crystal_t*)data)->size;
    return SPHX_SUCCESS;
}

static sphx_status_t crystal_types(const void* data, const int32_t** types) {
    *types = ((const crystal_t*)data)->types;
    return SPHX_SUCCESS;
}

static sphx_status_t crystal_positions(const void* data, const double** positions) {
    *positions = ((const crystal_t*)data)->positions;
    return SPHX_SUCCESS;
}

static sphx_status_t crystal_cell(const void* data, double* cell) {
    memcpy(cell, ((const crystal_t*)data)->cell, 9 * sizeof(double));
    return SPHX_SUCCESS;
}

static void build_rock_salt(crystal_t* crystal, double a) {
    /* fractional positions of the conventional cell: Na on the fcc sites,
     * Cl shifted by half a cell along x */
    static const double fcc[4][3] = {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
    crystal->size = 8;
    for (int i = 0; i < 4; i++) {
        crystal->types[i] = 11;
        crystal->types[4 + i] = 17;
        for (int d = 0; d < 3; d++) {
            crystal->positions[3 * i + d] = fcc[i][d] * a;
            double shifted = fcc[i][d] + (d == 0 ? 0.5 : 0.0);
            if (shifted >= 1.0) {
                shifted -= 1.0;
            }
            /* a small displacement makes the values less symmetric */
            crystal->positions[3 * (4 + i) + d] = shifted * a + 0.01 * (i + 1) * (d + 1);
        }
    }
    memset(crystal->cell, 0, sizeof(crystal->cell));
    crystal->cell[0] = a;
    crystal->cell[4] = a;
    crystal->cell[8] = a;
}

static int check(sphx_status_t status) {
    if (status != SPHX_SUCCESS) {
        fprintf(stderr, "error (status %d): %s\n", status, sphx_last_error());
        exit(1);
    }
    return 0;
}

static void print_labels(const char* what, omx_labels_t labels, uintptr_t max_entries) {
    printf("%s [", what);
    for (uintptr_t i = 0; i < labels.size; i++) {
        printf("%s%s", i == 0 ? "" : ", ", labels.names[i]);
    }
    printf("]: %lu entries", (unsigned long)labels.count);
    for (uintptr_t e = 0; e < labels.count && e < max_entries; e++) {
        printf("%s(", e == 0 ? " " : ", ");
        for (uintptr_t i = 0; i < labels.size; i++) {
            printf("%s%d", i == 0 ? "" : ", ", labels.values[e * labels.size + i]);
        }
        printf(")");
    }
    if (labels.count > max_entries) {
        printf(", ...");
    }
    printf("\n");
}

static void summarize(const char* name, const char* parameters, sphx_system_t* system) {
    sphx_calculator_t* calculator = sphx_calculator(name, parameters);
    if (calculator == NULL) {
        fprintf(stderr, "failed to create %s: %s\n", name, sphx_last_error());
        exit(1);
    }

    char description[256];
    check(sphx_calculator_name(calculator, description, sizeof(description)));
    printf("== %s (%s)\n", name, description);

    sphx_compute_options_t options;
    memset(&options, 0, sizeof(options));
    options.use_simple_system = true;

    omx_tensormap_t* descriptor = NULL;
    check(sphx_calculator_compute(calculator, &descriptor, system, 1, options));

    omx_labels_t keys;
    memset(&keys, 0, sizeof(keys));
    if (omx_tensormap_keys(descriptor, &keys) != 0) {
        fprintf(stderr, "ombrix error: %s\n", omx_last_error());
        exit(1);
    }
    print_labels("keys", keys, 8);

    for (uintptr_t b = 0; b < keys.count; b++) {
        omx_block_t* block = NULL;
        omx_array_t array;
        omx_tensormap_block_by_id(descriptor, &block, b);
        omx_block_data(block, &array);

        const uintptr_t* shape = NULL;
        uintptr_t shape_count = 0;
        double* values = NULL;
        array.shape(array.ptr, &shape, &shape_count);
        array.data(array.ptr, &values);

        uintptr_t elements = 1;
        printf("  block %lu: shape [", (unsigned long)b);
        for (uintptr_t i = 0; i < shape_count; i++) {
            printf("%s%lu", i == 0 ? "" : ", ", (unsigned long)shape[i]);
            elements *= shape[i];
        }
        printf("], first values:");
        for (uintptr_t i = 0; i < elements && i < 6; i++) {
            printf(" %.4f", values[i]);
        }
        printf("\n");
    }

    omx_labels_free(&keys);
    omx_tensormap_free(descriptor);
    sphx_calculator_free(calculator);
}

int main(void) {
    crystal_t crystal;
    build_rock_salt(&crystal, 5.64);

    sphx_system_t system;
    memset(&system, 0, sizeof(system));
    system.user_data = &crystal;
    system.size = crystal_size;
    system.types = crystal_types;
    system.positions = crystal_positions;
    system.cell = crystal_cell;

    printf("rock salt crystal: 8 atoms (Na = 11, Cl = 17), cubic cell of side 5.64 A\n\n");
    summarize("neighbor_list", "{\"cutoff\": 3.5, \"full_neighbor_list\": false, \"self_pairs\": false}", &system);
    printf("\n");
    summarize("sorted_distances", "{\"cutoff\": 4.5, \"max_neighbors\": 8, \"separate_neighbor_types\": true}", &system);
    return 0;
}
