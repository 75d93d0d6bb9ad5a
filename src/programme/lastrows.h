#pragma once
// The record's last rows, however the program ends short of SIGKILL or a
// power cut. Quitting (終了, SIGTERM, SIGINT, SIGHUP) finishes the record at
// aboutToQuit; these are the other ways out, each of which finishes every
// record file in the same way (RecordFile::finishAll()) and waits for the
// disk as long as quitting does:
//
// - exit() from anywhere: Qt's own when its X11 connection breaks (a logout
//   that ends the X server first, an ssh -X session that drops);
// - a fatal message (qFatal), and Qt 6.4's warning that its Wayland
//   connection broke, after which it ends the program with _exit(), which
//   runs nothing else;
// - abort() and std::terminate (SIGABRT), a crash (SIGSEGV, SIGBUS, SIGFPE,
//   SIGILL, SIGTRAP, SIGSYS), and the other signals whose default ends the
//   program (SIGQUIT, a broken pipe, a CPU or file size limit, ..., and a
//   second quitting signal while the first closes the window, as at a
//   logout, which sends SIGTERM and SIGHUP together). The signal is then
//   given back to the handler it had before (a sanitizer's, the default)
//   and goes on as it would have.
//
// Call once a record is kept, after the application is made and before the
// quitting signals are taken (closeOnQuitSignals()); again, it does nothing.
namespace programme {

void finishRecordsOnEveryEnding();

} // namespace programme
