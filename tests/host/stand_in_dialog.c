/* Stands in for the settings dialog library, and leaves the user's part to the test. */
#include <stdint.h>

typedef int32_t (*dialog)(uint8_t* record, intptr_t a, intptr_t b, intptr_t c);

static dialog user;

/* Returns the previous one, which is null when the library has just been loaded. */
dialog set_user(dialog next)
{
    const dialog previous = user;
    user = next;
    return previous;
}

#ifndef WITHOUT_ENTRY
int32_t tarvexDialog(uint8_t* record, intptr_t a, intptr_t b, intptr_t c)
{
    return user(record, a, b, c);
}
#endif
