/* Compiled as C11: the public headers are plain C, and the functions can be
 * called from C. */
#include <stdio.h>
#include <string.h>

#include <ombrix.h>
#include <spheraxis.h>

int main(void) {
    /* This has to be the first library call in the program, because a failed call leaves its text
       behind. The result is an empty string before any error, not NULL. */
    const char* error = sphx_last_error();
    if (error == NULL || strcmp(error, "") != 0) {
        fprintf(stderr, "expected an empty last error\n");
        return 1;
    }

    sphx_calculator_t* calculator = sphx_calculator("not a calculator", "{}");
    if (calculator != NULL) {
        fprintf(stderr, "expected an unknown calculator\n");
        return 1;
    }
    if (strcmp(sphx_last_error(), "invalid parameter: unknown calculator with name 'not a calculator'") != 0) {
        fprintf(stderr, "unexpected error: %s\n", sphx_last_error());
        return 1;
    }

    calculator = sphx_calculator("atomic_composition", "{\"per_system\": true}");
    if (calculator == NULL) {
        fprintf(stderr, "failed to create calculator: %s\n", sphx_last_error());
        return 1;
    }
    char name[256];
    if (sphx_calculator_name(calculator, name, sizeof(name)) != SPHX_SUCCESS) {
        return 1;
    }
    sphx_calculator_free(calculator);

    /* Zeroing the whole record sets its pointers, counts and flags without naming each field. With
       zero systems the call succeeds even though calculator, descriptor and systems are all NULL. */
    sphx_compute_options_t options;
    memset(&options, 0, sizeof(options));
    if (sphx_calculator_compute(NULL, NULL, NULL, 0, options) != SPHX_SUCCESS) {
        return 1;
    }
    /* The name was copied into the local array, so it can still be printed after the calculator is
       freed. */
    printf("C interface usable from C11: %s\n", name);
    return 0;
}
