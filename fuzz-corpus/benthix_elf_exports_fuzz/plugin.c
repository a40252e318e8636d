/* plugin.so beside it, the three entry points of a sensor library and nothing else, made with:
   gcc -shared -fPIC -Os -nostdlib -fno-asynchronous-unwind-tables -Wl,--hash-style=sysv -Wl,-z,norelro
       -Wl,--build-id=none -Wl,-z,noseparate-code -s plugin.c -o plugin.so && strip -R .comment plugin.so */
int AllocClass(void) { return 0; }
int FreeClass(void) { return 0; }
const char* GetFeatures(void) { return ""; }
