/* Describe a small periodic crystal (rock salt, 8 atoms in a cubic cell),
 * compute its SOAP power spectrum with positions gradients and print a short
 * summary: the keys, the shapes of the values and gradients of every block,
 * their first values, and the time the computation took. Uses only the
 * public C headers. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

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

static void fail(const char* library, const char* message) {
    fprintf(stderr, "%s error: %s\n", library, message);
    exit(1);
}

static void check(sphx_status_t status) {
    if (status != SPHX_SUCCESS) {
        fprintf(stderr, "error (status %d): %s\n", status, sphx_last_error());
        exit(1);
    }
}

static void check_omx(omx_status_t status) {
    if (status != 0) {
        fail("ombrix", omx_last_error());
    }
}

/* The shape of `array` written as "[a, b, c]" into `text`; returns the
 * number of elements */
static uintptr_t describe_shape(omx_array_t array, char* text, size_t size) {
    const uintptr_t* shape = NULL;
    uintptr_t shape_count = 0;
    uintptr_t elements = 1;
    size_t used = 0;
    check_omx(array.shape(array.ptr, &shape, &shape_count));
    used += (size_t)snprintf(text, size, "[");
    for (uintptr_t i = 0; i < shape_count && used < size; i++) {
        used += (size_t)snprintf(text + used, size - used, "%s%lu", i == 0 ? "" : ", ", (unsigned long)shape[i]);
        elements *= shape[i];
    }
    if (used < size) {
        snprintf(text + used, size - used, "]");
    }
    return elements;
}

/* Wall-clock time in seconds, from an arbitrary origin */
static double now(void) {
    struct timespec time;
    timespec_get(&time, TIME_UTC);
    return (double)time.tv_sec + 1e-9 * (double)time.tv_nsec;
}

/* Print up to `count` of the first values of `array` (row-major: the first
 * properties of the first sample) */
static void print_first_values(omx_array_t array, uintptr_t count) {
    const uintptr_t* shape = NULL;
    uintptr_t shape_count = 0;
    uintptr_t elements = 1;
    double* values = NULL;
    check_omx(array.shape(array.ptr, &shape, &shape_count));
    check_omx(array.data(array.ptr, &values));
    for (uintptr_t i = 0; i < shape_count; i++) {
        elements *= shape[i];
    }
    for (uintptr_t i = 0; i < elements && i < count; i++) {
        printf(" %.6f", values[i]);
    }
}

/* Compute the calculator `name` on one system with the listed gradients and
 * print the time taken, then two lines per block: its key with the shapes of
 * its values and of each gradient, and its first values */
static void summarize(const char* name, const char* parameters, sphx_system_t* system,
                      const char* const* gradients, uintptr_t gradients_count) {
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
    /* the library copies the system and finds the neighbours itself */
    options.use_simple_system = true;
    options.gradients = gradients;
    options.gradients_count = gradients_count;

    omx_tensormap_t* descriptor = NULL;
    double start = now();
    check(sphx_calculator_compute(calculator, &descriptor, system, 1, options));
    printf("computed in %.2f ms\n", 1e3 * (now() - start));

    omx_labels_t keys;
    memset(&keys, 0, sizeof(keys));
    check_omx(omx_tensormap_keys(descriptor, &keys));
    printf("%lu blocks, keys [", (unsigned long)keys.count);
    for (uintptr_t i = 0; i < keys.size; i++) {
        printf("%s%s", i == 0 ? "" : ", ", keys.names[i]);
    }
    printf("]\n");

    for (uintptr_t b = 0; b < keys.count; b++) {
        omx_block_t* block = NULL;
        omx_array_t array;
        char shape[128];
        check_omx(omx_tensormap_block_by_id(descriptor, &block, b));
        check_omx(omx_block_data(block, &array));
        describe_shape(array, shape, sizeof(shape));

        printf("  (");
        for (uintptr_t i = 0; i < keys.size; i++) {
            printf("%s%d", i == 0 ? "" : ", ", keys.values[b * keys.size + i]);
        }
        printf("): values %s", shape);
        for (uintptr_t g = 0; g < gradients_count; g++) {
            omx_block_t* gradient = NULL;
            omx_array_t gradient_array;
            check_omx(omx_block_gradient(block, gradients[g], &gradient));
            check_omx(omx_block_data(gradient, &gradient_array));
            describe_shape(gradient_array, shape, sizeof(shape));
            printf(", %s gradient %s", gradients[g], shape);
        }
        printf("\n    first values:");
        print_first_values(array, 6);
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

    /* The SOAP power spectrum: one block per (center_type, neighbor_1_type,
     * neighbor_2_type) with neighbor_1_type <= neighbor_2_type; values
     * [centre atoms, properties (l, n_1, n_2)], (max_angular + 1) x
     * max_radial^2 properties; the positions gradient has one row per
     * (centre, atom that moves it), with the Cartesian axis in front:
     * [rows, 3, properties]. */
    const char* gradients[] = {"positions"};
    summarize("soap_power_spectrum",
              "{\"cutoff\": 4.5, \"max_radial\": 6, \"max_angular\": 4, \"atomic_gaussian_width\": 0.3,"
              " \"center_atom_weight\": 1.0, \"radial_basis\": {\"Gto\": {}},"
              " \"cutoff_function\": {\"ShiftedCosine\": {\"width\": 0.5}}}",
              &system, gradients, 1);
    return 0;
}
