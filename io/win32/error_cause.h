#pragma once

#include <windows.h>

// The file-error cause (CFileException::Cause) for a system error code from GetLastError.
int CauseOfSystemError(DWORD error);
