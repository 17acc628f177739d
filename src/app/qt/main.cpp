#include "app/qt/desktop.h"

int main(int argc, char** argv) { return tav::DesktopMain(argc, argv); }
