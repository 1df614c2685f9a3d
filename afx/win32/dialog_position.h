#pragma once

// Where a modal dialog appears. The framework centres it itself once its
// initialisation has returned, unless that initialisation placed or showed it,
// and only over an owner that its modal loop has disabled (or over the screen
// when it has none): a dialog owned by a window that stays usable keeps the
// place its template gives it.
#include <windows.h>

// What the dialog was like before its initialisation ran.
struct DialogPlacement {
    DWORD style = 0;
    RECT rect{};
};

DialogPlacement PlacementOf(HWND dialog);

// Whether the framework centres `dialog` now that its initialisation is done.
bool CentresAfterInit(HWND dialog, const DialogPlacement& before);

// Centres `dialog` over its owner when the owner shows, else over the work area
// of the dialog's monitor, keeping it inside that work area.
void CentreOverOwner(HWND dialog);
