// The binary interface of Vostrel.dll: one export, QueryStatus, called through TQueryStatusProc.
//
// Only plain values cross: a 32-bit integer by value, the address of a caller-owned 32-bit integer,
// and the address of the library's constant, NUL-terminated UTF-16 status text. The text stays valid
// while the library is loaded; the caller copies it and never writes or frees it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
static_assert(sizeof(wchar_t) == 2, "the status text is UTF-16");
static_assert(sizeof(void*) == 4, "Vostrel is a 32-bit x86 library");
extern "C" {
#endif

// cdecl: the caller pushes Product, then Value, and removes both (8 bytes) after the call.
typedef const wchar_t*(__cdecl* TQueryStatusProc)(int32_t Value, int32_t* Product);

// Stores Value * 50 (wrapping modulo 2^32) in *Product and returns the status text.
// Product must address writable storage; what it held before is not read.
const wchar_t* __cdecl QueryStatus(int32_t Value, int32_t* Product);

#ifdef __cplusplus
}
#endif

// The names the host binds by, and the contract of the real library.
#define VOSTREL_FILE_NAME L"Vostrel.dll"
#define VOSTREL_EXPORT_NAME "QueryStatus"
#define VOSTREL_STATUS_TEXT L"\u30C6\u30B9\u30C8DLL\u95A2\u6570"
