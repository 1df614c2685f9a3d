/*
 * Decides when a modal dialog is centred, and centres it. PlacementOf snapshots the style and
 * screen rectangle; the caller takes one before the dialog's initialisation runs. CentresAfterInit
 * then compares that snapshot with the current state, and CentreOverOwner moves the dialog over
 * its visible owner or the work area, clamped into that work area.
 */
#include "afx/win32/dialog_position.h"

namespace {

// MONITOR_DEFAULTTOPRIMARY falls back to the primary monitor, and a failed GetMonitorInfoW falls
// back to the system's primary work area.
RECT WorkAreaNear(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor))
        return monitor.rcWork;
    RECT area{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

// The start of a span of `size` centred on [low, high), moved inside [areaLow, areaHigh).
LONG CentredStart(LONG low, LONG high, LONG size, LONG areaLow, LONG areaHigh) {
    // For a centre span [100, 500) and size 200, start is 300 - 100 = 200; with an area of [0,
    // 350) the end 400 passes 350, so start becomes 150. The lower clamp comes last, so a span
    // wider than the area starts at areaLow.
    LONG start = (low + high) / 2 - size / 2;
    if (start + size > areaHigh) start = areaHigh - size;
    if (start < areaLow) start = areaLow;
    return start;
}

}  // namespace

DialogPlacement PlacementOf(HWND dialog) {
    DialogPlacement placement;
    placement.style = static_cast<DWORD>(::GetWindowLongW(dialog, GWL_STYLE));
    ::GetWindowRect(dialog, &placement.rect);
    return placement;
}

bool CentresAfterInit(HWND dialog, const DialogPlacement& before) {
    if (before.style & WS_VISIBLE) return false;
    const DialogPlacement after = PlacementOf(dialog);
    if (after.style & (WS_VISIBLE | WS_CHILD)) return false;
    // Only a moved top-left corner counts as the initialisation having placed the dialog; a resize
    // alone still lets it be centred.
    if (after.rect.left != before.rect.left || after.rect.top != before.rect.top) return false;
    const HWND owner = ::GetWindow(dialog, GW_OWNER);
    return !owner || !::IsWindowEnabled(owner);
}

void CentreOverOwner(HWND dialog) {
    HWND over = ::GetWindow(dialog, GW_OWNER);
    // A hidden or minimized owner has no place worth centring on.
    if (over && (!::IsWindowVisible(over) || ::IsIconic(over))) over = nullptr;
    const RECT area = WorkAreaNear(over ? over : dialog);
    RECT centre = area;
    if (over) ::GetWindowRect(over, &centre);
    RECT rect{};
    ::GetWindowRect(dialog, &rect);
    const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
    const LONG x = CentredStart(centre.left, centre.right, width, area.left, area.right);
    const LONG y = CentredStart(centre.top, centre.bottom, height, area.top, area.bottom);
    ::SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
