#include "ForeignCode.h"

#include <windows.h>

#include <cassert>
#include <cstdint>

namespace {
// The depth of this thread's scopes, in a thread-local slot of the system's: the emulated
// thread-local storage of the compiler's run time would bring its locks into every program.
const DWORD Slot = TlsAlloc();

// Called from window procedures and hooks: the thread's last error stays as it was.
uintptr_t Depth()
{
    DWORD error = GetLastError();
    auto depth = reinterpret_cast<uintptr_t>(TlsGetValue(Slot));
    SetLastError(error);
    return depth;
}
}  // namespace

TForeignCodeScope::TForeignCodeScope() noexcept
{
    assert(Slot != TLS_OUT_OF_INDEXES);
    TlsSetValue(Slot, reinterpret_cast<void*>(Depth() + 1));
}

TForeignCodeScope::~TForeignCodeScope()
{
    assert(Depth() > 0);
    TlsSetValue(Slot, reinterpret_cast<void*>(Depth() - 1));
}

bool ForeignCodeRunning() noexcept
{
    return Slot != TLS_OUT_OF_INDEXES && Depth() > 0;
}
