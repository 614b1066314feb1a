#include "bootstrap/app_main.h"

int main(int argc, char** argv) { return qn::appMain(argc, argv); }
