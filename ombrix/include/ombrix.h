/* ombrix: a small library of labelled block-sparse tensors.
 *
 * Labels are named columns of 32-bit integers; a block holds a values array
 * of shape [samples, components..., properties] described by labels on every
 * axis, plus optional gradient blocks; a tensor map holds keys (labels) and
 * one block per key entry.
 *
 * Errors: every function returning `omx_status_t` returns 0 on success and a
 * non-zero status on failure; functions returning a pointer return NULL on
 * failure. In both cases `omx_last_error()` gives a text describing the
 * failure on the calling thread.
 */
#ifndef OMBRIX_H
#define OMBRIX_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#    if defined(OMBRIX_BUILDING_LIBRARY)
#        define OMBRIX_EXPORT __declspec(dllexport)
#    else
#        define OMBRIX_EXPORT __declspec(dllimport)
#    endif
#else
#    define OMBRIX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Status code of every fallible function; 0 is success */
typedef int32_t omx_status_t;

#define OMX_SUCCESS ((omx_status_t)0)
/** an argument was invalid (NULL pointer, bad labels, mismatched shapes, ...) */
#define OMX_INVALID_PARAMETER_ERROR ((omx_status_t)1)
/** a buffer given by the caller is too small */
#define OMX_BUFFER_SIZE_ERROR ((omx_status_t)254)
/** an internal error, or an error returned by an array callback */
#define OMX_INTERNAL_ERROR ((omx_status_t)255)

/** Opaque identifier of the origin (the owning library) of an array */
typedef uint64_t omx_data_origin_t;

typedef struct omx_block_t omx_block_t;
typedef struct omx_tensormap_t omx_tensormap_t;

/** A set of labels: `count` entries of `size` named 32-bit integer values */
typedef struct omx_labels_t {
    /** library handle; NULL until omx_labels_create, do not touch */
    const void* internal_ptr_;
    /** `size` NUL-terminated names */
    const char* const* names;
    /** `count` x `size` values, row-major */
    const int32_t* values;
    /** number of names */
    uintptr_t size;
    /** number of entries */
    uintptr_t count;
} omx_labels_t;

/** One row moved by `move_samples_from`: row `input` of the input array goes
 *  to row `output` of the output array */
typedef struct omx_sample_mapping_t {
    uintptr_t input;
    uintptr_t output;
} omx_sample_mapping_t;

/** A table of callbacks through which ombrix uses an array owned by another
 *  library. Elements are 64-bit floats. Every callback but `destroy` returns
 *  0 on success. */
typedef struct omx_array_t {
    /** the array itself, passed as first argument to every callback */
    void* ptr;
    /** get the origin of the array (see omx_register_data_origin) */
    omx_status_t (*origin)(const void* array, omx_data_origin_t* origin);
    /** get a pointer to the contiguous row-major data */
    omx_status_t (*data)(void* array, double** data);
    /** get the shape; the pointer stays valid until the array changes */
    omx_status_t (*shape)(const void* array, const uintptr_t** shape, uintptr_t* shape_count);
    /** change the shape, keeping the number of elements */
    omx_status_t (*reshape)(void* array, const uintptr_t* shape, uintptr_t shape_count);
    /** swap two axes */
    omx_status_t (*swap_axes)(void* array, uintptr_t axis_1, uintptr_t axis_2);
    /** create a new zero-filled array of the same kind with the given shape */
    omx_status_t (*create)(const void* array, const uintptr_t* shape, uintptr_t shape_count,
                           struct omx_array_t* new_array);
    /** create a copy of this array, with its data */
    omx_status_t (*copy)(const void* array, struct omx_array_t* new_array);
    /** release the array; called exactly once, by the owner */
    void (*destroy)(void* array);
    /** copy whole sample rows from `input` into `output` (an array of the same
     *  kind and the same shape after the first axis): for each of the
     *  `samples_count` mappings, row `mapping.input` of `input` is copied to
     *  row `mapping.output` of `output`, restricted to the properties (last
     *  axis) `property_start` (included) to `property_end` (excluded) of the
     *  output; the input's last axis has `property_end - property_start`
     *  entries. */
    omx_status_t (*move_samples_from)(void* output, const void* input,
                                      const omx_sample_mapping_t* samples, uintptr_t samples_count,
                                      uintptr_t property_start, uintptr_t property_end);
} omx_array_t;

/** The last error text of the calling thread ("" before any error). The
 *  pointer stays valid until the next failing call on this thread. */
OMBRIX_EXPORT const char* omx_last_error(void);

/* ---- labels ---- */
OMBRIX_EXPORT omx_status_t omx_labels_create(omx_labels_t* labels);
OMBRIX_EXPORT omx_status_t omx_labels_clone(omx_labels_t labels, omx_labels_t* clone);
OMBRIX_EXPORT omx_status_t omx_labels_free(omx_labels_t* labels);
OMBRIX_EXPORT omx_status_t omx_labels_position(omx_labels_t labels, const int32_t* values,
                                               uintptr_t count, int64_t* result);

/* ---- blocks ---- */
OMBRIX_EXPORT omx_block_t* omx_block(omx_array_t data, omx_labels_t samples,
                                     const omx_labels_t* components, uintptr_t components_count,
                                     omx_labels_t properties);
OMBRIX_EXPORT omx_status_t omx_block_free(omx_block_t* block);
OMBRIX_EXPORT omx_status_t omx_block_labels(const omx_block_t* block, uintptr_t axis, omx_labels_t* labels);
OMBRIX_EXPORT omx_status_t omx_block_data(omx_block_t* block, omx_array_t* data);
OMBRIX_EXPORT omx_status_t omx_block_add_gradient(omx_block_t* block, const char* parameter,
                                                  omx_block_t* gradient);
OMBRIX_EXPORT omx_status_t omx_block_gradient(omx_block_t* block, const char* parameter,
                                              omx_block_t** gradient);
OMBRIX_EXPORT omx_status_t omx_block_gradients_list(const omx_block_t* block,
                                                    const char* const** parameters, uintptr_t* count);

/* ---- tensor maps ---- */
OMBRIX_EXPORT omx_tensormap_t* omx_tensormap(omx_labels_t keys, omx_block_t** blocks, uintptr_t count);
OMBRIX_EXPORT omx_status_t omx_tensormap_free(omx_tensormap_t* tensor);
OMBRIX_EXPORT omx_tensormap_t* omx_tensormap_copy(const omx_tensormap_t* tensor);
OMBRIX_EXPORT omx_status_t omx_tensormap_keys(const omx_tensormap_t* tensor, omx_labels_t* keys);
OMBRIX_EXPORT omx_status_t omx_tensormap_block_by_id(omx_tensormap_t* tensor, omx_block_t** block,
                                                     uintptr_t index);
OMBRIX_EXPORT omx_status_t omx_tensormap_blocks_matching(const omx_tensormap_t* tensor,
                                                         uintptr_t* block_indexes, uintptr_t* count,
                                                         omx_labels_t selection);

/* ---- data origins ---- */
OMBRIX_EXPORT omx_status_t omx_register_data_origin(const char* name, omx_data_origin_t* origin);
OMBRIX_EXPORT omx_status_t omx_get_data_origin(omx_data_origin_t origin, char* buffer, uintptr_t buffer_size);

#ifdef __cplusplus
}
#endif

#endif
