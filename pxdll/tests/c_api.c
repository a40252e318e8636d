/* The client library's header and its last error, as a C program uses them (compiled as C). */
#include <string.h>

#include "pxdll/PXdll.h"

/* A registration refused for its name: the number and text the failure left, read from C. */
int c_refused_registration(uint32_t* number, const char** text, uint32_t* afterText) {
    PX_SetLastError(0);
    if (PX_RegisterClient("bad:name", NULL, PX_NO_THREAD, 0) != 0) return 0;
    *number = PX_GetLastError();
    *text = PX_LastErrorMessage();
    *afterText = PX_GetLastError();
    return 1;
}

/* The last error set and cleared from C. */
int c_set_and_clear(uint32_t value, uint32_t* read, uint32_t* cleared) {
    PX_SetLastError(value);
    *read = PX_GetLastError();
    PX_SetLastError(0);
    *cleared = PX_GetLastError();
    return strlen(PX_ErrorMessage(value)) > 0;
}
