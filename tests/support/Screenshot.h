// Saves part of the screen as a PNG file (uncompressed deflate: no library needed).
#pragma once

#include <windows.h>

#include <string>

namespace driver {
bool SaveScreenPng(const std::wstring& path, RECT area);
}
