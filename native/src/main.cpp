#include "lib.h"

int main(int argc, char** argv) { return hx::run(argc, argv); }
