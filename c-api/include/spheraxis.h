/* spheraxis: descriptors of atomic structures for machine learning.
 *
 * This is the whole C interface of libspheraxis: thirteen functions with the
 * `sphx_` prefix and the records that cross the boundary. Results are tensor
 * maps of the ombrix tensor library (see ombrix.h), released by the caller
 * with `omx_tensormap_free`.
 *
 * Errors: every function returning `sphx_status_t` returns `SPHX_SUCCESS` (0)
 * on success and another status on failure; `sphx_calculator` returns NULL on
 * failure. After a failure, `sphx_last_error()` gives the error's text on the
 * calling thread. A successful call leaves the previous text in place. An
 * error text containing a NUL byte is cut before it.
 *
 * Threads: every function may be called from any thread. Distinct calculator
 * handles may be used at the same time; one handle must not be computed with
 * from two threads at once, nor freed while another call uses it.
 */
#ifndef SPHERAXIS_H
#define SPHERAXIS_H

#include <stdbool.h>
#include <stdint.h>

#include "ombrix.h"

#if defined(_WIN32) || defined(__CYGWIN__)
#    if defined(SPHERAXIS_BUILDING_LIBRARY)
#        define SPHERAXIS_EXPORT __declspec(dllexport)
#    else
#        define SPHERAXIS_EXPORT __declspec(dllimport)
#    endif
#else
#    define SPHERAXIS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Status code of the fallible functions. These values never change. */
typedef int32_t sphx_status_t;

/** success */
#define SPHX_SUCCESS ((sphx_status_t)0)
/** an invalid parameter: NULL pointer, unknown name, invalid value or selection */
#define SPHX_INVALID_PARAMETER_ERROR ((sphx_status_t)1)
/** the JSON parameters could not be read */
#define SPHX_JSON_ERROR ((sphx_status_t)2)
/** a text given by the caller is not valid UTF-8 */
#define SPHX_UTF8_ERROR ((sphx_status_t)3)
/** structure-file reading is not available in this build */
#define SPHX_ATOMFOLIO_ERROR ((sphx_status_t)4)
/** a callback of a `sphx_system_t` failed with a status that is not negative
 *  (a negative status of a callback is returned unchanged) */
#define SPHX_SYSTEM_ERROR ((sphx_status_t)128)
/** a buffer given by the caller is too small for the text to write */
#define SPHX_BUFFER_SIZE_ERROR ((sphx_status_t)254)
/** an internal error (likely a bug), or a failure of the tensor library */
#define SPHX_INTERNAL_ERROR ((sphx_status_t)255)

/** Log levels passed to the logging callback */
#define SPHX_LOG_LEVEL_ERROR 1
#define SPHX_LOG_LEVEL_WARN 2
#define SPHX_LOG_LEVEL_INFO 3
#define SPHX_LOG_LEVEL_DEBUG 4
#define SPHX_LOG_LEVEL_TRACE 5

/** Opaque handle of a calculator */
typedef struct sphx_calculator_t sphx_calculator_t;

/** One neighbour pair (64 bytes). */
typedef struct sphx_pair_t {
    /** index of the first atom */
    uintptr_t first;
    /** index of the second atom; `first` is not above `second` */
    uintptr_t second;
    /** length of `vector` */
    double distance;
    /** from the first atom to the periodic image of the second: position of
     *  `second` - position of `first` + cell_shift times the cell vectors */
    double vector[3];
    /** how many times each cell vector (a, b, c) is added to `second` */
    int32_t cell_shift[3];
    /** unused, part of the record's size */
    int32_t padding;
} sphx_pair_t;

/** A caller's atomic system, described by callbacks. Every callback receives
 *  `user_data` first and returns 0 on success; any other status makes the
 *  library stop the current call with an error (see SPHX_SYSTEM_ERROR).
 *  Arrays returned through out pointers stay owned by the caller and must
 *  stay valid and unchanged until the next callback on the same record. */
typedef struct sphx_system_t {
    /** opaque pointer owned by the caller */
    void* user_data;
    /** out: the number of atoms */
    sphx_status_t (*size)(const void* user_data, uintptr_t* size);
    /** out: pointer to `size` atom types */
    sphx_status_t (*types)(const void* user_data, const int32_t** types);
    /** out: pointer to `size` x 3 doubles, x, y, z of each atom in turn */
    sphx_status_t (*positions)(const void* user_data, const double** positions);
    /** fill 9 doubles (zeroed before the call) with the cell matrix, row by
     *  row, each row one cell vector; all zeros for a non-periodic system */
    sphx_status_t (*cell)(const void* user_data, double* cell);
    /** prepare the pair lists for this cutoff */
    sphx_status_t (*compute_neighbors)(void* user_data, double cutoff);
    /** out: every pair within the cutoff, each unordered pair once */
    sphx_status_t (*pairs)(const void* user_data, const sphx_pair_t** pairs, uintptr_t* count);
    /** out: the pairs of `pairs` in which `atom` is first or second */
    sphx_status_t (*pairs_containing)(const void* user_data, uintptr_t atom,
                                      const sphx_pair_t** pairs, uintptr_t* count);
} sphx_system_t;

/** A selection of samples or properties: at most one of the two pointers may
 *  be set; neither selects everything. Both stay owned by the caller (they
 *  are copied during the call). */
typedef struct sphx_labels_selection_t {
    /** labels of the entries to keep, for every key */
    const omx_labels_t* subset;
    /** a tensor map giving, for each key, a block whose samples (or
     *  properties) are the entries to compute for that key */
    const omx_tensormap_t* predefined;
} sphx_labels_selection_t;

/** Options of one `sphx_calculator_compute` call (passed by value) */
typedef struct sphx_compute_options_t {
    /** names of the gradients to compute: "positions", "cell", "strain" */
    const char* const* gradients;
    /** number of entries in `gradients` */
    uintptr_t gradients_count;
    /** copy every system into the library's own structure (and let the
     *  library find neighbours) before computing */
    bool use_simple_system;
    /** selection of the samples to compute */
    sphx_labels_selection_t selected_samples;
    /** selection of the properties to compute */
    sphx_labels_selection_t selected_properties;
    /** keys to compute, NULL for all the keys the calculator produces */
    const omx_labels_t* selected_keys;
} sphx_compute_options_t;

/** The logging callback: one record at a time, `message` valid only during
 *  the call. The callback must not call back into the library (such records
 *  are dropped). */
typedef void (*sphx_logging_callback_t)(int32_t level, const char* message);

/** The text of the last error on the calling thread ("" before any error).
 *  The pointer stays valid until the next failing call on this thread. */
SPHERAXIS_EXPORT const char* sphx_last_error(void);

/** Install `callback` to receive the log records of the library (NULL drops
 *  records from then on) and set the log level to info (levels 1 to 3 are
 *  delivered). Until the first call nothing is logged.
 *  @return SPHX_SUCCESS */
SPHERAXIS_EXPORT sphx_status_t sphx_set_logging_callback(sphx_logging_callback_t callback);

/** Create the calculator registered as `name` ("atomic_composition",
 *  "dummy_calculator", "neighbor_list", "sorted_distances", ...) from its
 *  JSON `parameters`. Both texts are NUL-terminated UTF-8 and are copied.
 *  @return a new handle, to release with `sphx_calculator_free`, or NULL on
 *  failure (NULL pointer, invalid UTF-8, unknown name, invalid JSON or
 *  parameters; see `sphx_last_error`) */
SPHERAXIS_EXPORT sphx_calculator_t* sphx_calculator(const char* name, const char* parameters);

/** Release a calculator (NULL does nothing). @return SPHX_SUCCESS */
SPHERAXIS_EXPORT sphx_status_t sphx_calculator_free(sphx_calculator_t* calculator);

/** Write the calculator's human-readable name into `name`, a buffer of
 *  `buffer_size` bytes, followed by a NUL.
 *  @return SPHX_SUCCESS; SPHX_INVALID_PARAMETER_ERROR for a NULL pointer;
 *  SPHX_BUFFER_SIZE_ERROR when the buffer cannot hold the name and its NUL
 *  (the buffer is then left unchanged) */
SPHERAXIS_EXPORT sphx_status_t sphx_calculator_name(const sphx_calculator_t* calculator, char* name,
                                                    uintptr_t buffer_size);

/** Write the JSON parameter text given at creation, byte for byte, into
 *  `parameters`; same statuses as `sphx_calculator_name` */
SPHERAXIS_EXPORT sphx_status_t sphx_calculator_parameters(const sphx_calculator_t* calculator,
                                                          char* parameters, uintptr_t buffer_size);

/** Get the cutoff radii at which the calculator asks systems for neighbours.
 *  `*cutoffs` points to `*cutoffs_count` doubles owned by the calculator,
 *  valid until `sphx_calculator_free`; do not free them.
 *  @return SPHX_SUCCESS or SPHX_INVALID_PARAMETER_ERROR for a NULL pointer */
SPHERAXIS_EXPORT sphx_status_t sphx_calculator_cutoffs(const sphx_calculator_t* calculator,
                                                       const double** cutoffs, uintptr_t* cutoffs_count);

/** Compute the descriptor of `systems_count` systems. On success `*descriptor`
 *  receives a new tensor map, owned by the caller (`omx_tensormap_free`); on
 *  failure it is left untouched. With `systems_count` 0 nothing is read or
 *  written (no pointer is checked), a warning is logged and the call succeeds.
 *  The systems, and everything the options point to, stay owned by the caller.
 *  @return SPHX_SUCCESS, or the status of the error (invalid options or
 *  selections, failing system callbacks, invalid systems, internal errors) */
SPHERAXIS_EXPORT sphx_status_t sphx_calculator_compute(sphx_calculator_t* calculator,
                                                       omx_tensormap_t** descriptor,
                                                       sphx_system_t* systems, uintptr_t systems_count,
                                                       sphx_compute_options_t options);

/** Reading structure files is not part of this build: after checking its
 *  pointers and the UTF-8 of `path`, this always fails with
 *  SPHX_ATOMFOLIO_ERROR, leaving `systems` and `count` unwritten. */
SPHERAXIS_EXPORT sphx_status_t sphx_basic_systems_read(const char* path, sphx_system_t** systems,
                                                       uintptr_t* count);

/** Release systems made by `sphx_basic_systems_read`. Since this build makes
 *  none, this never frees anything (caller memory is left alone).
 *  @return SPHX_SUCCESS */
SPHERAXIS_EXPORT sphx_status_t sphx_basic_systems_free(sphx_system_t* systems, uintptr_t count);

/** Switch the collection of timing data on or off. @return SPHX_SUCCESS */
SPHERAXIS_EXPORT sphx_status_t sphx_profiling_enable(bool enabled);

/** Discard the collected timing data. @return SPHX_SUCCESS */
SPHERAXIS_EXPORT sphx_status_t sphx_profiling_clear(void);

/** Write the timing report in `format` ("table", "short_table" or "json")
 *  into `buffer` of `buffer_size` bytes, NUL-terminated.
 *  @return SPHX_SUCCESS; SPHX_INVALID_PARAMETER_ERROR for a NULL pointer or an
 *  unknown format; SPHX_UTF8_ERROR; SPHX_BUFFER_SIZE_ERROR when the buffer is
 *  too small (left unchanged; retry with a larger one) */
SPHERAXIS_EXPORT sphx_status_t sphx_profiling_get(const char* format, char* buffer, uintptr_t buffer_size);

#ifdef __cplusplus
}
#endif

#endif
