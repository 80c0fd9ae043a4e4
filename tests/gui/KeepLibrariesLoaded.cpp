// The standalone program's test opens the machine's default audio device, and on a desktop ALSA
// reaches the sound server through a plug-in library that it loads for the call and unloads
// again (PipeWire's, PulseAudio's). What such a library allocates once and keeps in its own
// globals is then held by nothing that is still mapped, and LeakSanitizer's check at exit counts
// it as leaked, in frames it can only call "<unknown module>". In the address-sanitizer build
// this process unloads no library: their globals stay mapped and are scanned like every other
// root, and leak checking stays on for everything, ours and theirs.
//
// KELV_TEST_UNLOAD_LIBRARIES=1 unloads them as usual, which shows the reports this prevents.
#if defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define KELV_KEEP_LIBRARIES_LOADED 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__)
 #define KELV_KEEP_LIBRARIES_LOADED 1
#endif

#if KELV_KEEP_LIBRARIES_LOADED
 #include <dlfcn.h>

 #include <cstdlib>
 #include <cstring>

extern "C" int dlclose (void* handle)
{
    static const bool unload = [] {
        const char* v = std::getenv ("KELV_TEST_UNLOAD_LIBRARIES");
        return v != nullptr && std::strcmp (v, "1") == 0;
    }();
    if (! unload)
        return 0;
    using Close = int (*) (void*);
    static const auto real = reinterpret_cast<Close> (dlsym (RTLD_NEXT, "dlclose"));
    return real != nullptr ? real (handle) : -1;
}
#endif
