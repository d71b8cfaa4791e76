/* The public header compiles as C11 and the labels functions work from C */
#include <stddef.h>
#include <string.h>

#include <ombrix.h>

int ombrix_c_smoke_test(void);

/* Returns 0 on success, or the number of the first step that failed, from 1 to 7. Steps run in
   order because later ones use the records and the origin set by earlier ones. */
int ombrix_c_smoke_test(void) {
    const char* names[2] = {"system", "atom"};
    int32_t values[6] = {0, 0, 0, 1, 1, 0};
    omx_labels_t labels;
    omx_labels_t clone;
    int32_t entry[2] = {0, 1};
    int64_t position = -1;
    omx_data_origin_t origin = 0;
    char buffer[32];

    /* internal_ptr_ has to be NULL before omx_labels_create, which refuses a record that looks
       already created. */
    memset(&labels, 0, sizeof(labels));
    memset(&clone, 0, sizeof(clone));
    labels.names = names;
    labels.values = values;
    labels.size = 2;
    labels.count = 3;

    if (omx_labels_create(&labels) != OMX_SUCCESS) {
        return 1;
    }
    /* The six values form the rows (0, 0), (0, 1) and (1, 0), so the entry (0, 1) is at position
       1. */
    if (omx_labels_position(labels, entry, 2, &position) != OMX_SUCCESS || position != 1) {
        return 2;
    }
    if (omx_labels_clone(labels, &clone) != OMX_SUCCESS || clone.count != 3) {
        return 3;
    }
    if (omx_labels_free(&labels) != OMX_SUCCESS || omx_labels_free(&clone) != OMX_SUCCESS) {
        return 4;
    }
    if (omx_register_data_origin("c_header", &origin) != OMX_SUCCESS) {
        return 5;
    }
    if (omx_get_data_origin(origin, buffer, sizeof(buffer)) != OMX_SUCCESS || strcmp(buffer, "c_header") != 0) {
        return 6;
    }
    if (omx_tensormap_free(NULL) != OMX_SUCCESS) {
        return 7;
    }
    return 0;
}
