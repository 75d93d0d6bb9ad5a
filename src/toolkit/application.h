#pragma once
#include "types.h"

#include <memory>
#include <vector>

class QApplication;
class QWidget;

// The application: its title, its forms and its message loop. The first form
// created is the main window, whose icon becomes the application's (the task
// bar's); the loop runs until that window closes.
class TApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication();

    void Initialize() {}
    // The task bar names the program by its main window's caption and its
    // desktop file, which carry the same title; nothing else reads it.
    void setTitle(const String&) {}

    template <typename Form> void CreateForm(Form*& reference)
    {
        reference = new Form();
        adopt(reference);
    }

    int Run();

private:
    void adopt(QWidget* form);

    std::unique_ptr<QApplication> m_app;
    std::vector<QWidget*> m_forms; // owned; the first is the main window
};

extern TApplication* Application;

// Closing mainWindow ends the running message loop (Qt's quit on the last
// window closed; other windows are left out of it). TApplication does this
// for its first form.
void quitWhenClosed(QWidget* mainWindow);
