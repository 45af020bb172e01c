/*
 * Process entry point: passes the command-line arguments to app_main and returns its exit code
 * unchanged.
 */
#include "platform/gtk/app.h"

int main(int argc, char** argv) { return nabrisk::app::app_main(argc, argv); }
