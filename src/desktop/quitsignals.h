#pragma once
class TForm1;

// SIGTERM (a logout, a kill), SIGINT (Ctrl+C in the terminal that started the
// program) and SIGHUP (that terminal closing) end the program as 終了 does:
// the window closes, the screen hold is let go and the program exits with 0.
// A second one while it closes ends it at once, by what the signal did
// before: its default, or the record's last rows first and then that. Call
// once, after the main window is made and the record is kept.
void closeOnQuitSignals(TForm1* form);
