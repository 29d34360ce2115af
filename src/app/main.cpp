#include "Entry.h"

int main(int argc, char** argv)
{
    runApplication(argc, argv);
    return 0;
}
