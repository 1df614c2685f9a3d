#pragma once

// The file picker's list of details, wide enough that every column reads whole.
class QFileDialog;

namespace qtbackend {

// Sets the widths of the name, size, type and date columns from the widest
// texts the picker shows in them, in its font and the system's formats, and
// widens the picker to hold them, as far as the screen allows. Call as the
// picker first shows, before QDialog's show event centres it: only then has
// its layout given the list its width, and the window is not on screen yet.
void FitPickerColumns(QFileDialog& picker);

}  // namespace qtbackend
