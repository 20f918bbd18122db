/*
 * Enters AppMain without a desktop maker, so no windowed desktop is used.
 */
#include "startup/app_main.h"

int main(int argc, char** argv) {
    return sievo::AppMain(argc, argv);
}
