#pragma once

namespace quorvel {

class CMorvaneDlg;

// An unattended run of the window for the run command's check: with
// QUORVEL_SMOKE_RUN set, the window is shown, waits until a board is open,
// and closes itself.
bool SmokeRunRequested();

// Runs the window until it is shown with a board open (answers 0) or until
// the time runs out (answers 1); either way the window then closes as when
// the user closes it. Prints what it saw on standard output.
int RunSmoke(CMorvaneDlg& dialog);

} // namespace quorvel
