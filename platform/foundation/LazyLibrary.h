#pragma once

// The resolver behind the stubs that platform_lazy_library generates
// (LazyLibrary.cmake): on a function's first call, its library is opened and
// the function looked up; the stub's slot then points straight at it.

#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace platform::lazylibrary {

struct Group {
    const char* const* sonames;
    void** handles;             // one per library, opened on first use
    const char* const* names;   // one per function
    const unsigned char* owners;  // the library of each function
    void** slots;               // where each stub jumps
    void (*loaded)();           // run when a library is first opened, or none
};

// Opens the function's library when not yet open, and sets the stub's slot.
// Two threads may race here: dlopen hands both the same library, and both
// store the same address. A library or function that cannot be found ends
// the process, as the loader would have at start.
inline void* resolve(const Group& group, unsigned long index) {
    void** handle = &group.handles[group.owners[index]];
    void* library = __atomic_load_n(handle, __ATOMIC_ACQUIRE);
    if (!library) {
        library = dlopen(group.sonames[group.owners[index]], RTLD_LAZY | RTLD_LOCAL);
        if (!library) {
            std::fprintf(stderr, "cannot load %s: %s\n", group.sonames[group.owners[index]], dlerror());
            std::abort();
        }
        void* none = nullptr;
        // The thread that stores the library runs the hook; its own calls
        // into the group then find the library open.
        if (__atomic_compare_exchange_n(handle, &none, library, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            if (group.loaded) group.loaded();
        }
    }
    void* function = dlsym(library, group.names[index]);
    if (!function) {
        std::fprintf(stderr, "cannot find %s in %s\n", group.names[index], group.sonames[group.owners[index]]);
        std::abort();
    }
    __atomic_store_n(&group.slots[index], function, __ATOMIC_RELEASE);
    return function;
}

}  // namespace platform::lazylibrary
