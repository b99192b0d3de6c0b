/*
 * Trims glibc's heap, keeping no spare room at its top.
 */
#include "utilities/CVNHeapTrim.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

void cvnReturnFreedHeapToSystem() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
