// The click's road in bare kernel32 calls: load, look up, call, copy and format, show, release.
// The floor that both benchmarks measure Kestova against.
#pragma once

#include <windows.h>

#include "QueryStatus.h"

// 'loaded' is called once the library is in, for a benchmark that times the steps.
template <class Show, class Loaded>
void BareQueryStatusOnce(Show show, Loaded loaded)
{
    HMODULE library = LoadLibraryW(VOSTREL_FILE_NAME);
    loaded();
    if (!library) return;
    auto query = reinterpret_cast<TQueryStatusProc>(reinterpret_cast<void*>(GetProcAddress(library, VOSTREL_EXPORT_NAME)));
    if (query) {
        int32_t status = 0;
        const wchar_t* text = query(20, &status);
        wchar_t message[1100];
        wsprintfW(message, L"%.1000s    %d", text ? text : L"", status);
        show(message);
    }
    FreeLibrary(library);
}

template <class Show>
void BareQueryStatusOnce(Show show)
{
    BareQueryStatusOnce(show, [] {});
}
