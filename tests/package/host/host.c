/* A host that knows the library only as it is installed. */
#include <tarvex/video.h>

int main(void)
{
    mpeg_v_settings settings;
    tarvexVideoDefaults(&settings, TVX_TYPE_DVD, 1);
    return tarvexVideoCheckSettings(&settings) != 0;
}
