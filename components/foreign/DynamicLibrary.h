// One load of a library by name, released when it goes out of scope.
#pragma once

#include <windows.h>

#include <string>

#include "HostModules.h"

// How a load by name finds its file.
enum class TLibrarySearch {
    // The loader's search flags (LOAD_LIBRARY_SEARCH_APPLICATION_DIR | ..._SYSTEM32): Windows 8
    // and later, and Windows 7 with the update that brought AddDllDirectory along with them.
    Flags,
    // The full path of the file in the program's folder, or where it is not there, in the system
    // folder: a Windows 7 without that update refuses the flags (ERROR_INVALID_PARAMETER).
    FullPath,
};

class TDynamicLibrary {
public:
    // Loads by name from the program's folder or the system folder only: neither way leaves
    // room for the current folder, PATH, or whatever was made of the process's search since
    // (SetDllDirectoryW, AddDllDirectory, SetDefaultDllDirectories). A library of that name that
    // is loaded already is handed back wherever it came from, as the loader does. A file that is
    // there but cannot be loaded (not an image, another architecture, failing start-up) leaves
    // the handle null, and the system shows no error box of its own. The library's start-up and
    // shutdown are foreign code (TForeignPhase).
    explicit TDynamicLibrary(const wchar_t* fileName)
    {
        DWORD previous = 0;
        BOOL quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
        if (Search() == TLibrarySearch::Flags) {
            TForeignPhase foreign;
            module_ = LoadLibraryExW(fileName, nullptr,
                                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        } else if (!GetModuleHandleExW(0, fileName, &module_)) {
            // By name the loader hands back a loaded library of that name; by full path it would
            // load the file again beside one loaded from elsewhere.
            const std::wstring path = FolderPath(fileName);
            TForeignPhase foreign;
            module_ =
                path.empty() ? nullptr : LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        }
        if (quiet) SetThreadErrorMode(previous, nullptr);
    }
    // Takes over a reference that the caller holds.
    explicit TDynamicLibrary(HMODULE adopted) : module_(adopted) {}
    ~TDynamicLibrary() { Free(); }
    TDynamicLibrary(const TDynamicLibrary&) = delete;
    TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

    explicit operator bool() const { return module_ != nullptr; }
    HMODULE Handle() const { return module_; }

    // The export of that name as a function of type Proc, or null.
    template <class Proc>
    Proc Procedure(const char* name) const
    {
        return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

    // Releases the library now.
    void Free()
    {
        if (!module_) return;
        TForeignPhase foreign;
        FreeLibrary(module_);
        module_ = nullptr;
    }
    // Hands the reference over to the caller, who releases it.
    HMODULE Detach()
    {
        HMODULE module = module_;
        module_ = nullptr;
        return module;
    }

    // The way loads take: the flags where the system has them (kernel32 exports AddDllDirectory
    // exactly where the loader takes them). A test chooses FullPath to take the other way here.
    static TLibrarySearch Search() { return SearchSetting(); }
    static void ChooseSearch(TLibrarySearch search) { SearchSetting() = search; }

private:
    static TLibrarySearch& SearchSetting()
    {
        static TLibrarySearch search = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory")
                                           ? TLibrarySearch::Flags
                                           : TLibrarySearch::FullPath;
        return search;
    }

    // The file in the program's folder if it is there, else in the system folder; empty if
    // either path does not fit.
    static std::wstring FolderPath(const wchar_t* fileName)
    {
        std::wstring path(32768, L'\0');
        DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0 || length >= path.size()) return {};
        const size_t folderEnd = path.find_last_of(L'\\', length);
        if (folderEnd == std::wstring::npos) return {};
        path.resize(folderEnd + 1);
        path += fileName;
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return path;

        path.assign(MAX_PATH, L'\0');
        length = GetSystemDirectoryW(path.data(), UINT(path.size()));
        if (length == 0 || length >= path.size()) return {};
        path.resize(length);
        return path + L'\\' + fileName;
    }

    HMODULE module_ = nullptr;
};
