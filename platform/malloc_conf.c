/* jemalloc's settings for the program it is linked into, read once at its
   start; MALLOC_CONF in the environment overrides them one by one. One arena:
   the threads' own caches serve the small blocks, and with 64 decoding
   threads one arena held the least memory at the same CPU as two or four
   (more arenas, or the default's four a core, held 10-30 MB more). */
extern const char* malloc_conf;
__attribute__((used, visibility("default"))) const char* malloc_conf = "narenas:1";
