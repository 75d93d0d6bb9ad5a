#pragma once
class TForm1;

// SIGTERM (a logout, a kill), SIGINT (Ctrl+C in the terminal that started the
// program) and SIGHUP (that terminal closing) end the program as 終了 does:
// the window closes, the screen hold is let go and the program exits with 0.
// A second one while it closes ends it at once. Call once, after the main
// window is made.
void closeOnQuitSignals(TForm1* form);
