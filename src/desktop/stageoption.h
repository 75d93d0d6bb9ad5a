#pragma once
#include <QString>

// What the command line asks of the speaker's display: --stage opens it at
// start, --stage=SCREEN on the screen of that name or number.
struct StageRequest {
    bool open = false;
    QString screen;
};

// Reads the application's arguments; a malformed --stage ends the program
// with a message.
StageRequest stageRequestFromCommandLine();
