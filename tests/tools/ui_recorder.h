// ui_recorder.h - what the library showed or opened since the last call, in order:
// "warning|<text>" and "open|<folder>".
#ifndef TESTS_TOOLS_UI_RECORDER_H
#define TESTS_TOOLS_UI_RECORDER_H

#include <string>
#include <vector>

std::vector<std::string> TakeUiEvents();

#endif
