#pragma once

// Standard input, output and error as the program found them. One that was
// closed when the program started gets the null device in its place before
// anything else is opened: otherwise the first file opened would take its
// number and be taken for it. `-` naming such a stream is then refused.
void FillClosedStandardStreams();
bool StandardInputWasClosed();
bool StandardOutputWasClosed();
