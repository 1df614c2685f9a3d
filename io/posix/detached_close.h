#pragma once

// Closes `fd` in a helper process of this program's, started on first use, which
// outlives the program if it must. The last close of a file that has lost its
// last name frees the file's blocks, and a file system that discards freed
// blocks makes that close wait for the disk: for a large file, tens of
// milliseconds that neither a conversion nor the program's exit need wait for.
// Where no helper can be started, the descriptor is closed here.
void CloseDetached(int fd);
