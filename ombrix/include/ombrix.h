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
 * failure on the calling thread. No function lets a C++ exception (or any
 * other failure) escape: an exception thrown by an array callback is caught
 * and reported as OMX_INTERNAL_ERROR. Unless a function says otherwise, its
 * outputs are left untouched when it fails.
 *
 * Ownership, in short:
 * - labels records filled by this library (omx_labels_create,
 *   omx_labels_clone, omx_block_labels, omx_tensormap_keys) belong to the
 *   caller, who releases each of them with omx_labels_free;
 * - omx_block takes the array (always, even when it fails) but copies the
 *   labels; omx_block_add_gradient takes the gradient block (always);
 *   omx_tensormap takes the blocks (always) but copies the keys;
 * - pointers to blocks handed out by omx_tensormap_block_by_id and
 *   omx_block_gradient stay owned by the tensor map or the parent block.
 *
 * Thread safety: labels, blocks and tensor maps are never changed by the
 * functions that take them as `const` or by value; such calls may run on
 * the same objects from several threads at once. A call that changes an
 * object (omx_block_add_gradient, any free, and handing a block to
 * omx_tensormap) must not run concurrently with any other use of it.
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

/** Status code of every fallible function; 0 is success. The values of the
 *  constants below never change. */
typedef int32_t omx_status_t;

#define OMX_SUCCESS ((omx_status_t)0)
/** an argument was invalid (NULL pointer, bad labels, mismatched shapes, ...) */
#define OMX_INVALID_PARAMETER_ERROR ((omx_status_t)1)
/** a buffer given by the caller is too small */
#define OMX_BUFFER_SIZE_ERROR ((omx_status_t)254)
/** an internal error, or an error returned by an array callback */
#define OMX_INTERNAL_ERROR ((omx_status_t)255)

/** Opaque identifier of the origin (the owning library) of an array. The
 *  value 0 is never a registered origin. */
typedef uint64_t omx_data_origin_t;

typedef struct omx_block_t omx_block_t;
typedef struct omx_tensormap_t omx_tensormap_t;

/** A set of labels: `count` entries of `size` named 32-bit integer values.
 *
 *  A caller fills `names`, `values`, `size` and `count` (with `internal_ptr_`
 *  NULL) and calls omx_labels_create; afterwards `names` and `values` point
 *  at the library's own copies, which stay valid until omx_labels_free is
 *  called on this record. A created record may be copied by value (and
 *  passed by value to the functions below), but only one copy must be given
 *  to omx_labels_free; the other copies are invalid afterwards. The fields of
 *  a created record must not be changed: functions receiving a record whose
 *  fields no longer match its labels fail with OMX_INVALID_PARAMETER_ERROR.
 *
 *  Names are valid identifiers (an ASCII letter or `_`, then ASCII letters,
 *  digits or `_`), all different. Entries are all different. Labels with no
 *  name (`size` 0) have no entry (`count` 0). At most 2^32 - 2 entries. */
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
 *  0 on success; a non-zero status makes the ombrix function that called the
 *  callback fail with OMX_INTERNAL_ERROR. Callbacks must not let exceptions
 *  escape (ombrix catches them all the same, as a safety net).
 *
 *  All callbacks but `move_samples_from` must be set (non-NULL) for an array
 *  given to omx_block or returned by `copy`; `move_samples_from` is not used
 *  by this version of ombrix and may be NULL. */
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
 *  pointer stays valid until the next failing call on this thread. Never
 *  NULL. A successful call leaves the text of the previous failure. */
OMBRIX_EXPORT const char* omx_last_error(void);

/* ---- labels ---- */

/** Create labels from a record filled by the caller.
 *
 *  `labels` (in/out): `names` (`size` pointers to NUL-terminated names),
 *  `values` (`count` x `size` values, row-major), `size`, `count` filled,
 *  `internal_ptr_` NULL. The names and values are copied; the caller's
 *  arrays may be released as soon as this returns. On success
 *  `internal_ptr_` is set and `names` / `values` point at the library's
 *  copies (valid until omx_labels_free); release with omx_labels_free.
 *
 *  Errors (OMX_INVALID_PARAMETER_ERROR): `labels` NULL; `internal_ptr_`
 *  already set; `names` NULL (or one of the names NULL) with `size` > 0;
 *  `values` NULL with `size` x `count` > 0; a name that is not a valid
 *  identifier (the empty name included) or that appears twice; `count` > 0
 *  with `size` 0; too many entries; an entry that appears twice (the text
 *  shows it). On failure the record is left unchanged. */
OMBRIX_EXPORT omx_status_t omx_labels_create(omx_labels_t* labels);

/** Make an independent copy of created labels.
 *
 *  `labels` (in): created labels. `clone` (out): overwritten (without being
 *  released) by a new created record, to be released with omx_labels_free
 *  independently of `labels`.
 *
 *  Errors (OMX_INVALID_PARAMETER_ERROR): `clone` NULL; `labels` not created
 *  or modified after creation. */
OMBRIX_EXPORT omx_status_t omx_labels_clone(omx_labels_t labels, omx_labels_t* clone);

/** Release created labels and reset the record to all NULL / 0.
 *
 *  `labels` (in/out): a created record, or a record with `internal_ptr_`
 *  NULL (then nothing is done and 0 is returned). The `names` and `values`
 *  of the record (and of every copy of it) are invalid afterwards.
 *
 *  Errors (OMX_INVALID_PARAMETER_ERROR): `labels` NULL. */
OMBRIX_EXPORT omx_status_t omx_labels_free(omx_labels_t* labels);

/** Find the position of an entry, in O(1) on average.
 *
 *  `labels` (in): created labels. `values` (in): `count` values, one per
 *  name in the order of the names; may be NULL when `count` is 0.
 *  `result` (out): the position (0-based) of the entry, or -1 if the labels
 *  do not contain it.
 *
 *  Errors (OMX_INVALID_PARAMETER_ERROR): `result` NULL, `values` NULL with
 *  `count` > 0; labels not created or modified; `count` different from the
 *  number of names. */
OMBRIX_EXPORT omx_status_t omx_labels_position(omx_labels_t labels, const int32_t* values,
                                               uintptr_t count, int64_t* result);

/* ---- blocks ---- */

/** Create a block from a values array and its labels.
 *
 *  `data` (in, taken): the values array; the block owns it from now on and
 *  calls `data.destroy` exactly once when the block is released. ON FAILURE
 *  THE ARRAY IS DESTROYED as well (unless `data.destroy` is NULL, which is
 *  itself an error, and then nothing can be released).
 *  `samples`, `properties` (in): created labels of the first and last axes.
 *  `components` (in): `components_count` created labels, one per middle
 *  axis, each with exactly one name; may be NULL when `components_count` is
 *  0. All labels are copied: the caller keeps and releases its own.
 *
 *  The array's shape must be [samples.count, components[0].count, ...,
 *  components[c - 1].count, properties.count].
 *
 *  Returns the new block, to be released with omx_block_free unless it is
 *  given to omx_tensormap or omx_block_add_gradient; NULL on failure.
 *
 *  Errors: a NULL callback in `data`, `components` NULL with
 *  `components_count` > 0, labels not created or modified, a component with
 *  not exactly one name, a shape that does not match the labels
 *  (OMX_INVALID_PARAMETER_ERROR); a failing `shape` callback
 *  (OMX_INTERNAL_ERROR). */
OMBRIX_EXPORT omx_block_t* omx_block(omx_array_t data, omx_labels_t samples,
                                     const omx_labels_t* components, uintptr_t components_count,
                                     omx_labels_t properties);

/** Release a block that the caller owns, with its array and its gradients.
 *
 *  `block` (in, released): a block from omx_block that was not given to a
 *  tensor map or a parent block; NULL is ignored (returns 0).
 *
 *  Errors (OMX_INVALID_PARAMETER_ERROR): the block is owned by a tensor map
 *  or a parent block (it is then left alone). */
OMBRIX_EXPORT omx_status_t omx_block_free(omx_block_t* block);

/** Get the labels of one axis of a block.
 *
 *  `block` (in). `axis` (in): 0 for the samples, 1 to c for the components
 *  (c = number of dimensions of the values - 2), c + 1 for the properties.
 *  `labels` (out): overwritten (without being released) by a new created
 *  record, owned by the caller who releases it with omx_labels_free; it
 *  stays valid after the block is released.
 *
 *  Errors (OMX_INVALID_PARAMETER_ERROR): `block` or `labels` NULL, `axis`
 *  larger than c + 1. */
OMBRIX_EXPORT omx_status_t omx_block_labels(const omx_block_t* block, uintptr_t axis, omx_labels_t* labels);

/** Get the values array of a block.
 *
 *  `block` (in). `data` (out): the array given at creation (or made by
 *  `copy` for the blocks of omx_tensormap_copy). It stays owned by the
 *  block: the caller may use its callbacks (other than `destroy`) while the
 *  block lives, and must not destroy it.
 *
 *  Errors (OMX_INVALID_PARAMETER_ERROR): `block` or `data` NULL. */
OMBRIX_EXPORT omx_status_t omx_block_data(omx_block_t* block, omx_array_t* data);

/** Attach a gradient block to a block.
 *
 *  `block` (in/out): a block owned by the caller (not yet in a tensor map,
 *  not itself a gradient). `parameter` (in): the non-empty name of the
 *  gradient, copied. `gradient` (in, taken): a block from omx_block, owned
 *  by the caller; from now on the parent owns it, EVEN WHEN THIS FAILS (the
 *  gradient is then released at once). A gradient that is not the caller's
 *  to give (owned by a tensor map or another block, or `block` itself) is
 *  rejected and left alone.
 *
 *  The gradient's samples must start with the name "sample", whose values
 *  are rows of the parent's samples (0 <= value < parent samples count); its
 *  components must end with the parent's components (gradients add their
 *  own components in front); its properties must equal the parent's.
 *
 *  Errors (OMX_INVALID_PARAMETER_ERROR): a NULL argument, an empty
 *  parameter, a parameter already present, a parent or gradient that the
 *  caller does not own, a gradient that breaks the rules above. */
OMBRIX_EXPORT omx_status_t omx_block_add_gradient(omx_block_t* block, const char* parameter,
                                                  omx_block_t* gradient);

/** Get the gradient of a block with respect to `parameter`.
 *
 *  `block` (in). `parameter` (in): the gradient's name. `gradient` (out):
 *  the gradient block, owned by `block` and valid while `block` lives; the
 *  caller must not release it.
 *
 *  Errors (OMX_INVALID_PARAMETER_ERROR): a NULL argument, no gradient with
 *  this name (`*gradient` is then left untouched). */
OMBRIX_EXPORT omx_status_t omx_block_gradient(omx_block_t* block, const char* parameter,
                                              omx_block_t** gradient);

/** List the gradient names of a block, in the order they were added.
 *
 *  `block` (in). `parameters` (out): an array of `*count` NUL-terminated
 *  names owned by the block (may be NULL when `*count` is 0), valid until
 *  the block is released or a gradient is added to it. `count` (out).
 *
 *  Errors (OMX_INVALID_PARAMETER_ERROR): a NULL argument. */
OMBRIX_EXPORT omx_status_t omx_block_gradients_list(const omx_block_t* block,
                                                    const char* const** parameters, uintptr_t* count);

/* ---- tensor maps ---- */

/** Create a tensor map from keys and one block per key entry.
 *
 *  `keys` (in): created labels, copied (the caller keeps its own).
 *  `blocks` (in, taken): `count` blocks owned by the caller, block i for key
 *  entry i; may be NULL when `count` is 0. From now on the tensor map owns
 *  the blocks, EVEN WHEN THIS FAILS (they are then released at once; blocks
 *  that were not the caller's to give, i.e. owned by another tensor map or
 *  a parent block, are left alone). The `blocks` array itself stays the
 *  caller's; its pointers must not be used for omx_block_free afterwards.
 *
 *  All blocks must have the same sample names, the same number of
 *  components with the same names, the same property names and the same set
 *  of gradient names.
 *
 *  Returns the new tensor map (release with omx_tensormap_free), NULL on
 *  failure.
 *
 *  Errors (OMX_INVALID_PARAMETER_ERROR): keys not created or modified,
 *  `blocks` NULL with `count` > 0, `count` different from `keys.count`, a
 *  NULL block, a block given twice or owned by someone else, blocks whose
 *  names or gradients differ. */
OMBRIX_EXPORT omx_tensormap_t* omx_tensormap(omx_labels_t keys, omx_block_t** blocks, uintptr_t count);

/** Release a tensor map, its keys, its blocks and their arrays.
 *
 *  `tensor` (in, released): NULL is ignored. Returns 0. */
OMBRIX_EXPORT omx_status_t omx_tensormap_free(omx_tensormap_t* tensor);

/** Make an independent deep copy of a tensor map: keys and labels copied,
 *  every values and gradient array copied through its `copy` callback.
 *
 *  `tensor` (in). Returns the copy (release with omx_tensormap_free), NULL
 *  on failure; nothing is leaked by a failure (the arrays already copied
 *  are destroyed).
 *
 *  Errors: `tensor` NULL (OMX_INVALID_PARAMETER_ERROR); a failing `copy` or
 *  `shape` callback, or a copy with a NULL callback or another shape than
 *  the original (OMX_INTERNAL_ERROR). */
OMBRIX_EXPORT omx_tensormap_t* omx_tensormap_copy(const omx_tensormap_t* tensor);

/** Get the keys of a tensor map.
 *
 *  `tensor` (in). `keys` (out): overwritten (without being released) by a
 *  new created record, owned by the caller who releases it with
 *  omx_labels_free.
 *
 *  Errors (OMX_INVALID_PARAMETER_ERROR): a NULL argument. */
OMBRIX_EXPORT omx_status_t omx_tensormap_keys(const omx_tensormap_t* tensor, omx_labels_t* keys);

/** Get block `index` of a tensor map (the block of key entry `index`).
 *
 *  `tensor` (in). `block` (out): the block, owned by the tensor map and
 *  valid while it lives; the caller must not release it. `index` (in).
 *
 *  Errors (OMX_INVALID_PARAMETER_ERROR): a NULL argument, `index` not below
 *  the number of blocks. */
OMBRIX_EXPORT omx_status_t omx_tensormap_block_by_id(omx_tensormap_t* tensor, omx_block_t** block,
                                                     uintptr_t index);

/** Find the blocks whose keys match a selection.
 *
 *  `tensor` (in). `selection` (in): created labels with exactly one entry,
 *  whose names are some of the key names (in any order). A block matches
 *  when its key entry has, for each selection name, the selection's value.
 *  `block_indexes` (out): receives the indexes of the matching blocks, in
 *  increasing order; may be NULL when `*count` is 0. `count` (in/out): on
 *  input the capacity of `block_indexes`, on output the number of matching
 *  blocks.
 *
 *  Errors: a NULL argument, selection not created, not exactly one
 *  selection entry, a selection name that is not a key name
 *  (OMX_INVALID_PARAMETER_ERROR); more matching blocks than the capacity
 *  (OMX_BUFFER_SIZE_ERROR: `*count` is then set to the number of matching
 *  blocks and `block_indexes` is left untouched, so the call can be
 *  repeated with a large enough array). On other failures `*count` and
 *  `block_indexes` are left untouched. */
OMBRIX_EXPORT omx_status_t omx_tensormap_blocks_matching(const omx_tensormap_t* tensor,
                                                         uintptr_t* block_indexes, uintptr_t* count,
                                                         omx_labels_t selection);

/** Get the number of blocks of a tensor map (the number of key entries).
 *
 *  `tensor` (in). `count` (out).
 *
 *  Errors (OMX_INVALID_PARAMETER_ERROR): a NULL argument. */
OMBRIX_EXPORT omx_status_t omx_tensormap_blocks_count(const omx_tensormap_t* tensor, uintptr_t* count);

/* ---- data origins ---- */

/** Register the name of an array origin, process-wide and thread-safe.
 *
 *  `name` (in): a non-empty NUL-terminated name, copied. `origin` (out): its
 *  identifier, never 0; registering the same name again gives the same
 *  identifier. Identifiers stay valid until the process ends.
 *
 *  Errors (OMX_INVALID_PARAMETER_ERROR): a NULL argument, an empty name. */
OMBRIX_EXPORT omx_status_t omx_register_data_origin(const char* name, omx_data_origin_t* origin);

/** Get the name of a registered array origin.
 *
 *  `origin` (in). `buffer` (out): receives the NUL-terminated name.
 *  `buffer_size` (in): the size of `buffer` in bytes, NUL included.
 *
 *  Errors: `buffer` NULL or an unregistered origin
 *  (OMX_INVALID_PARAMETER_ERROR); a buffer smaller than the name's length
 *  plus one (OMX_BUFFER_SIZE_ERROR; try again with a larger buffer, for
 *  example 32 bytes, then doubling). On failure the buffer is left
 *  untouched. */
OMBRIX_EXPORT omx_status_t omx_get_data_origin(omx_data_origin_t origin, char* buffer, uintptr_t buffer_size);

#ifdef __cplusplus
}
#endif

#endif
