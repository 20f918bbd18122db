/*
 * Hands the command line and the desktop factory to AppMain.
 */
#include "startup/app_main.h"
#include "ui/desktop.h"

int main(int argc, char** argv) {
    return sievo::AppMain(argc, argv, sievo::MakeDesktop);
}
