// Two pieces of the run time, replaced in Kestova.exe alone for their size (about 5 KB); the
// test programs, which run threads, keep the run time's own.
#include <cstdlib>

// The start-up's relocator of auto-imported data. The program is linked with
// --disable-runtime-pseudo-reloc, so there is nothing for it to do; should the linker ever make
// a relocation all the same, the program stops at once rather than run with a wrong address.
extern "C" char __RUNTIME_PSEUDO_RELOC_LIST__, __RUNTIME_PSEUDO_RELOC_LIST_END__;

extern "C" void _pei386_runtime_relocator()
{
    if (&__RUNTIME_PSEUDO_RELOC_LIST__ != &__RUNTIME_PSEUDO_RELOC_LIST_END__) std::abort();
}

// The C++ run time's record of the exceptions being handled, one per thread. Kestova runs all of
// its code on one thread, so one record does, without the emulated thread-local storage and its
// locks that the run time keeps it in.
namespace __cxxabiv1 {
struct __cxa_eh_globals {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
};

extern "C" __cxa_eh_globals* __cxa_get_globals() noexcept
{
    static __cxa_eh_globals globals;
    return &globals;
}

extern "C" __cxa_eh_globals* __cxa_get_globals_fast() noexcept { return __cxa_get_globals(); }
}  // namespace __cxxabiv1
