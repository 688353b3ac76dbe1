// The standard message dialog.
#pragma once

#include <string>

// Shows text modally, with one OK button and no icon, under the application's title; returns
// once the user has dismissed it.
void ShowMessage(const std::wstring& Msg);
