/*
 * Answers --help, --version and refused arguments before runApplication; otherwise the window runs
 * and the exit code is 0.
 */
#include "Entry.h"
#include "ProgramOptions.h"

#include <iostream>

int main(int argc, char** argv) {
    const ProgramOptions options(argc, argv);
    if (options.action() != ProgramOptions::Action::Run)
        return options.answer(std::cout, std::cerr);
    runApplication(argc, argv);
    return 0;
}
