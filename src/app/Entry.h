#pragma once

#include <functional>

class TfrmMain;

// The application's whole run, as main() makes it: the single-instance rule, the main window and its
// event loop. ready, when given, is called once the window is shown (a test presses Start there).
// Always returns 0.
int runApplication(int argc, char** argv, const std::function<void(TfrmMain&)>& ready = {});
