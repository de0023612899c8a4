// The chain hand-over check: a program of the same console that chains to this one leaves its
// screen and directory in a hand-over file and names the file at the end of the command line.
#pragma once

namespace console {

// Takes the hand-over tag off the end of command_line_text and, when no error is pending, reads
// the file it names: the saved screen mode and pages are put back, the file is deleted and the
// saved directory becomes current. A file that cannot be used leaves its error pending and is
// kept. Does nothing when the command line does not end with the tag.
void resume_chained_program();

}  // namespace console
